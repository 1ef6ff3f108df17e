// The coder arithmetic that the decoder's symbol loop uses instead of the
// literal 16-bit steps: the renormalising shift in one count and the
// frequency value from a reciprocal, each against the plain rule.
#include "decoders/quantum_coder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quantum::Coder;
using quantum::RenormShift;

struct Renormalised {
    int shift;
    bool straddled;
};

// Renormalisation one bit at a time, as the coder is defined.
Renormalised RenormaliseStepwise(uint32_t low, uint32_t high) {
    Renormalised r{0, false};
    while (r.shift < 16) {
        if (((low ^ high) & 0x8000) != 0) {
            if ((low & 0x4000) == 0 || (high & 0x4000) != 0) break;
            low &= 0x3FFF;
            high |= 0x4000;
            r.straddled = true;
        }
        low = (low << 1) & 0xFFFF;
        high = ((high << 1) | 1) & 0xFFFF;
        ++r.shift;
    }
    return r;
}

TEST(QuantumCoder, RenormShiftMatchesTheStepwiseRule) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Narrow intervals everywhere (long shifts, straddling the middle), and
    // a coarse grid of all the rest.
    for (uint32_t low = 0; low <= 0xFFFF; ++low)
        for (uint32_t width : {0u, 1u, 2u, 3u, 5u, 255u, 0x3FFFu})
            if (low + width <= 0xFFFF) pairs.emplace_back(low, low + width);
    for (uint32_t low = 0; low <= 0xFFFF; low += 97)
        for (uint32_t high = low; high <= 0xFFFF; high += 89) pairs.emplace_back(low, high);
    for (const auto& [low, high] : pairs) {
        const Renormalised expected = RenormaliseStepwise(low, high);
        bool straddled = false;
        ASSERT_EQ(RenormShift(low, high, straddled), expected.shift) << low << " " << high;
        ASSERT_EQ(straddled, expected.straddled) << low << " " << high;
        ASSERT_EQ(RenormShift(low, high), expected.shift) << low << " " << high;
        // The same pair as a base and two bounds, split at a few points.
        for (uint32_t base : {0u, low / 2, low}) {
            const uint32_t lower = low - base, upper = high + 1 - base;
            ASSERT_EQ(quantum::RenormShiftFrom(~base, base - 1, lower, upper), expected.shift)
                << low << " " << high << " " << base;
            ASSERT_EQ(quantum::RenormShiftFromByCount(~base, base - 1, lower, upper),
                      expected.shift)
                << low << " " << high << " " << base;
        }
    }
}

TEST(QuantumCoder, FrequencyValueMatchesTheDivision) {
    // Widths a symbol can leave (1 up to the whole 16 bits) with every
    // shift that keeps the range within 16 bits, totals up to past the
    // largest a model reaches, offsets at both ends of the range.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 255u, 256u, 4097u, 0x4001u, 0x7FFFu, 0x8000u,
                           0xFFFFu, 0x10000u}) {
        for (int shift = 0; (width << shift) <= 0x10000; ++shift) {
            Coder c{};
            c.SetRange(width, shift);
            ASSERT_EQ(c.range, width << shift);
            for (uint32_t total : {1u, 2u, 7u, 64u, 1000u, 3807u, 3808u, 4096u}) {
                for (uint32_t offset : {0u, 1u, c.range / 2, c.range - 2, c.range - 1}) {
                    if (offset >= c.range) continue;
                    ASSERT_EQ(c.FrequencyValue(offset, total), ((offset + 1) * total - 1) / c.range)
                        << width << " " << shift << " " << total << " " << offset;
                }
            }
        }
    }
}

}  // namespace
