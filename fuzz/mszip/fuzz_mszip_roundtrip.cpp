// Our MSZIP compressor's blocks decode back to the input, and a run
// started in mid-folder gives the block the sequential path gave.
// Input: [level] then the folder's bytes, cut into frames of 4096 bytes or
// of 32768 when the level byte's top bit is set (fuzzing inputs are small:
// short frames still exercise the history and block boundaries).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cabbuild/folder_compressor.h"
#include "decoders/mszip.h"
#include "fuzz/common/block_records.h"

using fuzzing::MallocAlloc;
using fuzzing::MallocFree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int level = data[0] % 10;
    const size_t frameSize = data[0] & 0x80 ? cabbuild::kFrameSize : 4096;
    auto compressor = cabbuild::MakeMszipDeflateCompressor(level);
    uint32_t maxBlock = 32768, inputSize = 0;
    void* h = nullptr;
    if (mszip::DecoderCreate(&maxBlock, nullptr, MallocAlloc, MallocFree, &inputSize, &h,
                             nullptr) != 0)
        __builtin_trap();
    std::vector<uint8_t> out(32768);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t pos = 1; pos < size; pos += frameSize) {
        const size_t n = std::min(frameSize, size - pos);
        blocks.push_back(compressor->CompressBlock({data + pos, n}));
        const std::vector<uint8_t>& block = blocks.back();
        if (block.size() > inputSize) __builtin_trap();
        uint32_t produced = static_cast<uint32_t>(n);
        if (mszip::DecoderDecompress(h, block.data(), uint32_t(block.size()), out.data(),
                                     &produced) != 0 ||
            produced != n || std::memcmp(out.data(), data + pos, n) != 0)
            __builtin_trap();
    }
    mszip::DecoderDestroy(h);
    // A run started at the second frame gives the block the sequential
    // path gave: the chains hold the same positions in the same order.
    if (blocks.size() >= 2) {
        const size_t second = 1 + frameSize;
        const size_t n = std::min(frameSize, size - second);
        if (cabbuild::MakeMszipDeflateCompressor(level)->StartRun({data + 1, frameSize},
                                                                  {data + second, n}) != blocks[1])
            __builtin_trap();
    }
    return 0;
}
