#include "platform/remove_tree_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/folder_names_linux.h"

namespace platform::detail {

bool RemoveTreeAt(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0;
    // A folder without search or write permission can still be emptied by
    // its owner; make it so first (the shell deletes read-only trees too).
    if ((st.st_mode & 0700) != 0700) ::fchmodat(parent, name, (st.st_mode & 07777) | 0700, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> names;
    bool ok = ListNamesAt(fd, names);
    for (const std::string& child : names) ok = RemoveTreeAt(fd, child.c_str()) && ok;
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace platform::detail
