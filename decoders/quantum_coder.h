// The arithmetic of the Quantum decoder's 16-bit coder that the symbol loop
// relies on: the renormalising shift and the frequency value without a
// division on the path from one symbol to the next.
#pragma once

#include <bit>
#include <cstdint>

namespace quantum {

// The shift that renormalises [low, high]: first all leading bits on which
// low and high agree (all 16 when they are equal), then, while they straddle
// the middle closely (low 01..., high 10...), the second bit as well.
inline int RenormShift(uint32_t low, uint32_t high, bool& straddled) {
    const int agree = __builtin_clz(((low ^ high) << 16) | 0x8000);
    const int straddle = __builtin_clz(~(((low & ~high) << agree) << 17));
    straddled = straddle != 0;
    return agree + straddle;
}

// The same shift for low <= high, in one count: reading from the top, the
// shifted bits are those where low and high agree, then the first
// difference (low 0, high 1) for as long as the bit below it is a straddle
// bit (low 1, high 0), then each straddle bit for as long as the next one
// is one too. So a bit position counts when low and high agree there or the
// position below holds a straddle bit; the shift is the leading run of such
// positions. (Checked against the stepwise rule for every pair of 16-bit
// values.)
inline int RenormShift(uint32_t low, uint32_t high) {
    const uint32_t stops = (low ^ high) & ~((low & ~high) << 1);
    // 0xFFFF rather than 0x8000 below: the compiler would set that bit
    // through a partial register, which costs a merge before the count.
    return __builtin_clz((stops << 16) | 0xFFFF);
}

// The same count for low = base + lower and high = base + upper - 1, with
// each operand one step from the bounds: ~low = ~base - lower, and the
// straddle test ~(low & ~high) = ~low | high. Given ~base and base - 1
// ready beforehand (notBase, baseMinus1), the count waits on the bounds for
// four steps before the bit scan instead of seven.
// The positions (bits 15..0) where the shift stops.
inline uint32_t RenormStops(uint32_t notBase, uint32_t baseMinus1, uint32_t lower, uint32_t upper) {
    const uint32_t low = ~notBase + lower;
    const uint32_t high = baseMinus1 + upper;
    const uint32_t notLow = notBase - lower;
    return (low ^ high) & (((notLow | high) << 1) | 1);
}

inline int RenormShiftFrom(uint32_t notBase, uint32_t baseMinus1, uint32_t lower, uint32_t upper) {
    return __builtin_clz((RenormStops(notBase, baseMinus1, lower, upper) << 16) | 0xFFFF);
}

// The same, where the processor counts leading zeros of 0 as 32 (LZCNT): one
// step after the count instead of two before it.
inline int RenormShiftFromByCount(uint32_t notBase, uint32_t baseMinus1, uint32_t lower,
                                  uint32_t upper) {
    return std::countl_zero(RenormStops(notBase, baseMinus1, lower, upper)) - 16;
}

// The interval [low, low + range - 1]; the offset lives in the bit reader.
// The range is the width the last symbol left, shifted left by the last
// renormalisation; its reciprocal is worked out from that width while the
// renormalisation runs, so that the next frequency value needs no division:
// with R = floor((2^50 - 1) / width) >> shift, plus 1, which is 2^50 / range
// when that is whole and its ceiling otherwise, (y × R) >> 50 is y / range
// exactly for y below 2^28 (the excess, below y / 2^50 <= 2^-22, never
// reaches the next multiple of 1/range >= 2^-16), and y below range × total
// keeps the product below 2^63.
struct Coder {
    uint32_t low;
    uint32_t range;
    uint32_t width;       // range = width << shift: products with the range can
    int shift;            // start from the width, before the shift is counted
    uint64_t reciprocal;  // of range, as above

    static constexpr int kReciprocalBits = 50;
    void SetRange(uint32_t w, int n) {
        range = w << n;
        width = w;
        shift = n;
        reciprocal = ((((uint64_t(1) << kReciprocalBits) - 1) / w) >> n) + 1;
    }
    // ((offset + 1) × total - 1) / range, for an offset below the range.
    // (total - 1 may come in worked out ahead, as one addition after the
    // product.)
    uint32_t FrequencyValue(uint32_t offset, uint32_t total) const {
        return FrequencyValue(offset, total, total - 1);
    }
    uint32_t FrequencyValue(uint32_t offset, uint32_t total, uint32_t totalMinus1) const {
        const uint64_t y = offset * total + totalMinus1;
        return uint32_t((y * reciprocal) >> kReciprocalBits);
    }
};

}  // namespace quantum
