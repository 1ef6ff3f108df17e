// Linux side of crt.h: translates the Windows flags and values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/name_cache_linux.h"
#include "platform/paths.h"
#include "platform/readonly_linux.h"

namespace platform {
namespace {

// Always adds O_CLOEXEC, which is what kO_NOINHERIT asks for, then the access mode and the APPEND,
// CREAT, TRUNC and EXCL bits; the hint, text and binary bits are dropped. Example:
// kO_WRONLY|kO_CREAT|kO_TRUNC (0x0301) gives O_CLOEXEC|O_WRONLY|O_CREAT|O_TRUNC.
int TranslateOpenFlags(int oflag) {
    int flags = O_CLOEXEC;
    // With both write bits set (0x0003) neither case matches and the file opens read-only.
    switch (oflag & (kO_WRONLY | kO_RDWR)) {
        case kO_WRONLY:
            flags |= O_WRONLY;
            break;
        case kO_RDWR:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (oflag & kO_APPEND) flags |= O_APPEND;
    if (oflag & kO_CREAT) flags |= O_CREAT;
    if (oflag & kO_TRUNC) flags |= O_TRUNC;
    if (oflag & kO_EXCL) flags |= O_EXCL;
    return flags;
}

mode_t TranslatePermission(int pmode) {
    // Windows has no group or other bits: readable for all, writable only by
    // the owner, as a new file there would be.
    mode_t mode = 0444;
    // Example: kS_IREAD|kS_IWRITE gives 0644, and kS_IREAD alone gives 0444; the process umask may
    // still clear bits.
    if (pmode & kS_IWRITE) mode |= 0200;
    return mode;
}

}  // namespace

void EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // A slot is filled only when fcntl reports EBADF, meaning it is closed.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is fd here because the lower slots were checked
        // earlier in the loop.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > 2) ::close(opened);  // a lower slot was free after all
    }
}

int _open(const char* path, int oflag, int pmode) {
    // The static's initialiser runs EnsureStandardDescriptors once, on the first _open, and C++
    // makes that initialisation thread-safe.
    static const bool standardReady = (EnsureStandardDescriptors(), true);
    (void)standardReady;
    // A false CountFsOp is an injected failure: no system call is made.
    if (!CountFsOp()) return -1;
    const std::string resolved = ResolveCase(path);
    // kO_TRUNC alone counts as writing, so a read-only file can't be truncated through a read-only
    // open.
    const bool writing = (oflag & (kO_WRONLY | kO_RDWR)) != 0 || (oflag & kO_TRUNC) != 0;
    struct stat st;
    const bool exists = ::stat(resolved.c_str(), &st) == 0;
    // Folders are not files to the runtime, and read-only files stay so.
    if (exists && (S_ISDIR(st.st_mode) || (writing && detail::IsReadOnly(st)))) {
        errno = EACCES;
        return -1;
    }
    detail::FolderChange change(resolved);
    int fd = ::open(resolved.c_str(), TranslateOpenFlags(oflag), TranslatePermission(pmode));
    // The first argument is true only when the name did not exist before and the open succeeded.
    change.Done(!exists && fd >= 0, true);
    // A -1 from open passes through unchanged.
    return MoveAboveStandardDescriptors(fd);
}

int MoveAboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // F_DUPFD_CLOEXEC takes the lowest free number at 3 or above; fd is closed even if the copy
    // fails, and then -1 is returned.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool IsOutOfSpaceError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

uint32_t _read(int fd, void* buffer, uint32_t count) {
    if (!CountFsOp()) return 0xFFFFFFFFu;
    size_t done = 0;
    // Partial reads and EINTR are retried until count bytes are read or end of file is reached, so
    // a short count means end of file.
    while (done < count) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0xFFFFFFFFu;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(done);
}

uint32_t _write(int fd, const void* buffer, uint32_t count) {
    if (!CountFsOp()) return 0xFFFFFFFFu;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-byte write after some data returns the partial count; only a failure
        // with nothing written gives 0xFFFFFFFF.
        if (n <= 0) return done > 0 ? static_cast<uint32_t>(done) : 0xFFFFFFFFu;
        done += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(done);
}

int _close(int fd) {
    // The descriptor is closed even when fault injection refuses the operation, so an injected
    // failure still frees it.
    const bool allowed = CountFsOp();
    const int rc = ::close(fd);
    return allowed && rc == 0 ? 0 : -1;
}

int32_t _lseek(int fd, int32_t offset, int origin) {
    if (!CountFsOp()) return -1;
    int whence = SEEK_SET;
    if (origin == kSEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == kSEEK_END)
        whence = SEEK_END;
    else if (origin != kSEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    const off_t pos = ::lseek(fd, offset, whence);
    // A position above INT32_MAX can't fit the 32-bit result and is reported as -1.
    if (pos < 0 || pos > INT32_MAX) return -1;
    return static_cast<int32_t>(pos);
}

int _access(const char* path, int mode) {
    if (!CountFsOp()) return -1;
    const std::string resolved = ResolveCase(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) return -1;
    // Only write access is checked: folders pass it, and kAccessRead passes for any path that
    // exists.
    if ((mode & kAccessWrite) && !S_ISDIR(st.st_mode) && detail::IsReadOnly(st)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int _mkdir(const char* path) {
    if (!CountFsOp()) return -1;
    const std::string resolved = ResolveCase(path);
    detail::FolderChange change(resolved);
    const bool made = ::mkdir(resolved.c_str(), 0777) == 0;
    change.Done(made, true);
    return made ? 0 : -1;
}

int _chdir(const char* path) {
    if (!CountFsOp()) return -1;
    return ::chdir(ResolveCase(path).c_str()) == 0 ? 0 : -1;
}

int _unlink(const char* path) {
    if (!CountFsOp()) return -1;
    const std::string resolved = ResolveCase(path);
    struct stat st;
    // lstat judges a symbolic link itself, not its target, so a link to a read-only file can still
    // be removed.
    if (::lstat(resolved.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && detail::IsReadOnly(st))) {
        errno = EACCES;
        return -1;
    }
    detail::FolderChange change(resolved);
    const bool removed = ::unlink(resolved.c_str()) == 0;
    change.Done(removed, false);
    return removed ? 0 : -1;
}

}  // namespace platform
