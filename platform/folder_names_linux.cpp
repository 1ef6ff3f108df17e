/*
 * Lists entry names through a fresh descriptor on "." under fd, leaving the caller's descriptor
 * and its position untouched.
 */
#include "platform/folder_names_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::detail {

bool ListNamesAt(int fd, std::vector<std::string>& names) {
    names.clear();
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return false;
    }
    // readdir returns null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

}  // namespace platform::detail
