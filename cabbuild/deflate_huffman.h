// Canonical Huffman codes for the deflate block writer (the code lengths
// come from huffman_lengths.h).
#pragma once

#include <cstdint>

namespace cabbuild::deflate {

// Canonical codes for the lengths, bit-reversed so that they go out through
// the least-significant-bit-first writer as they are.
void BuildCodes(const uint8_t* lengths, unsigned symbols, uint16_t* codes);

}  // namespace cabbuild::deflate
