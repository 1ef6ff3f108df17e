// Linux side of local_time.h.
#include <time.h>

#include "platform/local_time.h"

namespace platform {

bool ToLocalTime(int64_t secondsSince1970, std::tm* local) {
    const std::time_t when = static_cast<std::time_t>(secondsSince1970);
    return ::localtime_r(&when, local) != nullptr;
}

}  // namespace platform
