#include "cabbuild/quantum_encoder.h"

#include <algorithm>
#include <bit>

namespace cabbuild::quantum_enc {

using quantum::kTables;
using quantum::Model;

namespace {

int IndexOf(const Model& m, unsigned symbol) {
#if defined(__SSE2__)
    // Eight entries a step: a literal model has 64 and is searched per byte.
    const __m128i want = _mm_set1_epi16(int16_t(symbol));
    for (int k = 0;; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.symbol + k));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, want));
        if (mask != 0) return k + std::countr_zero(unsigned(mask)) / 2;
    }
#else
    int i = 0;
    while (m.symbol[i] != symbol) ++i;
    return i;
#endif
}

template <size_t N>
unsigned SlotOf(const std::array<uint32_t, N>& base, uint32_t value) {
    unsigned lo = 0, hi = unsigned(N) - 1;
    while (lo < hi) {
        const unsigned mid = (lo + hi + 1) / 2;
        if (base[mid] <= value)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

unsigned LengthSlot(uint32_t value) {
    return SlotOf(kTables.lengthBase, value);
}

ItemEncoder::ItemEncoder(int windowBits) : windowBits_(windowBits) {
    Reset();
}

void ItemEncoder::Reset() {
    quantum::InitModels(models_, windowBits_);
    low_ = 0;
    high_ = 0xFFFF;
    pending_ = 0;
    shifts_ = 0;
    codeWords_.clear();
    codeCount_ = 0;
    raw_.clear();
}

void ItemEncoder::PutCodeBit(uint32_t bit) {
    AppendCodeBits(bit ? ~uint64_t(0) : 0, 1);
    // The pending bits are the opposite of the one that settles them.
    for (uint32_t n = pending_; n > 0;) {
        const uint32_t take = std::min<uint32_t>(n, 64);
        AppendCodeBits(bit ? 0 : ~uint64_t(0), take);
        n -= take;
    }
    pending_ = 0;
}

// Appends the low `count` (1 to 64) bits of `bits`, the first of them the
// most significant, to the packed code bits.
void ItemEncoder::AppendCodeBits(uint64_t bits, uint32_t count) {
    if (count < 64) bits &= (uint64_t(1) << count) - 1;
    const uint32_t used = codeCount_ & 63;
    if (used == 0) codeWords_.push_back(0);
    const uint32_t room = 64 - used;
    if (count <= room) {
        codeWords_.back() |= bits << (room - count);
    } else {
        codeWords_.back() |= bits >> (count - room);
        codeWords_.push_back(bits << (64 - (count - room)));
    }
    codeCount_ += count;
}

// The exact mirror of the decoder's symbol step: the same bounds, the same
// renormalization (its underflow case becomes a pending bit whose value is
// settled by the next bit that leaves the coder), the same model update.
void ItemEncoder::EncodeSymbol(Model& m, unsigned symbol) {
    const int i = IndexOf(m, symbol);
    const uint32_t total = m.cumFreq[0];
    const uint32_t range = high_ - low_ + 1;
    const uint32_t low = low_;
    high_ = (low + quantum::DivideByTotal(m.cumFreq[i] * range, total) - 1) & 0xFFFF;
    low_ = (low + quantum::DivideByTotal(m.cumFreq[i + 1] * range, total)) & 0xFFFF;
    // The leading bits that low and high share leave the coder at once
    // (the first of them settles the pending ones)...
    if (const auto same = uint32_t(std::countl_zero(uint16_t(low_ ^ high_))); same > 0) {
        PutCodeBit(low_ >> 15);
        if (same > 1) AppendCodeBits(low_ >> (16 - same), same - 1);
        low_ = (low_ << same) & 0xFFFF;
        high_ = ((high_ << same) | ((1u << same) - 1)) & 0xFFFF;
        shifts_ += same;
    }
    // ...then, while low is 01... and high 10..., the underflow case.
    while ((low_ & 0x4000) != 0 && (high_ & 0x4000) == 0) {
        ++pending_;
        low_ = (low_ & 0x3FFF) << 1;
        high_ = (((high_ | 0x4000) << 1) | 1) & 0xFFFF;
        ++shifts_;
    }
    quantum::UpdateModel(m, i);
}

void ItemEncoder::RawBits(uint32_t value, int count) {
    if (count > 0) raw_.push_back({shifts_ + 16, value, uint32_t(count)});
}

void ItemEncoder::Literal(uint8_t byte) {
    const unsigned model = byte >> 6;
    EncodeSymbol(models_.selector, model);
    EncodeSymbol(models_.literal[model], byte & 63u);
}

void ItemEncoder::Match(uint32_t length, uint32_t offset) {
    const uint32_t pos = offset - 1;
    const unsigned slot = PositionSlot(pos);
    if (length == 3) {
        EncodeSymbol(models_.selector, quantum::kSelectorMatch3);
        EncodeSymbol(models_.position4, slot);
    } else if (length == 4) {
        EncodeSymbol(models_.selector, quantum::kSelectorMatch4);
        EncodeSymbol(models_.position5, slot);
    } else {
        const uint32_t lv = length - quantum::kMinLongMatch;
        const unsigned lslot = LengthSlot(lv);
        EncodeSymbol(models_.selector, quantum::kSelectorMatchLong);
        EncodeSymbol(models_.length, lslot);
        RawBits(lv - kTables.lengthBase[lslot], kTables.lengthExtra[lslot]);
        EncodeSymbol(models_.position6, slot);
    }
    RawBits(pos - kTables.positionBase[slot], kTables.positionExtra[slot]);
}

std::vector<uint8_t> ItemEncoder::FinishBlock() {
    // The decoder's code register ends up holding 16 more bits. Any value
    // inside the final interval decodes every item; the pending underflow
    // bits sit right after its first bit.
    const uint32_t v = low_;
    PutCodeBit(v >> 15);
    AppendCodeBits(v, 15);

    std::vector<uint8_t> out;
    out.reserve(codeCount_ / 8 + raw_.size() * 3 + 8);
    // A 64-bit accumulator whose low `n` bits wait to be written.
    uint64_t acc = 0;
    uint32_t n = 0;
    auto put = [&](uint64_t bits, uint32_t count) {  // count <= 32
        acc = (acc << count) | (bits & ((uint64_t(1) << count) - 1));
        for (n += count; n >= 8; n -= 8) out.push_back(uint8_t(acc >> (n - 8)));
    };
    // Code bits [from, to) in pieces of up to 32.
    auto putCode = [&](uint32_t from, uint32_t to) {
        while (from < to) {
            const uint32_t take = std::min<uint32_t>(32, to - from);
            const uint32_t word = from >> 6, bit = from & 63;
            uint64_t chunk = codeWords_[word] << bit;
            if (bit + take > 64) chunk |= codeWords_[word + 1] >> (64 - bit);
            put(chunk >> (64 - take), take);
            from += take;
        }
    };
    uint32_t next = 0;
    for (const RawItem& r : raw_) {
        putCode(next, r.codePos);
        next = r.codePos;
        put(r.value, r.count);
    }
    putCode(next, codeCount_);
    if (n > 0) out.push_back(uint8_t(acc << (8 - n)));

    low_ = 0;
    high_ = 0xFFFF;
    pending_ = 0;
    shifts_ = 0;
    codeWords_.clear();
    codeCount_ = 0;
    raw_.clear();
    return out;
}

}  // namespace cabbuild::quantum_enc
