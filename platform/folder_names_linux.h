// The names in an open folder, for every place in the layer that walks one
// (listings, tree removal, the power-loss model's captures).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace platform::detail {

// The names of the entries of the folder open on fd, without "." and "..",
// in the order the file system gives them. fd stays open and its position
// untouched (the listing reads through a descriptor of its own). False when
// the folder cannot be read; names then holds what was read before.
bool ListNamesAt(int fd, std::vector<std::string>& names);

// True, with errno EINVAL, unless `name` is one entry of a folder: not
// empty, not "." or "..", without '/' or NUL. Every call on a name in an
// open folder refuses the others, so none can reach outside it.
inline bool RefuseName(const std::string& name) {
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos)
        return false;
    errno = EINVAL;
    return true;
}

// What an entry is, by the mode of a look that did not follow a link.
inline EntryKind KindOfMode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    return S_ISREG(mode) ? EntryKind::File : EntryKind::Other;
}

}  // namespace platform::detail
