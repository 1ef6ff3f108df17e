// Linux side of named_paths.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/folder_names_linux.h"
#include "platform/named_paths.h"

namespace platform {

bool LookAtPath(const std::string& path, LinkAtPath links, PathInfo* info) {
    struct stat st {};
    const int rc =
        links == LinkAtPath::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return false;
    info->kind = detail::KindOfMode(st.st_mode);
    // Only regular files report a size; folders, links and other kinds give 0.
    info->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    info->modified = static_cast<int64_t>(st.st_mtime);
    info->readOnly = (st.st_mode & S_IWUSR) == 0;
    info->runnable = (st.st_mode & S_IXUSR) != 0;
    const mode_t bits = st.st_mode & 07777;
    // The mask keeps the setuid, setgid and sticky bits, so any of them, or group write as in
    // 0664, makes the access unusual.
    info->usualAccess = bits == 0644 || bits == 0444 || bits == 0755 || bits == 0555;
    return true;
}

bool MayReadPath(const std::string& path) {
    // AT_EACCESS checks with the process's effective user and group IDs, not the real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

int OpenPathForReading(const std::string& path) {
    if (!CountFsOp()) return -1;
    const int fd =
        MoveAboveStandardDescriptors(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    // Only a read-ahead hint: its result is ignored and the descriptor is returned either way.
    if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool MakeFolderAtPath(const std::string& path) {
    if (!CountFsOp()) return false;
    // The mode is reduced by the process umask.
    return ::mkdir(path.c_str(), 0777) == 0;
}

}  // namespace platform
