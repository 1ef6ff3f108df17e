// Test data for the ring a decoder keeps its window in: noise, and after the
// first window's worth, repeats from nearly a whole window back. Their source
// lies just past their destination round the ring and is overwritten as the
// copy goes on, which word-at-a-time copies get wrong; generated data rarely
// repeats at exactly those distances, real trees do.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// 2 windows and 20000 bytes; three stretches in four past the first window
// are repeats of 9 to 68 bytes from `window - nearest` to
// `window - nearest - spread + 1` bytes back.
inline std::vector<uint8_t> WindowEdgeRepeats(uint32_t window, uint32_t nearest, uint32_t spread,
                                              uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t s = seed;
    const auto rnd = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
    while (data.size() < 2 * size_t(window) + 20000) {
        if (data.size() > window && rnd() % 4 != 0) {
            const uint32_t distance = window - nearest - rnd() % spread;
            const uint32_t length = 9 + rnd() % 60;
            for (uint32_t k = 0; k < length; ++k) data.push_back(data[data.size() - distance]);
        } else {
            for (int k = 0; k < 40; ++k) data.push_back(static_cast<uint8_t>(rnd()));
        }
    }
    return data;
}

}  // namespace testsupport
