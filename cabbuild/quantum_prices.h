// What each item would cost, in 1/16 bit, at a snapshot of the Quantum models.
// The parser prices a stretch of input against one snapshot and takes a new
// one once those items are coded, so the prices follow the adaptive models.
#pragma once

#include <array>
#include <cstdint>

#include "cabbuild/quantum_encoder.h"
#include "decoders/quantum_model.h"

namespace cabbuild::quantum_enc {

class Prices {
  public:
    void Snapshot(const quantum::ModelSet& models);

    uint32_t Literal(uint8_t byte) const { return literal_[byte]; }
    // Price of a match of `length` (3..259) at an offset whose position slot
    // prices are given (see MatchOffset), or kInvalid.
    struct OffsetPrices {
        uint32_t short3;  // kInvalid when out of reach
        uint32_t short4;
        uint32_t long_;
    };
    // Inline (below): it runs for every match candidate.
    OffsetPrices MatchOffset(uint32_t offset) const;
    uint32_t Match(uint32_t length, const OffsetPrices& o) const {
        if (length == 3) return o.short3;
        if (length == 4) return o.short4;
        return o.long_ + length_[length];
    }
    // The length's share of a match of 5 or more.
    uint32_t LongLength(uint32_t length) const { return length_[length]; }

    static constexpr uint32_t kInvalid = 1u << 30;

  private:
    std::array<uint32_t, 256> literal_{};
    std::array<uint32_t, quantum::kMaxMatch + 1> length_{};  // selector, slot and extra bits
    std::array<uint32_t, quantum::kPositionSlots> position4_{}, position5_{}, position6_{};
    uint32_t selector4_ = 0, selector5_ = 0;
    uint32_t windowSize_ = 0;
};

inline Prices::OffsetPrices Prices::MatchOffset(uint32_t offset) const {
    const unsigned slot = PositionSlot(offset - 1);
    const uint32_t extra = 16u * quantum::kTables.positionExtra[slot];
    OffsetPrices o{kInvalid, kInvalid, kInvalid};
    if (offset == 0 || offset > windowSize_) return o;
    if (offset <= quantum::kMatch3MaxOffset) o.short3 = selector4_ + position4_[slot] + extra;
    if (offset <= quantum::kMatch4MaxOffset) o.short4 = selector5_ + position5_[slot] + extra;
    o.long_ = position6_[slot] + extra;
    return o;
}

}  // namespace cabbuild::quantum_enc
