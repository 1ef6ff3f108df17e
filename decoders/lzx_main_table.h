// The main tree's decoding table, with each direct entry widened to what the
// fast decoding loop needs of a symbol: literal byte, or the match's length
// header, position slot and number of extra bits. The loop then takes a
// match's extra bits without first looking its slot up in a side table.
#pragma once

#include <array>
#include <cstdint>

#include "decoders/lzx_huffman.h"
#include "decoders/lzx_tables.h"

namespace lzx {

// The widened entry of a main-tree symbol (layout below).
constexpr uint32_t WideMainEntry(uint32_t symbol, uint32_t length) {
    if (symbol < kNumChars) return length | (symbol << 8);
    const uint32_t header = (symbol - kNumChars) & 7;
    const uint32_t slot = (symbol - kNumChars) >> 3;
    return 0x80000000u | length | (uint32_t{kExtraBits[slot]} << 8) | (header << 16) | (slot << 19);
}

// Every symbol's entry without its code length, worked out once.
inline constexpr std::array<uint32_t, kMaxMainSymbols> kWideMainEntries = [] {
    std::array<uint32_t, kMaxMainSymbols> entries{};
    for (uint32_t s = 0; s < kMaxMainSymbols; ++s) entries[s] = WideMainEntry(s, 0);
    return entries;
}();

class MainTable {
  public:
    static constexpr uint32_t kBits = 11;
    // Entry layout: bits 0-7 code length; bits 8-15 the literal byte, or a
    // match's extra bits; bits 16-18 the length header; bits 19-24 the
    // position slot; bit 30 a code longer than kBits; bit 31 a match.
    static constexpr uint32_t kMatch = 0x80000000u;
    static constexpr uint32_t kLongCode = 0x40000000u;

    static uint32_t Entry(uint32_t symbol, uint32_t length) {
        return WideMainEntry(symbol, length);
    }
    static uint32_t CodeLength(uint32_t entry) { return entry & 0xFF; }
    static uint32_t Literal(uint32_t entry) { return (entry >> 8) & 0xFF; }
    static uint32_t ExtraBits(uint32_t entry) { return (entry >> 8) & 0xFF; }
    static uint32_t LengthHeader(uint32_t entry) { return (entry >> 16) & 7; }
    static uint32_t Slot(uint32_t entry) { return (entry >> 19) & 63; }

    bool Build(const uint8_t* lengths, uint32_t symbols) {
        return table_.Build(
            lengths, symbols, wide_,
            [](uint32_t symbol, uint32_t length) { return kWideMainEntries[symbol] | length; },
            kLongCode);
    }

    // The widened entry of the code at the top of `top` (the stream's next
    // 64 bits, left-aligned); codes longer than kBits are resolved here too.
    uint32_t WideEntry(uint64_t top) const {
        const uint32_t entry = DirectEntry(top);
        if (!(entry & kLongCode)) [[likely]]
            return entry;
        return LongEntry(top);
    }

    // The entry for the first kBits bits of `top` alone: kLongCode (and
    // nothing else) for a code longer than kBits, which LongEntry resolves.
    // One test of an entry against kMatch | kLongCode then finds the
    // common literal.
    uint32_t DirectEntry(uint64_t top) const { return wide_[top >> (64 - kBits)]; }
    [[gnu::noinline]] uint32_t LongEntry(uint64_t top) const {
        uint32_t length;
        const uint32_t symbol = table_.DecodeLong(static_cast<uint32_t>(top >> 48), &length);
        return Entry(symbol, length);
    }

    // Every symbol of an empty main tree is the literal 0, taking no bits.
    bool Empty() const { return table_.Empty(); }

  private:
    HuffmanTable<kMaxMainSymbols, kBits> table_;
    uint32_t wide_[1u << kBits];
};

}  // namespace lzx
