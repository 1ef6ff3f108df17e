// The compressor's levels: every level writes a stream the decoder reads
// back byte-exact, the method text selects them, and the arithmetic slot
// lookup the faster levels rely on agrees with the slot table.
#include <gtest/gtest.h>

#include "cabbuild/quantum_encoder.h"
#include "cabbuild/quantum_match_finder.h"
#include "quantum_test_support.h"

namespace {

using namespace qtest;

TEST(QuantumLevels, EveryLevelRoundTripsAtSmallAndLargeWindows) {
    for (int bits : {10, 16, 21}) {
        // Larger than the small window so it wraps; runs far back for 21 bits.
        const auto data = MixedData(bits == 21 ? 600000 : 200000, uint32_t(bits) * 7);
        size_t fastest = 0, smallest = 0;
        for (int level = 1; level <= cabbuild::kQuantumLevels; ++level) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " level " + std::to_string(level));
            const auto blocks = Compress(data, bits, level);
            ExpectDecodesTo(blocks, bits, data);
            size_t size = 0;
            for (const Block& b : blocks) size += b.payload.size();
            if (level == 1) fastest = size;
            if (level == cabbuild::kQuantumLevels) smallest = size;
        }
        // The levels are worth having only if the slow end pays off.
        EXPECT_LT(smallest, fastest) << "bits " << bits;
    }
}

// The tree levels size their tables and their reach by the window: every
// window size, with data that wraps the small ones.
TEST(QuantumLevels, TreeLevelRoundTripsAtEveryWindow) {
    const auto data = MixedData(80000, 31);
    for (int bits = quantum::kMinWindowBits; bits <= quantum::kMaxWindowBits; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        ExpectDecodesTo(Compress(data, bits, 4), bits, data);
    }
}

// The tree levels search a frame on two threads when a core is spare; the
// blocks must not change. Windows of 2^17 and up share; data past the
// window exercises the nodes the threads must leave alone.
TEST(QuantumLevels, TreeLevelsWriteTheSameBlocksWithABorrowedCore) {
    const auto data = MixedData(400000, 5);
    for (const auto& [bits, level] : {std::pair{17, 4}, {17, 5}, {21, 4}}) {
        SCOPED_TRACE("bits " + std::to_string(bits) + " level " + std::to_string(level));
        cabbuild::SpareCores spare(1);
        const auto alone = Compress(data, bits, level);
        const auto shared = Compress(data, bits, level, &spare);
        ASSERT_EQ(shared.size(), alone.size());
        for (size_t k = 0; k < alone.size(); ++k)
            ASSERT_EQ(shared[k].payload, alone[k].payload) << k;
        EXPECT_EQ(spare.Spare(), 1);  // given back
    }
}

// Incompressible bytes make the bucket levels search fewer positions; a
// second copy of them (a file packed twice) must still be found and coded
// as matches, not as literals, and the first copy must not grow.
TEST(QuantumLevels, RepeatAfterIncompressibleBytesIsStillFound) {
    std::vector<uint8_t> noise(300000);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    std::vector<uint8_t> twice = noise;
    twice.insert(twice.end(), noise.begin(), noise.end());
    const auto size = [](const std::vector<Block>& blocks) {
        size_t n = 0;
        for (const Block& b : blocks) n += b.payload.size();
        return n;
    };
    for (int level = 1; level <= cabbuild::kQuantumLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto once = Compress(noise, 21, level);
        const auto both = Compress(twice, 21, level);
        ExpectDecodesTo(both, 21, twice);
        EXPECT_LT(size(once), noise.size() + noise.size() / 50);
        // The copy costs about 1,200 maximal matches far back (under 3 bytes
        // each) and a few literals; as literals it would cost its own size.
        EXPECT_LT(size(both) - size(once), noise.size() / 50);
    }
}

TEST(QuantumLevels, MethodTextSelectsWindowAndLevel) {
    struct Case {
        const char* method;
        bool valid;
        uint16_t typeWord;
    };
    const Case cases[] = {
        {"quantum", true, 0x1502},      {"quantum:21", true, 0x1502},
        {"quantum:10:1", true, 0x0A02}, {"quantum:15:5", true, 0x0F02},
        {"quantum:21:0", false, 0},     {"quantum:21:6", false, 0},
        {"quantum:9", false, 0},        {"quantum:22:1", false, 0},
        {"quantum::3", false, 0},       {"quantum:21:", false, 0},
        {"quantum:21:3:1", false, 0},   {"quantum:21:x", false, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        auto compressor = cabbuild::MakeCompressor(c.method, &error);
        EXPECT_EQ(compressor != nullptr, c.valid) << c.method;
        if (compressor)
            EXPECT_EQ(compressor->TypeWord(), c.typeWord) << c.method;
        else
            EXPECT_NE(error.find("quantum"), std::string::npos) << c.method << ": " << error;
    }
    EXPECT_EQ(cabbuild::MakeQuantumCompressor(21, 0), nullptr);
    EXPECT_EQ(cabbuild::MakeQuantumCompressor(21, cabbuild::kQuantumLevels + 1), nullptr);
}

TEST(QuantumLevels, PositionSlotAgreesWithTheSlotTable) {
    const auto& t = quantum::kTables;
    for (unsigned slot = 0; slot < quantum::kPositionSlots; ++slot) {
        const uint32_t first = t.positionBase[slot];
        const uint32_t last = first + (1u << t.positionExtra[slot]) - 1;
        for (uint32_t v = first; v <= last; ++v) {
            ASSERT_EQ(cabbuild::quantum_enc::PositionSlot(v), slot) << v;
        }
    }
}

}  // namespace
