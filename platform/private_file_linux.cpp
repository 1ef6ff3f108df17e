// Linux side of private_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/name_cache_linux.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace platform {
int CreatePrivateFile(const std::string& folder) {
    EnsureStandardDescriptors();
    if (!CountFsOp()) return -1;
    const std::string where = ResolveCase(folder);
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a random name, removed at
        // once, leaves the same state after a moment no one can predict.
        std::string pattern = where + "/.private-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    return MoveAboveStandardDescriptors(fd);
}

int ReopenPrivateFileForReading(int fd) {
    if (!CountFsOp()) return -1;
    // Opening the descriptor's own entry gives a new open file with its own
    // position; dup() would share the position.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return MoveAboveStandardDescriptors(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    if (!CountFsOp()) return false;
    const std::string source = ResolveCase(from);
    const std::string target = ResolveCase(to);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    detail::FolderChange leaving(source);
    detail::FolderChange arriving(target);
    const bool moved = ::rename(source.c_str(), target.c_str()) == 0;
    leaving.Done(moved, false);
    arriving.Done(moved, true);
    return moved;
}

}  // namespace platform
