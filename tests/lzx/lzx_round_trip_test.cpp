// The compressor's blocks decode back to the frames through the decoder.
#include <gtest/gtest.h>

#include <span>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/parallel_frames.h"
#include "lzx_test_support.h"
#include "tests/support/window_edge_data.h"

namespace {

using lzx_test::Decoder;
using lzx_test::MixedData;

// Compresses `data` in groups of `group` frames (0: the compressor's own
// group size, as the cabinet writers pass them) and decodes each block in
// turn; returns the total compressed size.
size_t RoundTrip(const std::vector<uint8_t>& data, int windowBits, size_t group = 0) {
    auto compressor = cabbuild::MakeLzxCompressor(windowBits);
    EXPECT_NE(compressor, nullptr);
    EXPECT_EQ(compressor->TypeWord(), 3 | (windowBits << 8));
    if (group == 0) group = compressor->FramesPerGroup();
    Decoder decoder(static_cast<uint32_t>(windowBits));
    EXPECT_EQ(decoder.created(), decoders::DECODER_ERROR_NONE);
    size_t compressed = 0;
    std::vector<uint8_t> out;
    for (size_t first = 0; first * cabbuild::kFrameSize < data.size(); first += group) {
        const auto frames = cabbuild::FramesOf(data, first, group);
        const size_t start = first * cabbuild::kFrameSize;
        const std::vector<std::vector<uint8_t>> blocks =
            group == 1 ? std::vector<std::vector<uint8_t>>{compressor->CompressBlock(frames[0])}
                       : compressor->CompressGroup(frames);
        EXPECT_EQ(blocks.size(), frames.size());
        for (size_t k = 0; k < blocks.size(); ++k) {
            const std::vector<uint8_t> frame(frames[k].begin(), frames[k].end());
            const size_t at = start + k * cabbuild::kFrameSize;
            EXPECT_LE(blocks[k].size(), frame.size() + 6144);
            compressed += blocks[k].size();
            EXPECT_EQ(decoder.Decode(blocks[k], static_cast<uint32_t>(frame.size()), &out),
                      decoders::DECODER_ERROR_NONE)
                << "frame at " << at;
            if (out != frame) {
                ADD_FAILURE() << "frame at " << at << " differs";
                return compressed;
            }
        }
    }
    return compressed;
}

TEST(LzxRoundTrip, EveryWindowSizeOnMixedData) {
    const std::vector<uint8_t> data = MixedData(600000, 7);
    for (int bits = 15; bits <= 21; ++bits) {
        SCOPED_TRACE(bits);
        size_t compressed = RoundTrip(data, bits);
        EXPECT_LT(compressed, data.size() * 3 / 4);
    }
}

// The same items either way; in groups, frames share a block only where
// that takes fewer bits, and on data of one kind they do. Groups of 3 end
// inside the compressor's own group size and leave a short one at the end.
TEST(LzxRoundTrip, FramesInGroupsShareBlocksWhereThatIsSmaller) {
    const std::vector<uint8_t> data = MixedData(19 * 32768 + 5, 11);
    const size_t alone = RoundTrip(data, 17, 1);
    for (size_t group : {size_t{3}, size_t{0}}) {
        SCOPED_TRACE(group);
        EXPECT_LT(RoundTrip(data, 17, group), alone);
    }
}

// Repeats from 3 to 26 bytes short of the whole window back (a distance can
// reach the window size - 3).
TEST(LzxRoundTrip, RepeatsFromNearlyAWholeWindowBack) {
    for (int bits : {15, 16}) {
        SCOPED_TRACE(bits);
        const auto data = testsupport::WindowEdgeRepeats(1u << bits, 3, 24, uint32_t(bits));
        // Nearly half the bytes are repeats: they must have been coded as matches.
        EXPECT_LT(RoundTrip(data, bits), data.size() * 3 / 4);
    }
}

// A run coded from a repeated distance is never searched inside; one longer
// than the history kept (zeros, here) must leave nothing of it to be
// indexed later, once the run ends and searching starts again.
TEST(LzxRoundTrip, ARunLongerThanTheHistoryKeptThenNewData) {
    for (int bits : {15, 16}) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> data(5u << bits, 0);
        const std::vector<uint8_t> tail = MixedData(50000, 3);
        data.insert(data.end(), tail.begin(), tail.end());
        EXPECT_LT(RoundTrip(data, bits), data.size() / 10);
    }
}

TEST(LzxRoundTrip, IncompressibleDataUsesUncompressedBlocks) {
    std::mt19937 rng(3);
    std::vector<uint8_t> data(100001);  // odd-sized last frame
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    size_t compressed = RoundTrip(data, 17);
    EXPECT_LT(compressed, data.size() + 100);
}

// Records whose fields are copied from one and from three records back, in
// turn: the cheapest parse codes them from the repeated distances, whose
// order the decoder must follow swap for swap.
TEST(LzxRoundTrip, FieldsRepeatedFromAlternatingDistances) {
    constexpr size_t kRecord = 40;
    std::mt19937 rng(5);
    std::vector<uint8_t> data(kRecord * 3);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    while (data.size() < 200000) {
        const size_t at = data.size();
        data.resize(at + kRecord);
        for (size_t k = 0; k < kRecord; ++k) {
            const size_t field = k / 8;  // five fields of 8 bytes
            if (field == 2)
                data[at + k] = static_cast<uint8_t>(rng());
            else
                data[at + k] = data[at + k - (field % 2 == 0 ? kRecord : 3 * kRecord)];
        }
    }
    const size_t compressed = RoundTrip(data, 17);
    EXPECT_LT(compressed, data.size() / 4);
}

TEST(LzxRoundTrip, TinyRepetitiveAndShortFrames) {
    for (size_t size : {1u, 2u, 5u, 6u, 10u, 11u, 12u, 300u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data(size, 0xE8);
        RoundTrip(data, 15);
        RoundTrip(MixedData(size, static_cast<uint32_t>(size)), 16);
    }
    std::vector<uint8_t> zeros(5 * 32768, 0);
    EXPECT_LT(RoundTrip(zeros, 21), 1000u);
}

}  // namespace
