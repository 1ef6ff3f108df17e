// Linux side of folder.h: the *at() calls with O_NOFOLLOW and
// AT_SYMLINK_NOFOLLOW, so no name is ever resolved through a link.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/attributes_linux.h"
#include "platform/fault.h"
#include "platform/folder.h"
#include "platform/folder_names_linux.h"
#include "platform/remove_tree_linux.h"
#include "platform/text.h"

namespace platform {
namespace {

using detail::RefuseName;

// Case is folded by AsciiLowerChar byte by byte; names of different lengths never match.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
    return true;
}

// Reads the record through the descriptor rather than a name, so no lookup happens between the
// stat and the read.
uint32_t AttributesOfOpenFile(int fd, const struct stat& st) {
    unsigned char stored[4];
    const bool haveRecord = ::fgetxattr(fd, detail::kAttributeXattr, stored, sizeof stored) ==
                            static_cast<ssize_t>(sizeof stored);
    return detail::ComposeAttributes(st, haveRecord,
                                     haveRecord ? detail::DecodeKeptBits(stored) : 0);
}

// renameat2 with RENAME_NOREPLACE where the file system has it; elsewhere a
// check first (the caller holds the run's lock, so nobody of ours races it).
bool RenameNoReplace(int fromFd, const char* from, int toFd, const char* to) {
#ifdef SYS_renameat2
    // Only EINVAL or ENOSYS (flag or call not supported) fall through to the check; any other
    // error, EEXIST included, is returned as is.
    if (::syscall(SYS_renameat2, fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link at the new name, dangling or not, count as present.
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFd, from, toFd, to) == 0;
}

}  // namespace

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

Folder::Folder(Folder&& other) noexcept : m_fd(other.m_fd) {
    // The moved-from object holds -1, so only one Folder ever closes a given descriptor.
    other.m_fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    // A self-move would otherwise close the descriptor it keeps.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Folder Folder::OpenTrusted(const std::string& path) {
    if (!CountFsOp()) return Folder();
    // A failed open yields a Folder holding -1, which IsOpen reports as not open; links in the
    // path are followed.
    return Folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Folder Folder::Reopen() const {
    if (!CountFsOp()) return Folder();
    // Opening "." through this descriptor gives a new one that outlives this Folder.
    return Folder(::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Folder Folder::OpenChild(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return Folder();
    // O_NOFOLLOW makes a link at name fail with ELOOP and O_DIRECTORY makes anything else fail
    // with ENOTDIR.
    return Folder(::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

EntryInfo Folder::Inspect(const std::string& name) const {
    EntryInfo info;
    if (RefuseName(name) || !CountFsOp()) {
        info.kind = EntryKind::Other;  // unknown: callers must not take it as absent
        return info;
    }
    struct stat st;
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means absent; any other lookup error gives Other.
        info.kind = errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
        return info;
    }
    // Filled before the kind is known, so a link reports its own size.
    info.size = static_cast<uint64_t>(st.st_size);
    if (S_ISLNK(st.st_mode)) {
        info.kind = EntryKind::Link;
        return info;
    }
    if (S_ISDIR(st.st_mode)) {
        info.kind = EntryKind::Folder;
        const int fd =
            ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Without an open descriptor the attributes are composed with no record, as if the
        // extended attribute were absent.
        info.attributes =
            fd >= 0 ? AttributesOfOpenFile(fd, st) : detail::ComposeAttributes(st, false, 0);
        if (fd >= 0) ::close(fd);
        return info;
    }
    if (!S_ISREG(st.st_mode)) {
        info.kind = EntryKind::Other;
        return info;
    }
    info.kind = EntryKind::File;
    // O_NONBLOCK: a file locked for mandatory access must not hang the look.
    const int fd =
        ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    info.attributes =
        fd >= 0 ? AttributesOfOpenFile(fd, st) : detail::ComposeAttributes(st, false, 0);
    if (fd >= 0) ::close(fd);
    return info;
}

EntryKind Folder::KindOf(const std::string& name) const {
    // The same outcomes as Inspect, without opening anything or reading the record.
    if (RefuseName(name) || !CountFsOp()) return EntryKind::Other;
    struct stat st;
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    return detail::KindOfMode(st.st_mode);
}

std::string Folder::FindName(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return name;
    struct stat st;
    // An exact match, or a lookup error other than ENOENT, returns the name as given.
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return name;
    std::vector<std::string> names;
    // ListNames counts as a second operation; a failed listing returns the name as given.
    if (!ListNames(names)) return name;
    std::string match;
    int matches = 0;
    for (const std::string& candidate : names) {
        if (EqualIgnoringAsciiCase(candidate, name)) {
            match = candidate;
            ++matches;
        }
    }
    // Example: for "readme.txt" a folder holding only "README.TXT" yields that; one holding both
    // "Readme.txt" and "README.TXT" yields "readme.txt" unchanged.
    return matches == 1 ? match : name;
}

bool Folder::MakeFolder(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return false;
    // mkdirat fails when anything, a link included, stands at name; 0777 is narrowed by the umask.
    return ::mkdirat(m_fd, name.c_str(), 0777) == 0;
}

int Folder::CreateNewFile(const std::string& name, NewFileReaders readers) const {
    if (RefuseName(name) || !CountFsOp()) return -1;
    const mode_t mode = readers == NewFileReaders::Everyone ? 0644 : 0600;
    // O_CREAT with O_EXCL fails when anything stands at name, even a dangling link, so the file is
    // never created through a link.
    return ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int Folder::OpenFileForReading(const std::string& name) const {
    return OpenPlainFile(name, O_RDONLY);
}

int Folder::OpenFileForAppending(const std::string& name) const {
    return OpenPlainFile(name, O_WRONLY | O_APPEND);
}

int Folder::OpenPlainFile(const std::string& name, int flags) const {
    if (RefuseName(name) || !CountFsOp()) return -1;
    const int fd = ::openat(m_fd, name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A folder opens for reading, so the kind is checked on the descriptor; any non-plain file is
    // closed and reported as EISDIR.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool Folder::MoveTo(const std::string& name, const Folder& to, const std::string& newName) const {
    // Both names pass RefuseName before the fault point, so a refused name is not counted.
    if (RefuseName(name) || RefuseName(newName) || !CountFsOp()) return false;
    return RenameNoReplace(m_fd, name.c_str(), to.m_fd, newName.c_str());
}

bool Folder::RemoveFile(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return false;
    // Flag 0 removes a file or link and fails on a folder; the file's own write bits play no part.
    return ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

bool Folder::RemoveEmptyFolder(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return false;
    // AT_REMOVEDIR fails when the folder holds anything.
    return ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::DeleteTree(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return false;
    // RemoveTreeAt works on the entry below this descriptor, so the walk starts inside this
    // folder.
    return detail::RemoveTreeAt(m_fd, name.c_str());
}

bool Folder::ListNames(std::vector<std::string>& names) const {
    // Cleared before the fault point, so a failure leaves the list empty.
    names.clear();
    if (!CountFsOp()) return false;
    return detail::ListNamesAt(m_fd, names);
}

bool Folder::SpaceAvailable(uint64_t& freeBytes) const {
    struct statvfs vfs;
    if (::fstatvfs(m_fd, &vfs) != 0) return false;
    // f_bavail leaves out blocks reserved for root; blocks are counted in f_frsize units. Not
    // counted as an operation.
    freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

uint64_t Folder::FileSystemId() const {
    struct stat st;
    // 0 when the fstat fails.
    return ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

bool CopyFileAttributesOfHandle(int fromFd, int toFd) {
    if (!CountFsOp()) return false;
    struct stat st;
    if (::fstat(fromFd, &st) != 0) return false;
    unsigned char stored[4];
    // The target gets the source's record or loses its own; that step's result is ignored and only
    // the fchmod decides the return value.
    if (::fgetxattr(fromFd, detail::kAttributeXattr, stored, sizeof stored) ==
        static_cast<ssize_t>(sizeof stored)) {
        ::fsetxattr(toFd, detail::kAttributeXattr, stored, sizeof stored, 0);
    } else {
        ::fremovexattr(toFd, detail::kAttributeXattr);
    }
    return ::fchmod(toFd, st.st_mode & 07777) == 0;
}

bool CopyFileTimeOfHandle(int fromFd, int toFd) {
    if (!CountFsOp()) return false;
    struct stat st;
    if (::fstat(fromFd, &st) != 0) return false;
    // The access time is left alone; the modification time is copied with its nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return ::futimens(toFd, times) == 0;
}

bool CopyFileContents(int fromFd, int toFd,
                      const std::function<void(const void*, size_t)>& onCopied) {
    if (!CountFsOp()) return false;
    // One buffer per thread, taken at its first copy: held in the thread's
    // static storage instead, it was cleared at the start of every thread
    // of every program (the main one included) whether it copied or not.
    constexpr size_t kBufferBytes = size_t(1) << 17;
    static thread_local std::unique_ptr<char[]> t_buffer;
    if (!t_buffer) {
        // 128 KiB, allocated without throwing; when it can't be had the copy fails with ENOMEM,
        // and a later call tries again.
        t_buffer.reset(new (std::nothrow) char[kBufferBytes]);
        if (!t_buffer) {
            errno = ENOMEM;
            return false;
        }
    }
    char* const buffer = t_buffer.get();
    for (;;) {
        const ssize_t n = ::read(fromFd, buffer, kBufferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A short write resumes where it stopped; EINTR retries and a write of 0 bytes fails the
        // copy.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(toFd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        // onCopied sees each read piece only after all of it was written.
        if (onCopied) onCopied(buffer, static_cast<size_t>(n));
    }
}

bool CloseHandle(int fd) {
    const bool allowed = CountFsOp();
    // The descriptor is closed even when this is the operation made to fail, so it never leaks;
    // the result is then false.
    const int rc = ::close(fd);
    return allowed && rc == 0;
}

}  // namespace platform
