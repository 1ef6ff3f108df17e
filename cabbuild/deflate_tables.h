// The fixed tables of the deflate format: how match lengths and distances
// map to symbols and extra bits, and the fixed Huffman code.
#pragma once

#include <array>
#include <cstdint>

namespace cabbuild::deflate {

inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kWindow = 32768;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kLitLenSymbols = 286;  // literals, end of block, 29 lengths
inline constexpr unsigned kFixedLitLenSymbols = 288;
inline constexpr unsigned kDistanceSymbols = 30;
inline constexpr unsigned kCodeLengthSymbols = 19;
inline constexpr unsigned kMaxCodeLength = 15;
inline constexpr unsigned kMaxCodeLengthCodeLength = 7;

struct LengthTables {
    std::array<uint8_t, kMaxMatch + 1> symbolOf{};  // length -> symbol - 257
    std::array<uint16_t, 29> base{};
    std::array<uint8_t, 29> extraBits{};
};

constexpr LengthTables MakeLengthTables() {
    LengthTables t;
    unsigned length = 3;
    for (unsigned code = 0; code < 28; ++code) {
        t.extraBits[code] = static_cast<uint8_t>(code < 8 ? 0 : (code - 4) / 4);
        t.base[code] = static_cast<uint16_t>(length);
        for (unsigned k = 0; k < (1u << t.extraBits[code]); ++k)
            t.symbolOf[length++] = static_cast<uint8_t>(code);
    }
    // 258 has a code of its own (the last one would reach it with extra bits).
    t.base[28] = 258;
    t.extraBits[28] = 0;
    t.symbolOf[258] = 28;
    return t;
}

struct DistanceTables {
    // distance - 1 below 256 -> symbol; above, (distance - 1) >> 7 -> symbol.
    std::array<uint8_t, 256> nearSymbol{};
    std::array<uint8_t, 256> farSymbol{};
    std::array<uint16_t, kDistanceSymbols> base{};
    std::array<uint8_t, kDistanceSymbols> extraBits{};
};

constexpr DistanceTables MakeDistanceTables() {
    DistanceTables t;
    unsigned distance = 1;
    for (unsigned code = 0; code < kDistanceSymbols; ++code) {
        t.extraBits[code] = static_cast<uint8_t>(code < 4 ? 0 : (code - 2) / 2);
        t.base[code] = static_cast<uint16_t>(distance);
        const unsigned count = 1u << t.extraBits[code];
        for (unsigned k = 0; k < count; ++k, ++distance) {
            if (distance - 1 < 256) t.nearSymbol[distance - 1] = static_cast<uint8_t>(code);
            if (((distance - 1) & 127) == 0 && distance - 1 >= 256)
                t.farSymbol[(distance - 1) >> 7] = static_cast<uint8_t>(code);
        }
    }
    return t;
}

inline constexpr LengthTables kLengths = MakeLengthTables();
inline constexpr DistanceTables kDistances = MakeDistanceTables();

inline unsigned LengthSymbol(unsigned length) {
    return kLengths.symbolOf[length];
}

inline unsigned DistanceSymbol(unsigned distance) {
    const unsigned d = distance - 1;
    return d < 256 ? kDistances.nearSymbol[d] : kDistances.farSymbol[d >> 7];
}

// Code lengths of the fixed Huffman code.
inline unsigned FixedLitLenLength(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr unsigned kFixedDistanceLength = 5;

}  // namespace cabbuild::deflate
