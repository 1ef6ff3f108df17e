// Whether anything stands at a path (GetFileAttributes on the entry itself,
// reparse points not followed, on Windows).
#pragma once

#include <string>

namespace platform {

// True when anything stands at `path`, a symbolic link too, dangling or not:
// it is never followed. The path is taken as it is, without the case lookup
// of paths.h. Not counted as a file-system operation (fault.h): it changes
// nothing.
bool AnythingAt(const std::string& path);

}  // namespace platform
