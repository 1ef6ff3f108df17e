/*
 * Wraps the shared code-length builder so it returns a new vector of lengths, and turns lengths
 * into canonical Huffman codes: shorter codes come first, and codes of equal length go in symbol
 * order.
 */
#include "cabbuild/lzx_huffman_builder.h"

#include "cabbuild/huffman_lengths.h"

namespace cabbuild::lzx_detail {

std::vector<uint8_t> BuildCodeLengths(const uint32_t* frequencies, uint32_t symbols,
                                      uint32_t maxLength) {
    std::vector<uint8_t> lengths(symbols, 0);
    cabbuild::BuildCodeLengths(frequencies, symbols, maxLength, lengths.data());
    return lengths;
}

std::vector<uint16_t> CanonicalCodes(const uint8_t* lengths, uint32_t symbols) {
    std::vector<uint16_t> codes(symbols, 0);
    uint32_t code = 0;
    // Lengths above 16 get no code, and length-0 symbols keep code 0. For example, lengths {1,2,2}
    // give codes 0, 2 and 3.
    for (uint32_t len = 1; len <= 16; ++len) {
        for (uint32_t s = 0; s < symbols; ++s)
            if (lengths[s] == len) codes[s] = static_cast<uint16_t>(code++);
        code <<= 1;
    }
    return codes;
}

}  // namespace cabbuild::lzx_detail
