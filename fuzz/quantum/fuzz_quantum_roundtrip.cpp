// Compressor against decoder: whatever the compressor makes of the input must
// decode to the input again, in memory and in spill mode; with a core lent,
// the blocks must also be those of a compressor working alone.
// Input: [window bits, and level in its top bits][flags: bit 0 spill mode,
// bit 1 a core lent to the compressor][data...]
#include <memory>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/spare_cores.h"
#include "fuzz_quantum_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int bits = 10 + data[0] % 12;
    void* h = qfuzz::Create(bits, data[1] & 1);
    if (h == nullptr) __builtin_trap();
    // Every level's parse and match search: byte 0 is below 256, so its
    // quotient by 12 runs through the levels too.
    const int level = 1 + data[0] / 12 % cabbuild::kQuantumLevels;
    // The tree levels at windows of 2^17 and up search on two threads when
    // a core is lent (the cores outlive the compressor).
    cabbuild::SpareCores spare(1);
    auto compressor = cabbuild::MakeQuantumCompressor(bits, level);
    std::unique_ptr<cabbuild::FolderCompressor> alone;
    if (data[1] & 2) {
        compressor->ShareCores(&spare);
        alone = cabbuild::MakeQuantumCompressor(bits, level);
    }
    std::vector<uint8_t> out(32768);
    // Short frames as well as full ones: the fuzzer's inputs are small.
    const size_t frame = 1 + data[1] % 97 * 64;
    for (size_t at = 2; at < size; at += frame) {
        const size_t n = std::min(frame, size - at);
        const std::vector<uint8_t> block = compressor->CompressBlock({data + at, n});
        if (alone && alone->CompressBlock({data + at, n}) != block) __builtin_trap();
        uint32_t wanted = uint32_t(n);
        if (quantum::DecoderDecompress(h, block.data(), uint32_t(block.size()), out.data(),
                                       &wanted) != 0 ||
            std::memcmp(out.data(), data + at, n) != 0)
            __builtin_trap();
    }
    quantum::DecoderDestroy(h);
    return 0;
}
