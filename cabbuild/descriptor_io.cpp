/*
 * Wraps the platform's whole-transfer descriptor calls so that each failure returns false with the
 * errno text stored in *error.
 */
#include "cabbuild/descriptor_io.h"

#include <cerrno>
#include <cstring>

#include "platform/handle_io.h"

namespace cabbuild {

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string* error) {
    if (platform::WriteAll(fd, data, size)) return true;
    *error = std::strerror(errno);
    return false;
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size, std::string* error) {
    if (platform::WriteAllAt(fd, offset, data, size)) return true;
    *error = std::strerror(errno);
    return false;
}

bool ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size, std::string* error,
               const char* shortText) {
    const int64_t n = platform::ReadAllAt(fd, offset, data, size);
    // A non-negative count below size means the file ended first, so only an exact count succeeds.
    if (n >= 0 && static_cast<size_t>(n) == size) return true;
    *error = n < 0 ? std::strerror(errno) : shortText;
    return false;
}

}  // namespace cabbuild
