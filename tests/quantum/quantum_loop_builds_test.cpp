// The in-memory decoding loop exists in two builds (baseline and wide
// instruction set); whichever the processor takes, the bytes and the
// results must be the same, on sound and on damaged blocks alike. (On a
// processor without the wide set both runs take the baseline build.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders/quantum_state.h"
#include "quantum_test_support.h"

namespace {

using namespace qtest;

// Every block's result code and whole output buffer, in one string.
std::string DecodeTrace(int windowBits, const std::vector<Block>& blocks) {
    void* h = Create(windowBits);
    std::string trace;
    std::vector<uint8_t> buf(32768);
    for (const Block& b : blocks) {
        std::memset(buf.data(), 0xA5, buf.size());
        uint32_t size = b.size;
        const int r = quantum::DecoderDecompress(h, b.payload.data(), uint32_t(b.payload.size()),
                                                 buf.data(), &size);
        trace += std::to_string(r) + ":";
        trace.append(buf.begin(), buf.end());
    }
    quantum::DecoderDestroy(h);
    return trace;
}

TEST(QuantumLoopBuilds, BaselineAndWideDecodeAlike) {
    for (int bits : {10, 16, 21}) {
        const auto data = MixedData(120000, uint32_t(bits) + 100);
        auto sound = Compress(data, bits);
        uint32_t s = uint32_t(bits);
        auto rnd = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
        auto flipped = sound, cut = sound, noise = sound;
        for (auto& b : flipped) b.payload[rnd() % b.payload.size()] ^= uint8_t(1u << (rnd() % 8));
        for (auto& b : cut) b.payload.resize(rnd() % b.payload.size());
        for (auto& b : noise)
            for (auto& x : b.payload) x = uint8_t(rnd());
        for (const std::vector<Block>* blocks : {&sound, &flipped, &cut, &noise}) {
            const std::string usual = DecodeTrace(bits, *blocks);
            quantum::UseBaselineLoopForTesting(true);
            const std::string baseline = DecodeTrace(bits, *blocks);
            quantum::UseBaselineLoopForTesting(false);
            EXPECT_TRUE(usual == baseline) << "window bits " << bits;
        }
        // And the sound blocks give the data back.
        void* h = Create(bits);
        std::vector<uint8_t> out;
        quantum::UseBaselineLoopForTesting(true);
        EXPECT_TRUE(DecodeAll(h, sound, out));
        quantum::UseBaselineLoopForTesting(false);
        EXPECT_EQ(out, data);
        quantum::DecoderDestroy(h);
    }
}

}  // namespace
