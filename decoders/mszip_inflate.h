// Decoding of one MSZIP data block: a complete deflate stream (the bytes after
// "CK") decoded into the engine's output buffer. The folder's 32768-byte
// history window is the output of the blocks before, as the decoder keeps a
// copy of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/mszip_huffman.h"

namespace mszip::detail {

inline constexpr uint32_t kWindowSize = 32768;
// Bytes after the history copy that a copy out of it may read past a match.
inline constexpr uint32_t kHistorySlack = 32;

// Tables of the dynamic deflate blocks, rebuilt in place for each block.
struct DynamicTables {
    uint32_t litLen[kLitLenTableSize];
    uint32_t distance[kDistanceTableSize];
    uint32_t codeLength[kCodeLengthTableSize];
};

struct InflateJob {
    const uint8_t* input;  // the deflate stream
    size_t inputSize;
    uint8_t* output;  // start of the engine's output buffer
    uint32_t space;   // bytes that may be written in this call
    // What earlier blocks of this folder wrote at each position of the output
    // buffer, kept apart from it. A back-reference past the start of this
    // block's output reads there, as in a ring of kWindowSize bytes, and only
    // the first `history` bytes, which those blocks did write.
    const uint8_t* historyCopy;  // kWindowSize + kHistorySlack bytes
    uint32_t history;
};

// Decodes until a final deflate block ends or `space` bytes are written.
// Returns false for damaged data; *produced gets the bytes written either way.
// Bytes of the output buffer after the produced ones may be overwritten.
bool Inflate(DynamicTables& tables, const InflateJob& job, uint32_t* produced);

}  // namespace mszip::detail
