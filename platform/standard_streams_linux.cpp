// Linux side of standard_streams.h.
#include <unistd.h>

#include "platform/standard_streams.h"

namespace platform {

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

}  // namespace platform
