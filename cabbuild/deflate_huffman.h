// Length-limited Huffman codes for the deflate block writer.
#pragma once

#include <cstdint>

namespace cabbuild::deflate {

// Code lengths for freq[0..symbols) (at most 288 symbols), none above
// maxLength. Whenever any symbol is used the code is complete; a lone used
// symbol gets a neighbour of the same length, since decoders reject
// incomplete codes.
void BuildCodeLengths(const uint32_t* freq, unsigned symbols, unsigned maxLength, uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed so that they go out through
// the least-significant-bit-first writer as they are.
void BuildCodes(const uint8_t* lengths, unsigned symbols, uint16_t* codes);

}  // namespace cabbuild::deflate
