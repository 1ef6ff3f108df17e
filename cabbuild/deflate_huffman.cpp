/*
 * Assigns canonical codes: it counts codes of each length, derives each length's first code, hands
 * codes out in symbol order, and bit-reverses each one. Zero lengths get code 0 and take no code.
 */
#include "cabbuild/deflate_huffman.h"

namespace cabbuild::deflate {

void BuildCodes(const uint8_t* lengths, unsigned symbols, uint16_t* codes) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    unsigned code = 0;
    for (unsigned len = 1; len < 16; ++len) {
        // For lengths {2,1,3,3}, the first codes are 0, 2 and 6, giving 10, 0, 110 and 111.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        const unsigned c = next[len]++;
        unsigned reversed = 0;
        for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

}  // namespace cabbuild::deflate
