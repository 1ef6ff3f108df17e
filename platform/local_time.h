// A moment as local calendar time (FileTimeToLocalFileTime with
// FileTimeToSystemTime on Windows), safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// False when the moment can't be given as a local time.
bool ToLocalTime(int64_t secondsSince1970, std::tm* local);

}  // namespace platform
