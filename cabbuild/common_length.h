// Length of the common prefix of two byte runs, eight bytes a step: the
// match finders' inner loop on long repeats.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace cabbuild {

inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t len = 0;
    while (std::endian::native == std::endian::little && len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + uint32_t(std::countr_zero(x ^ y) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

}  // namespace cabbuild
