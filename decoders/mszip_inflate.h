// Decoding of one MSZIP data block: a complete deflate stream (the bytes after
// "CK") decoded right after the folder's 32768-byte history window, the
// output of the blocks before as the engine's output buffer holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/mszip_huffman.h"

namespace mszip::detail {

inline constexpr uint32_t kWindowSize = 32768;

// Tables of the dynamic deflate blocks, rebuilt in place for each block.
struct DynamicTables {
    uint32_t litLen[kLitLenTableSize];
    uint32_t distance[kDistanceTableSize];
    uint32_t codeLength[kCodeLengthTableSize];
};

struct InflateJob {
    const uint8_t* input;  // the deflate stream
    size_t inputSize;
    // Where this block's output goes. The kWindowSize bytes before it hold
    // what earlier blocks of this folder wrote at each position of the
    // engine's output buffer: a back-reference past the start of this
    // block's output reads there, as in a ring of kWindowSize bytes, and
    // only the first `history` of those bytes, which those blocks did write.
    // Lying right before the output, they need no branch of their own.
    uint8_t* output;
    uint32_t space;  // bytes that may be written in this call
    uint32_t history;
};

// Decodes until a final deflate block ends or `space` bytes are written.
// Returns false for damaged data; *produced gets the bytes written either way.
// Bytes of the output buffer after the produced ones may be overwritten.
bool Inflate(DynamicTables& tables, const InflateJob& job, uint32_t* produced);

}  // namespace mszip::detail
