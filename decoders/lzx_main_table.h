// The main tree's decoding tables, with each entry widened to what the
// decoding loops need of a symbol: literal byte, or the match's length
// header, position slot and number of extra bits. The loops then take a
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
    return 0x80000000u | length | (uint32_t{kExtraBits[slot]} << 8) | (header << 16) | (slot << 24);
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
    // Entry layout: bits 0-7 the bits to consume (the code length); bits
    // 8-15 the literal byte, or a match's extra bits; bits 16-23 the match
    // length minus 2 as far as known (the length header); bits 24-29 the
    // position slot; bit 30 a code longer than kBits; bit 31 a match.
    static constexpr uint32_t kMatch = 0x80000000u;
    static constexpr uint32_t kLongCode = 0x40000000u;
    // The run table (below) also has: bits 16-23 a second literal, with
    // kTwoLiterals; and kFooterPending (bit 30 of a match) for a length
    // header of 7 whose footer is still to be read.
    static constexpr uint32_t kTwoLiterals = 1u << 24;
    static constexpr uint32_t kFooterPending = 0x40000000u;

    static uint32_t Entry(uint32_t symbol, uint32_t length) {
        return WideMainEntry(symbol, length);
    }
    static uint32_t CodeLength(uint32_t entry) { return entry & 0xFF; }
    static uint32_t Literal(uint32_t entry) { return (entry >> 8) & 0xFF; }
    static uint32_t ExtraBits(uint32_t entry) { return (entry >> 8) & 0xFF; }
    static uint32_t LengthHeader(uint32_t entry) { return (entry >> 16) & 0xFF; }
    static uint32_t Slot(uint32_t entry) { return (entry >> 24) & 63; }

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

    // The run table serves the fast loop: one lookup of the first kBits
    // bits resolves as much as they hold of what comes next, two literals
    // whose codes fit together, or a match with its length footer. Built
    // from the direct table and the length tree's, both of the current
    // block; without branches, as it is built for every block.
    template <typename LengthTable>
    void BuildRuns(const LengthTable& lengthTable) {
        constexpr uint32_t kFooterShift = LengthTable::kLengthShift;
        constexpr uint32_t kLengthTableBits = 10;
        constexpr uint32_t kHeaderField = 0xFFu << 16;
        for (uint32_t i = 0; i < (1u << kBits); ++i) {
            const uint32_t entry = wide_[i];
            const uint32_t length = CodeLength(entry);
            // The bits after this code, left-aligned, and how many of them are known.
            const uint32_t rest = (i << length) & ((1u << kBits) - 1);
            const uint32_t room = kBits - length;
            const uint32_t next = wide_[rest];
            const bool pair = !((entry | next) & (kMatch | kLongCode)) && CodeLength(next) <= room;
            const uint32_t twoLiterals =
                entry + CodeLength(next) + (Literal(next) << 16) + kTwoLiterals;
            const uint32_t footer = lengthTable.DirectEntry(rest >> (kBits - kLengthTableBits));
            const uint32_t footerLength = footer >> kFooterShift;  // 63 for a long code
            const uint32_t withFooter =
                entry + footerLength + ((footer & LengthTable::kSymbolMask) << 16);
            const bool headerSeven = (entry & (kMatch | kHeaderField)) == (kMatch | (7u << 16));
            const uint32_t match = footerLength <= room ? withFooter : entry | kFooterPending;
            runs_[i] = headerSeven ? match : pair ? twoLiterals : entry;
        }
    }

    // The run entry of a single symbol's widened entry.
    static uint32_t RunEntry(uint32_t entry) {
        const bool headerSeven = (entry & kMatch) && LengthHeader(entry) == 7;
        return headerSeven ? entry | kFooterPending : entry;
    }

    uint32_t RunEntryAt(uint64_t top) const { return runs_[top >> (64 - kBits)]; }

  private:
    HuffmanTable<kMaxMainSymbols, kBits> table_;
    uint32_t wide_[1u << kBits];
    uint32_t runs_[1u << kBits];
};

}  // namespace lzx
