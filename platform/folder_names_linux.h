// The names in an open folder, for every place in the layer that walks one
// (listings, tree removal, the power-loss model's captures).
#pragma once

#include <string>
#include <vector>

namespace platform::detail {

// The names of the entries of the folder open on fd, without "." and "..",
// in the order the file system gives them. fd stays open and its position
// untouched (the listing reads through a descriptor of its own). False when
// the folder cannot be read; names then holds what was read before.
bool ListNamesAt(int fd, std::vector<std::string>& names);

}  // namespace platform::detail
