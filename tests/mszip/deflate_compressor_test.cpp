// Our deflate compressor's MSZIP blocks decode to the input through our own
// decoder and through zlib's inflate (the previous frame as its preset
// dictionary), at every level, for inputs that reach each kind of block and
// match: empty and tiny frames, runs of one byte, matches exactly one frame
// back, incompressible frames and runs started in mid-folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>

#include "cabbuild/huffman_lengths.h"
#include "cabbuild/folder_compressor.h"
#include "cabbuild/mszip_frame.h"
#include "cabbuild/parallel_frames.h"
#include "tests/mszip/mszip_helpers.h"

namespace mszip_test {
namespace {

using Blocks = std::vector<Bytes>;

Blocks Compress(const Bytes& data, int level, unsigned threads = 1) {
    return cabbuild::CompressFrames([level] { return cabbuild::MakeMszipDeflateCompressor(level); },
                                    data, threads);
}

Bytes Frame(const Bytes& data, size_t index) {
    const size_t at = index * kBlock;
    return {data.begin() + long(at), data.begin() + long(std::min(data.size(), at + kBlock))};
}

// zlib's inflate of one payload, with the previous frame as dictionary when
// it was whole (as our decoder's window holds it).
Bytes ZlibInflate(const Bytes& payload, const Bytes& previous, size_t expected) {
    EXPECT_GE(payload.size(), 2u);
    EXPECT_TRUE(payload[0] == 'C' && payload[1] == 'K');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    if (previous.size() == kBlock) {
        EXPECT_EQ(inflateSetDictionary(&z, previous.data(), kBlock), Z_OK);
    }
    Bytes out(expected + 1);
    z.next_in = const_cast<Bytef*>(payload.data() + 2);
    z.avail_in = static_cast<uInt>(payload.size() - 2);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

void ExpectDecodes(const Blocks& blocks, const Bytes& data, const std::string& what) {
    ASSERT_EQ(blocks.size(), (data.size() + kBlock - 1) / kBlock) << what;
    Decoder d;
    Bytes out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Bytes frame = Frame(data, i);
        ASSERT_LE(blocks[i].size(), cabbuild::mszip_frame::kMaxPayload) << what << " block " << i;
        ASSERT_EQ(d.Decode(blocks[i], &out), decoders::DECODER_ERROR_NONE)
            << what << " block " << i;
        ASSERT_TRUE(out == frame) << what << " block " << i << " (our decoder)";
        const Bytes previous = i == 0 ? Bytes() : Frame(data, i - 1);
        ASSERT_TRUE(ZlibInflate(blocks[i], previous, frame.size()) == frame)
            << what << " block " << i << " (zlib)";
    }
}

// Instruction-like bytes: opcodes from a small set, register bytes, and
// immediates that are often small or repeated, as in compiled code.
Bytes CodeLikeData(size_t size, uint32_t seed) {
    static const uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x0F, 0x85, 0x74, 0x83, 0xFF};
    Bytes out;
    uint32_t x = seed * 747796405u + 2891336453u;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.push_back(opcodes[(x >> 24) % 10]);
        out.push_back(static_cast<uint8_t>(0xC0 | ((x >> 16) & 0x3F)));
        if ((x >> 8) & 1) {
            const uint32_t imm = (x >> 12) & 1 ? (x >> 20) & 0xFF : 0x401000 + ((x >> 10) & 0xFF0);
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(imm >> (8 * k)));
        }
    }
    out.resize(size);
    return out;
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> Inputs() {
    const Bytes random = RandomData(kBlock, 7);
    Bytes repeated = random;  // the second frame is the first again: distance 32768
    repeated.insert(repeated.end(), random.begin(), random.end());
    repeated.insert(repeated.end(), random.begin(), random.begin() + 5000);
    Bytes mixed = PatternData(kBlock + 3000, 3);
    const Bytes code = CodeLikeData(2 * kBlock, 4);
    mixed.insert(mixed.end(), code.begin(), code.end());
    // Too short for a code of its own: the fixed code, with literals of
    // every code length (bytes 144-255 take 9 bits) and a match.
    const Bytes noise = RandomData(40, 10);
    Bytes fixed = noise;
    fixed.insert(fixed.end(), noise.begin(), noise.begin() + 20);
    return {
        {"short, fixed code", fixed},
        {"one byte", Bytes{'x'}},
        {"three bytes", Bytes{'a', 'a', 'a'}},
        {"all equal", Bytes(3 * kBlock + 17, 'a')},
        {"a frame repeated", repeated},
        {"random", RandomData(2 * kBlock + 100, 8)},
        {"text", PatternData(3 * kBlock - 1, 9)},
        {"text and code", mixed},
    };
}

const Bytes& InputNamed(const std::vector<Input>& inputs, const std::string& name) {
    return std::find_if(inputs.begin(), inputs.end(),
                        [&](const Input& i) { return i.name == name; })
        ->data;
}

TEST(MszipDeflateCompressor, EveryLevelDecodesThroughOurDecoderAndZlib) {
    for (const Input& input : Inputs())
        for (int level = 0; level <= 9; ++level)
            ExpectDecodes(Compress(input.data, level), input.data,
                          std::string(input.name) + " level " + std::to_string(level));
}

TEST(MszipDeflateCompressor, EmptyFrameIsAnEmptyFinalBlock) {
    for (int level : {1, 6, 9}) {
        auto compressor = cabbuild::MakeMszipDeflateCompressor(level);
        const Bytes payload = compressor->CompressBlock({});
        Decoder d;
        Bytes out{1};
        ASSERT_EQ(d.Decode(payload, &out), decoders::DECODER_ERROR_NONE);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(ZlibInflate(payload, {}, 0).empty());
        EXPECT_LE(payload.size(), 4u) << "an empty fixed-code block takes 10 bits";
    }
}

