#include "cabbuild/descriptor_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cabbuild {
namespace {

// Repeats `step(done)` (bytes moved, or -1 with errno) until `size` bytes
// have moved; 0 bytes moved means the file (or the device) is at its end.
template <typename Step>
bool Transfer(size_t size, std::string* error, const char* endText, Step step) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? std::strerror(errno) : endText;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string* error) {
    return Transfer(size, error, std::strerror(ENOSPC),
                    [&](size_t done) { return ::write(fd, data + done, size - done); });
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size, std::string* error) {
    return Transfer(size, error, std::strerror(ENOSPC), [&](size_t done) {
        return ::pwrite(fd, data + done, size - done, off_t(offset + done));
    });
}

bool ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size, std::string* error,
               const char* shortText) {
    return Transfer(size, error, shortText, [&](size_t done) {
        return ::pread(fd, data + done, size - done, off_t(offset + done));
    });
}

}  // namespace cabbuild
