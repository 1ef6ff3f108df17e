// Unpredictable names (CryptGenRandom): temporary and backup names that no
// other run, and no other program, can guess or have taken already.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// 2 * bytes lowercase hexadecimal digits from the system's random source
// (a time- and process-based mix if that source fails).
std::string RandomHex(size_t bytes);

}  // namespace platform
