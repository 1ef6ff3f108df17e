// Writes literals and matches as one deflate block with whichever code
// costs fewer bits: Huffman codes fitted to the block (dynamic) or the
// format's fixed code. Stored blocks are left to the caller, who holds the
// bytes: StoredBits tells what one would cost.
#pragma once

#include <cstdint>
#include <span>

#include "cabbuild/deflate_bit_writer.h"
#include "cabbuild/deflate_parse.h"

namespace cabbuild::deflate {

class BlockWriter {
  public:
    // Plans the block for these symbol counts (the end-of-block symbol is
    // added here); BlockBits then tells its size.
    void Plan(const Frequencies& freq);
    // Bits of the planned block, header included.
    uint64_t BlockBits() const { return dynamic_ ? dynamicBits_ : fixedBits_; }
    // Writes the planned block.
    void Write(std::span<const Item> items, bool final, BitWriter* out) const;

    // Bits of a stored block of `bytes` bytes when the writer stands
    // `pendingBits` past a byte boundary.
    static uint64_t StoredBits(size_t bytes, unsigned pendingBits) {
        return 3 + (8 - (pendingBits + 3) % 8) % 8 + 32 + 8 * uint64_t{bytes};
    }

  private:
    void PlanDynamicHeader();
    void WriteHeader(BitWriter* out) const;

    uint32_t litLenFreq_[kLitLenSymbols] = {};
    uint32_t distanceFreq_[kDistanceSymbols] = {};
    bool dynamic_ = true;
    uint64_t dynamicBits_ = 0, fixedBits_ = 0;
    // The codes in use.
    // The literal/length arrays hold all 288 symbols of the fixed code: its
    // two unused symbols still take their places among the 8-bit codes.
    uint8_t litLenLength_[kFixedLitLenSymbols] = {}, distanceLength_[kDistanceSymbols] = {};
    uint16_t litLenCode_[kFixedLitLenSymbols] = {}, distanceCode_[kDistanceSymbols] = {};
    // The dynamic header: counts of codes sent, the code-length code and the
    // run-length coded lengths (symbol in the low byte, repeat bits above).
    unsigned litLenCount_ = 0, distanceCount_ = 0, codeLengthCount_ = 0;
    uint8_t codeLengthLength_[kCodeLengthSymbols] = {};
    uint16_t codeLengthCode_[kCodeLengthSymbols] = {};
    uint16_t lengthRuns_[kLitLenSymbols + kDistanceSymbols] = {};
    unsigned lengthRunCount_ = 0;
};

}  // namespace cabbuild::deflate
