// Linux side of path_probe.h.
#include <sys/stat.h>

#include "platform/path_probe.h"

namespace platform {

bool AnythingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace platform
