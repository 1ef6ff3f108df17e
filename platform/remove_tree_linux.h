// Removing an entry and everything below it, relative to an open folder, for
// the path-based and the handle-based tree deletes alike.
#pragma once

namespace platform::detail {

// Removes the entry `name` of the open folder `parent` and, for a folder,
// everything in it. Links are unlinked, never followed. True when the entry
// is gone (also when it was not there).
bool RemoveTreeAt(int parent, const char* name);

}  // namespace platform::detail
