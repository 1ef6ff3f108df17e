// Linux side of random.h.
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/random.h"

namespace platform {

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so it is called until all have arrived; a
    // failure or a zero return stops the loop.
    while (got < bytes) {
        const ssize_t n = ::getrandom(data.data() + got, bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < bytes) {
        // No random source: still unique per process and instant.
        static unsigned long long counter = 0;
        // Only the bytes still missing are filled. The counter makes two calls within one clock
        // tick differ, and the shifted pid separates processes.
        unsigned long long mix = static_cast<unsigned long long>(
                                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^
                                 (++counter * 0x9E3779B97F4A7C15ull);
        for (size_t i = got; i < bytes; ++i) {
            mix ^= mix >> 29;
            mix *= 0xBF58476D1CE4E5B9ull;
            data[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string hex;
    // Each byte becomes two digits, so 4 bytes give 8 characters and 0 bytes give an empty string.
    for (unsigned char b : data) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

}  // namespace platform
