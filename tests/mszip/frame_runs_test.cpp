// Our MSZIP compressor runs one deflate stream through a run of frames,
// closing each frame on its own: every block must still decode on its own
// after the block before it, whichever frames went stored, and the runs
// compressed on several threads must give the same blocks.
#include <gtest/gtest.h>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/mszip_frame.h"
#include "cabbuild/parallel_frames.h"
#include "tests/mszip/mszip_helpers.h"

namespace mszip_test {
namespace {

// Two and a half runs: text, an incompressible frame inside the first run
// and one starting the second, repeats that reach across frame and run
// boundaries, and a short last frame.
Bytes LongFolder() {
    constexpr size_t run = cabbuild::mszip_frame::kFramesPerRun;
    Bytes data = PatternData((2 * run + 8) * kBlock + 999, 31);
    auto put = [&](size_t at, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), data.begin() + long(at));
    };
    put(3 * kBlock, RandomData(kBlock, 32));
    put(run * kBlock, RandomData(kBlock, 33));
    const Bytes repeat(data.begin() + long(7 * kBlock), data.begin() + long(8 * kBlock));
    put(8 * kBlock + 100, repeat);
    put((run - 1) * kBlock + 5000, repeat);
    return data;
}

TEST(MszipFrameRuns, EveryBlockDecodesAfterTheOneBefore) {
    const Bytes data = LongFolder();
    for (int level : {0, 6, 9}) {
        const cabbuild::MakeFolderCompressor make = [level] {
            return cabbuild::MakeMszipCompressor(level);
        };
        const auto blocks = cabbuild::CompressFrames(make, data, 1);
        ASSERT_EQ(blocks.size(), (data.size() + kBlock - 1) / kBlock);
        Decoder d;
        Bytes decoded, out;
        for (size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_LE(blocks[i].size(), cabbuild::mszip_frame::kMaxPayload) << i;
            ASSERT_EQ(d.Decode(blocks[i], &out), decoders::DECODER_ERROR_NONE)
                << "level " << level << " block " << i;
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        EXPECT_TRUE(decoded == data) << "level " << level;
        if (level > 0) {
            // The random frames went stored (one final stored block), and
            // the stream went on after them.
            EXPECT_EQ(blocks[3],
                      cabbuild::mszip_frame::Stored(std::span(data).subspan(3 * kBlock, kBlock)));
            EXPECT_LT(blocks[4].size(), kBlock / 2) << "level " << level;
        }
        for (unsigned threads : {3u}) {
            EXPECT_TRUE(cabbuild::CompressFrames(make, data, threads) == blocks)
                << "level " << level << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace mszip_test
