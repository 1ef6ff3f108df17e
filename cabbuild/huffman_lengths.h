// Length-limited Huffman code lengths, for the deflate and LZX compressors.
#pragma once

#include <cstdint>

namespace cabbuild {

// The largest alphabet (LZX's main tree at the largest window has 656).
inline constexpr unsigned kMaxHuffmanSymbols = 1024;

// Code lengths for freq[0..symbols) (at most kMaxHuffmanSymbols), none
// above maxLength. Whenever any symbol is used the code is complete; a lone
// used symbol gets a neighbour of the same length, since decoders reject
// incomplete codes; no used symbol gives all zeros (an empty code).
void BuildCodeLengths(const uint32_t* freq, unsigned symbols, unsigned maxLength, uint8_t* lengths);

}  // namespace cabbuild