TEST(MszipDeflateCompressor, MatchesReachTheWholeWindowAndLongRunsShrink) {
    const std::vector<Input> inputs = Inputs();
    const Bytes& fixed = InputNamed(inputs, "short, fixed code");
    const Bytes& repeatedFrame = InputNamed(inputs, "a frame repeated");
    const Bytes& allEqual = InputNamed(inputs, "all equal");
    const Bytes& random = InputNamed(inputs, "random");
    for (int level : {1, 6, 9}) {
        // Random bytes repeated one frame later: only matches of distance
        // exactly 32768 can shrink the second frame.
        const Blocks repeated = Compress(repeatedFrame, level);
        EXPECT_EQ(repeated[0].size(),
                  cabbuild::mszip_frame::Stored(Frame(repeatedFrame, 0)).size());
        EXPECT_LT(repeated[1].size(), 1000u) << "level " << level;
        // One byte over and over: 258-byte matches, also across frames.
        const Blocks equal = Compress(allEqual, level);
        for (size_t i = 0; i < equal.size(); ++i) EXPECT_LT(equal[i].size(), 100u) << i;
        // A short frame takes the fixed code (block type bits 01).
        EXPECT_EQ((Compress(fixed, level)[0][2] >> 1) & 3, 1) << "level " << level;
        // Incompressible frames go stored as one final stored block.
        const Blocks stored = Compress(random, level);
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_TRUE(stored[i] == cabbuild::mszip_frame::Stored(Frame(random, i))) << i;
    }
}

TEST(MszipDeflateCompressor, NothingReachesIntoAShortFrame) {
    // The decoder keeps only a whole frame as history: after a short one the
    // same bytes again must be coded without reaching back.
    const Bytes text = PatternData(5000, 21);
    for (int level : {1, 6, 9}) {
        auto compressor = cabbuild::MakeMszipDeflateCompressor(level);
        const Bytes first = compressor->CompressBlock(text);
        const Bytes second = compressor->CompressBlock(text);
        EXPECT_TRUE(second == first) << "level " << level;
        EXPECT_TRUE(ZlibInflate(second, {}, text.size()) == text) << "level " << level;
    }
}

TEST(MszipDeflateCompressor, RunsStartedInMidFolderGiveTheSequentialBlocks) {
    // Two and a half runs of frames of text and code: on two threads one
    // compressor starts in mid-folder and the other takes a second run
    // after its first.
    constexpr size_t run = cabbuild::mszip_frame::kFramesPerRun;
    Bytes data = PatternData((2 * run + run / 2) * kBlock + 777, 5);
    const Bytes code = CodeLikeData(run * kBlock, 6);
    std::copy(code.begin(), code.end(), data.begin() + long(run / 2 * kBlock));
    for (int level : {1, 6}) {
        const Blocks sequential = Compress(data, level);
        if (level == 6) ExpectDecodes(sequential, data, "long folder");
        for (unsigned threads : {2u})
            EXPECT_TRUE(Compress(data, level, threads) == sequential)
                << "level " << level << ", " << threads << " threads";
        // A fresh compressor started on a run in mid-folder.
        auto compressor = cabbuild::MakeMszipDeflateCompressor(level);
        const Bytes first = compressor->StartRun(Frame(data, 2 * run - 1), Frame(data, 2 * run));
        EXPECT_TRUE(first == sequential[2 * run]) << "level " << level;
        EXPECT_TRUE(compressor->CompressBlock(Frame(data, 2 * run + 1)) == sequential[2 * run + 1]);
    }
}

TEST(MszipDeflateCompressor, NoLargerThanZlibWithItsDictionaryAtLevelSix) {
    // A guard against a weaker parse: on text and code our level 6 should
    // come out about as small as zlib's.
    Bytes data = PatternData(4 * kBlock, 12);
    const Bytes code = CodeLikeData(4 * kBlock, 13);
    data.insert(data.end(), code.begin(), code.end());
    size_t ours = 0, zlib = 0;
    for (const Bytes& b : Compress(data, 6)) ours += b.size();
    for (const Bytes& b : ZlibBlocks(data, 6)) zlib += b.size();
    EXPECT_LE(double(ours), 1.01 * double(zlib)) << ours << " against zlib's " << zlib;
}

// Huffman codes stay within their length limit and complete (the Kraft sum
// is exactly one), even for the Fibonacci frequencies that make the
// deepest trees.
TEST(DeflateHuffman, LengthLimitedCodesAreComplete) {
    struct Case {
        std::vector<uint32_t> freq;
        unsigned limit;
    };
    std::vector<uint32_t> fibonacci(40, 0), many(286, 0), skewed(19, 1);
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    std::iota(many.begin(), many.end(), 1u);
    skewed[0] = 100000;
    const Case cases[] = {{fibonacci, 15}, {fibonacci, 7},     {many, 15},
                          {skewed, 7},     {{0, 0, 5, 0}, 15}, {{3, 9}, 7}};
    for (const Case& c : cases) {
        std::vector<uint8_t> lengths(c.freq.size());
        cabbuild::BuildCodeLengths(c.freq.data(), unsigned(c.freq.size()), c.limit, lengths.data());
        uint64_t kraft = 0;
        for (size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_LE(lengths[s], c.limit);
            if (c.freq[s] != 0) {
                EXPECT_GT(lengths[s], 0) << "symbol " << s;
            }
            if (lengths[s] != 0) kraft += uint64_t{1} << (c.limit - lengths[s]);
        }
        EXPECT_EQ(kraft, uint64_t{1} << c.limit) << c.freq.size() << " symbols, limit " << c.limit;
    }
}

}  // namespace
}  // namespace mszip_test
