// Decoding one data block: the bit reader, the 16-bit arithmetic decoder and
// the item loop, with the in-memory window; the spill window plugs its own
// put-literal and copy-match in through the same loop.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "decoders/quantum_coder.h"
#include "decoders/quantum_state.h"

namespace quantum {

namespace {

// Bits most significant first. The coder's 16-bit offset (code - low) rides
// in the top 16 bits of the buffer with the stream's next bits below it, so
// that taking n bits into the offset is one shift. A bit wanted past the
// block's end reads as 0 and marks the block as exhausted, which fails the
// call.
class BitReader {
  public:
    BitReader(const uint8_t* in, uint32_t count) : in_(in), end_(in + count) {}

    // The offset starts as the first 16 bits (low is 0).
    void Start() {
        Need(16);
        offset_ = uint32_t(buf_ >> 48);
    }
    // The offset is also kept apart: raw bits taken from below it rewrite
    // the buffer but not the offset, and the next symbol need not wait for
    // that.
    uint32_t Offset() const { return offset_; }
    void SetOffset(uint32_t v) {
        buf_ = (buf_ & kStream) | (uint64_t(v) << 48);
        offset_ = v;
    }
    void SubtractFromOffset(uint32_t v) { buf_ -= uint64_t(v) << 48; }

    // Shifts n stream bits into the offset (n = 0..16).
    void Shift(int n) {
        Need(16 + n);
        buf_ <<= n;
        fill_ -= n;
        offset_ = uint32_t(buf_ >> 48);
    }

    // Takes k raw bits from below the offset (k = 0..32).
    uint32_t Raw(int k) {
        Need(16 + k);
        const uint32_t v = uint32_t(((buf_ << 16) >> 32) >> (32 - k));
        buf_ = (buf_ & ~kStream) | ((buf_ << k) & kStream);
        fill_ -= k;
        return v;
    }

    // Shifts n bits into the offset and returns them (n = 0..16).
    uint32_t ShiftOut(int n) {
        Need(16 + n);
        const uint32_t v = uint32_t(((buf_ << 16) >> 32) >> (32 - n));
        buf_ <<= n;
        fill_ -= n;
        return v;
    }

    bool Exhausted() const { return fill_ >= kExhausted / 2; }

    // Tops the buffer up to at least 56 bits while 8 input bytes remain.
    // Done before every symbol, whatever the count: a refill only when bits
    // run short would be a branch the data decides, and mispredicted often.
    void TopUp() {
        if (end_ - in_ >= 8) FastRefill();
    }

  private:
    static constexpr uint64_t kStream = 0x0000FFFFFFFFFFFF;

    // Marks the reader as exhausted inside the fill count, so that the item
    // loop keeps no separate flag: once set, the count stays far above any
    // number of bits wanted (a block takes fewer than 2^24 bits), so no
    // further refill is tried and every further bit reads as 0.
    static constexpr int kExhausted = 1 << 30;

    // At least `bits` valid bits from the top, or exhausted with zeros.
    void Need(int bits) {
        if (fill_ < bits) {
            Refill();
            if (fill_ < bits) fill_ = kExhausted;  // the buffer below the real bits is zero
        }
    }

    // Valid at any fill: the next input byte always follows the valid bits,
    // and bytes loaded below them are loaded again, unchanged, later.
    void FastRefill() {
        uint64_t w;
        std::memcpy(&w, in_, 8);  // one load: the bytes in stream order from the top
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        buf_ |= w >> fill_;
        in_ += (63 - fill_) >> 3;
        fill_ |= 56;
    }

    void Refill() {
        if (end_ - in_ >= 8) {
            FastRefill();
            return;
        }
        while (fill_ <= 56 && in_ < end_) {
            buf_ |= uint64_t(*in_++) << (56 - fill_);
            fill_ += 8;
        }
    }

    const uint8_t* in_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    uint32_t offset_ = 0;  // buf_'s top 16 bits
    int fill_ = 0;         // valid bits from the top, the offset's 16 included (or kExhausted)
};

// Lane groups of 8 that cover every entry of a model kind at its largest:
// the lanes past a model's terminator hold 0, which no frequency value is
// below, so scanning them changes nothing.
inline constexpr int kSelectorGroups = 1;   // 7 entries
inline constexpr int kLiteralGroups = 8;    // 64
inline constexpr int kLengthGroups = 4;     // 27
inline constexpr int kPosition4Groups = 3;  // up to 24
inline constexpr int kPosition5Groups = 5;  // up to 36
inline constexpr int kPosition6Groups = 6;  // up to 42
static_assert(kLiteralGroups * 8 + 1 <= kModelLanes && kPosition6Groups * 8 >= 2 * kMaxWindowBits);

#if defined(__SSE2__)
// The index of the highest set bit of a nonzero mask, as a full-width
// index: from the compiler's own count it takes a sign extension too.
[[gnu::always_inline]] inline size_t HighestBit(uint64_t mask) {
    size_t index;
    asm("bsr %1, %0" : "=r"(index) : "rm"(mask) : "cc");
    return index;
}

// Cumulative frequencies fall strictly up to the terminator, so the entries
// above frequency value f are exactly entries 1..i of the entry i whose
// interval holds f; with entry 0 (always stepped) they are also the entries
// the +8 step applies to. A value of 0x8000 and up (a sign-extended one)
// selects entry 0, as clamping it to 0x7FFF does: no frequency reaches that.
struct Probe {
    __m128i value;
};

inline Probe MakeProbe(uint32_t f) {
    return {_mm_set1_epi16(int16_t(f < 0x7FFF ? f : 0x7FFF))};
}

// For a frequency value known to be below the model's total.
inline Probe MakeProbeBelowTotal(uint32_t f) {
    return {_mm_set1_epi16(int16_t(f))};
}

// Lanes of group g holding an entry above the probe, entry 0 included.
[[gnu::always_inline]] inline __m128i Above(const Model& m, int g, Probe p) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(m.cumFreq + 8 * g));
    const __m128i above = _mm_cmpgt_epi16(v, p.value);
    return g == 0 ? _mm_or_si128(above, _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0)) : above;
}

// The entry whose interval holds the probed value: the last lane above it.
// Its lanes form a prefix, so the highest set bit of their mask is i.
template <int kGroups>
[[gnu::always_inline]] inline size_t FindEntry(const Model& m, Probe p) {
    uint64_t mask = 0;
    for (int g = 0; g < kGroups; g += 2) {
        const __m128i hi = g + 1 < kGroups ? Above(m, g + 1, p) : _mm_setzero_si128();
        const auto bits = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(Above(m, g, p), hi)));
        mask |= uint64_t(bits) << (8 * g);
    }
    return HighestBit(mask);
}

// The +8 step of entries 0..i, as rows of lane increments: adding row i
// group by group costs no comparison per lane.
struct StepRows {
    alignas(16) uint16_t lane[kMaxModelEntries][kMaxModelEntries];
};

constexpr StepRows MakeStepRows() {
    StepRows r{};
    for (int i = 0; i < kMaxModelEntries; ++i)
        for (int k = 0; k <= i; ++k) r.lane[i][k] = uint16_t(kFrequencyStep);
    return r;
}

inline constexpr StepRows kStepRows = MakeStepRows();

template <int kGroups>
[[gnu::always_inline]] inline void Step(Model& m, size_t i) {
    static_assert(8 * kGroups <= kMaxModelEntries);
    const uint16_t* row = kStepRows.lane[i];
    for (int g = 0; g < kGroups; ++g) {
        auto* at = reinterpret_cast<__m128i*>(m.cumFreq + 8 * g);
        const __m128i add = _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8 * g));
        _mm_store_si128(at, _mm_add_epi16(_mm_load_si128(at), add));
    }
}
#else
struct Probe {
    uint32_t value;
};

inline Probe MakeProbe(uint32_t f) {
    return {f};
}

inline Probe MakeProbeBelowTotal(uint32_t f) {
    return {f};
}

template <int kGroups>
inline size_t FindEntry(const Model& m, Probe p) {
    return quantum::FindEntry(m, p.value);
}

template <int kGroups>
inline void Step(Model& m, size_t i) {
    for (size_t k = 0; k <= i; ++k) m.cumFreq[k] = uint16_t(m.cumFreq[k] + kFrequencyStep);
}
#endif

// Hides a value from the optimiser's view, so that a few independent scalar
// steps stay scalar: packed into vectors, 64-bit products cost far more.
template <typename T>
[[gnu::always_inline]] inline void KeepScalar(T& v) {
    asm("" : "+r"(v));
}

// The same for a value that may as well wait in memory.
template <typename T>
[[gnu::always_inline]] inline void KeepScalarAnywhere(T& v) {
    asm("" : "+rm"(v));
}

// A model is rebuilt once its total passes the threshold. The item loop
// does that at the end of each item, for the models the item used: each
// model serves at most one symbol of an item and nothing in between depends
// on it, and there, unlike inside a symbol, no temporaries are live across
// the rebuild for the compiler to keep on the stack.
inline void RebuildIfDue(Model& m) {
    if (m.cumFreq[0] > kRebuildThreshold) [[unlikely]]
        RebuildModel(m);
}

// A symbol of a stream whose code lies outside [low, high]. No stream gets
// there: the code starts inside [0, 0xFFFF], the chosen symbol's interval
// holds it, and renormalising keeps it inside. Should that reasoning ever
// fail, every step here is exactly the 16-bit coder's, with the code
// wrapping as it does, so the result stays what it always was.
// The coder and the bit reader travel by value, in and out: a reference
// would let their addresses escape, and the hot loop would then keep them
// in memory instead of registers.
struct OutsideResult {
    unsigned symbol;
    Coder coder;
    BitReader bits;
};

template <int kGroups>
[[gnu::always_inline]] inline OutsideResult DecodeSymbolOutside(Model& m, Coder c, BitReader bits) {
    const uint32_t total = m.cumFreq[0];
    const uint32_t range = c.range;
    const uint32_t code = (c.low + bits.Offset()) & 0xFFFF;
    const uint32_t q = ((code - c.low + 1) * total - 1) / range;
    // The frequency value is q's low half read as signed; a "negative" one
    // compares above every frequency and so selects entry 0.
    const size_t i = FindEntry<kGroups>(m, MakeProbe(q & 0xFFFF));
    const unsigned symbol = m.symbol[i];
    const uint32_t upper = m.cumFreq[i];
    const uint32_t lower = m.cumFreq[i + 1];
    Step<kGroups>(m, i);
    const uint32_t low = (c.low + DivideByTotal(lower * range, total)) & 0xFFFF;
    const uint32_t high = (c.low + DivideByTotal(upper * range, total) - 1) & 0xFFFF;
    bool straddled;
    const int n = RenormShift(low, high, straddled);
    // Every straddle step flips bit 14 of the code; only the last flip
    // stays inside the 16 bits, landing on bit 15.
    const uint32_t flip = uint32_t(straddled) << 15;
    const uint32_t newLow = (low << n) & (0xFFFF ^ flip);
    const uint32_t newHigh = ((high << n) | ((1u << n) - 1) | flip) & 0xFFFF;
    const uint32_t newCode = (((code << n) | bits.ShiftOut(n)) & 0xFFFF) ^ flip;
    c.low = newLow;
    c.SetRange(newHigh - newLow + 1, 0);
    bits.SetOffset((newCode - newLow) & 0xFFFF);
    return {symbol, c, bits};
}

// kWide: the symbol is decoded inside the wide build (below), which may use
// its instructions.
template <int kGroups, bool kWide>
[[gnu::always_inline]] inline unsigned DecodeSymbol(Model& m, Coder& c, BitReader& bits) {
    // The offset first: the refill only adds bits below it, and reading it
    // before keeps the refill off the path from one symbol to the next.
    const uint32_t offset = bits.Offset();
    // A literal follows the selector, which left at least 24 bits below the
    // offset after the top-up before it: enough for the literal's shift.
    if (kGroups != kLiteralGroups) bits.TopUp();
    const uint32_t range = c.range;
    if (offset >= range) [[unlikely]] {
        const OutsideResult r = DecodeSymbolOutside<kGroups>(m, c, bits);
        c = r.coder;
        bits = r.bits;
        return r.symbol;
    }
    // From here on the code lies inside [low, high], as in any stream an
    // encoder wrote; so does it after the symbol, and the arithmetic needs
    // no 16-bit wrapping.
    const uint32_t total = m.cumFreq[0];
    // Worked out ahead of the bounds, and kept apart from them: folded back
    // into the sums, they would put steps back on the path.
    uint32_t notBase = ~c.low, baseMinus1 = c.low - 1, totalMinus1 = total - 1;
    KeepScalar(notBase);
    KeepScalar(baseMinus1);
    KeepScalar(totalMinus1);
    // cumFreq[k] × range / total as in DivideByTotal, with range's share of
    // the product formed while the offset is still being worked out.
    const uint64_t scale = uint64_t(range) * kReciprocals.value[total];
    size_t i;
    uint32_t lowerBound, upperBound;
    if (kGroups == kSelectorGroups) {
        // The selector model (decoded for every item) is searched without
        // the frequency value: with B(k) = cumFreq[k] × range / total,
        // cumFreq[k] is above the value exactly when B(k) is above the
        // offset, and B(i + 1), B(i) are the bounds the symbol leaves. All
        // eight are worked out from the range alone, beside the offset.
        // The products start from the last symbol's width (cumFreq[k] ×
        // width × 2^44 / total stays below 2^60 / 2^shift); only a shift by
        // 44 - shift waits for the last renormalisation's count.
        const uint64_t widthScale = uint64_t(c.width) * kReciprocals.value[total];
        const int down = 44 - c.shift;
        uint32_t bound[8];
        for (int k = 0; k < 8; ++k) {
            bound[k] = uint32_t((m.cumFreq[k] * widthScale) >> down);
            KeepScalarAnywhere(bound[k]);
        }
        // Counted as a tree: left to itself, the compiler adds the seven
        // comparisons one after another.
        uint32_t pair[4];
        for (int k = 0; k < 3; ++k) {
            pair[k] = uint32_t(bound[2 * k + 1] > offset) + uint32_t(bound[2 * k + 2] > offset);
            KeepScalar(pair[k]);
        }
        pair[3] = uint32_t(bound[7] > offset);
        i = size_t((pair[0] + pair[1]) + (pair[2] + pair[3]));
        upperBound = bound[i];
        lowerBound = bound[i + 1];
        Step<kGroups>(m, i);
    } else {
        i = FindEntry<kGroups>(m,
                               MakeProbeBelowTotal(c.FrequencyValue(offset, total, totalMinus1)));
        // Full-width loads: widened after the load, each would cost a step.
        const uint64_t upper = m.cumFreq[i];
        const uint64_t lower = m.cumFreq[i + 1];
        Step<kGroups>(m, i);
        lowerBound = uint32_t((lower * scale) >> 44);
        upperBound = uint32_t((upper * scale) >> 44);
    }
    // The symbol as the encoder saw it: before any rebuild reorders entries.
    const unsigned symbol = m.symbol[i];
    const uint32_t low = c.low + lowerBound;
    const int n = kWide ? RenormShiftFromByCount(notBase, baseMinus1, lowerBound, upperBound)
                        : RenormShiftFrom(notBase, baseMinus1, lowerBound, upperBound);
    // Renormalising doubles the width of the interval and the offset in it
    // n times; straddle steps remove bit 14 (subtract 0x4000) from low,
    // high and code alike, and afterwards low is below 0x8000 whichever
    // way it got there.
    c.low = (low << n) & 0x7FFF;
    c.SetRange(upperBound - lowerBound, n);
    bits.SubtractFromOffset(lowerBound);
    bits.Shift(n);
    return symbol;
}

// Copies a match of `length` bytes in whole 8-byte words to the window and
// to the output, for a source at least 8 bytes before the destination (so
// every word read holds only final bytes) or anywhere after it, and with
// room for whole words past the end in the window and in the output. The
// last word keeps the bytes past the match as they were: nothing beyond the
// match changes, and no match length costs a byte loop.
inline void CopyInWords(uint8_t* to, const uint8_t* from, uint8_t* out, uint32_t length) {
    uint32_t k = 0;
    uint64_t v;
    for (; k + 8 < length; k += 8) {
        std::memcpy(&v, from + k, 8);
        std::memcpy(to + k, &v, 8);
        std::memcpy(out + k, &v, 8);
    }
    const uint64_t take = ~uint64_t(0) >> (64 - 8 * (length - k));  // 1..8 low (first) bytes
    uint64_t was;
    std::memcpy(&v, from + k, 8);
    std::memcpy(&was, to + k, 8);
    was = (v & take) | (was & ~take);
    std::memcpy(to + k, &was, 8);
    std::memcpy(&was, out + k, 8);
    was = (v & take) | (was & ~take);
    std::memcpy(out + k, &was, 8);
}

// The in-memory window and the call's output, held in locals for the
// whole block: byte stores may alias anything, so state reached through
// the handle would be reloaded after every byte written.
class MemorySink {
  public:
    MemorySink(QuantumDecoder& d, CallOutput& o)
        : d_(d),
          o_(o),
          window_(d.window),
          mask_(d.windowMask),
          total_(d.total),
          out_(o.out),
          end_(o.out + o.remaining) {}
    ~MemorySink() {
        d_.writePos = total_ & mask_;
        d_.total = total_;
        o_.out = out_;
        o_.remaining = uint32_t(end_ - out_);
        o_.overflow = o_.overflow || overflow_;
    }
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    // Few fields, all derived from each other where they can be: the item
    // loop keeps the coder's state in registers only if this leaves room.
    uint32_t Remaining() const { return uint32_t(end_ - out_); }
    bool Failed() const { return overflow_; }

    void Literal(uint8_t b) {
        window_[total_ & mask_] = b;
        ++total_;
        *out_++ = b;
    }

    void Match(uint32_t length, uint32_t offset) {
        const auto remaining = uint32_t(end_ - out_);
        if (remaining < length) {
            overflow_ = true;
            end_ = out_;
            return;
        }
        const uint32_t size = mask_ + 1;
        uint32_t src = (total_ - offset) & mask_;
        uint32_t dst = total_ & mask_;
        total_ += length;
        uint8_t* w = window_;
        if (src + length <= size && dst + length <= size) {
            // No wrap. Copying forward keeps the overlapping-run semantics;
            // 8 bytes at a time may do so while the source starts 8 or more
            // bytes before the destination (or anywhere after it).
            uint8_t* to = w + dst;
            const uint8_t* from = w + src;
            const uint32_t words = (length + 7) & ~7u;
            if (std::endian::native == std::endian::little && length > 8 && dst - src >= 8 &&
                src + words <= size && dst + words <= size && words <= remaining) {
                CopyInWords(to, from, out_, length);
                out_ += length;
                return;
            }
            uint32_t k = 0;
            if (dst - src >= 8) {
                for (; k + 8 <= length; k += 8) {
                    uint64_t v;
                    std::memcpy(&v, from + k, 8);
                    std::memcpy(to + k, &v, 8);
                    std::memcpy(out_ + k, &v, 8);
                }
            }
            for (; k < length; ++k) {
                const uint8_t b = from[k];
                to[k] = b;
                out_[k] = b;
            }
            out_ += length;
            return;
        }
        for (uint32_t k = 0; k < length; ++k) {
            const uint8_t b = w[src];
            w[dst] = b;
            *out_++ = b;
            src = (src + 1) & mask_;
            dst = (dst + 1) & mask_;
        }
    }

  private:
    QuantumDecoder& d_;
    CallOutput& o_;
    uint8_t* const window_;
    const uint32_t mask_;
    uint32_t total_;
    uint8_t* out_;
    uint8_t* end_;  // of the bytes wanted; moved back to out_ by an overflow
    bool overflow_ = false;
};

// Decodes straight into the window, for a call whose output fits in it,
// and copies the call's bytes out at the end: one store per byte instead of
// two, and four fields for the item loop to keep instead of six, which
// leaves it the registers for the coder's state.
class WindowSink {
  public:
    WindowSink(QuantumDecoder& d, CallOutput& o)
        : d_(d),
          o_(o),
          window_(d.window),
          mask_(d.windowMask),
          total_(d.total),
          stop_(d.total + o.remaining) {}
    ~WindowSink() {
        // Also after a failure: the bytes produced up to it are output.
        const uint32_t first = d_.total;
        const uint32_t produced = total_ - first;
        const uint32_t from = first & mask_;
        const uint32_t head = std::min(produced, mask_ + 1 - from);
        if (produced != 0) {  // a call wanting nothing may pass no buffer
            std::memcpy(o_.out, window_ + from, head);
            std::memcpy(o_.out + head, window_, produced - head);
        }
        o_.out += produced;
        o_.remaining -= produced;
        o_.overflow = o_.overflow || overflow_;
        d_.writePos = total_ & mask_;
        d_.total = total_;
    }
    WindowSink(const WindowSink&) = delete;
    WindowSink& operator=(const WindowSink&) = delete;

    static bool Fits(const QuantumDecoder& d, const CallOutput& o) {
        return o.remaining <= d.windowSize;
    }

    uint32_t Remaining() const { return stop_ - total_; }
    bool Failed() const { return overflow_; }

    void Literal(uint8_t b) {
        window_[total_ & mask_] = b;
        ++total_;
    }

    void Match(uint32_t length, uint32_t offset) {
        if (stop_ - total_ < length) {
            overflow_ = true;
            stop_ = total_;
            return;
        }
        uint32_t src = (total_ - offset) & mask_;
        uint32_t dst = total_ & mask_;
        total_ += length;
        uint8_t* w = window_;
        // Long matches clear of the window's end, with the source 8 or more
        // bytes before the destination or after it: whole words forward, the
        // last one ending exactly at the match's end. Behind the destination,
        // that last word rewrites a few bytes with the values they just got;
        // ahead of it (a match reaching back nearly a whole window), a source
        // fewer than 8 bytes ahead would have its last bytes overwritten by
        // then, so such a match goes byte by byte. No word reaches past the
        // match: a read-modify-write there would load bytes stored moments
        // before at another offset, which the processor cannot forward from
        // its store queue, and wait for them.
        if (std::endian::native == std::endian::little && length >= 8 && dst - src >= 8 &&
            src - dst >= 8 && src + length <= mask_ + 1 && dst + length <= mask_ + 1) {
            uint8_t* to = w + dst;
            const uint8_t* from = w + src;
            uint64_t v;
            for (uint32_t k = 0; k + 8 < length; k += 8) {
                std::memcpy(&v, from + k, 8);
                std::memcpy(to + k, &v, 8);
            }
            std::memcpy(&v, from + length - 8, 8);
            std::memcpy(to + length - 8, &v, 8);
            return;
        }
        // Short ones (lengths 3 and 4 come in as constants and unroll) and
        // overlapping runs byte by byte, which the store queue forwards.
        for (uint32_t k = 0; k < length; ++k) {
            w[dst] = w[src];
            src = (src + 1) & mask_;
            dst = (dst + 1) & mask_;
        }
    }

  private:
    QuantumDecoder& d_;
    CallOutput& o_;
    uint8_t* const window_;
    const uint32_t mask_;
    uint32_t total_;
    uint32_t stop_;  // the total at which the call's output is complete
    bool overflow_ = false;
};

// The spill window keeps its state in the handle.
class SpillSink {
  public:
    SpillSink(QuantumDecoder& d, CallOutput& o) : d_(d), o_(o) {}
    uint32_t Remaining() const { return o_.remaining; }
    bool Failed() const { return o_.overflow || d_.spillError; }
    void Literal(uint8_t b) { SpillPutLiteral(d_, o_, b); }
    void Match(uint32_t length, uint32_t offset) { SpillCopyMatch(d_, o_, length, offset); }

  private:
    QuantumDecoder& d_;
    CallOutput& o_;
};

// The bit reader is a local of this function: its address never escapes,
// so its fields can live in registers.
template <bool kWide, typename Sink>
[[gnu::always_inline]] inline bool DecodeItems(ModelSet& m, const uint8_t* input, uint32_t count,
                                               Sink& out) {
    BitReader bits(input, count);
    bits.Start();
    Coder c{};
    c.SetRange(0x10000, 0);
    while (out.Remaining() != 0 && !bits.Exhausted()) {
        const unsigned selector = DecodeSymbol<kSelectorGroups, kWide>(m.selector, c, bits);
        if (selector < 4) {
            Model& literal = m.literal[selector];
            const unsigned b =
                DecodeSymbol<kLiteralGroups, kWide>(literal, c, bits) + 64 * selector;
            out.Literal(uint8_t(b));
            RebuildIfDue(m.selector);
            RebuildIfDue(literal);
            continue;
        }
        // Each kind of match copies at its own call, so that the fixed
        // lengths of the short ones are constants there.
        const auto matchOffset = [&bits](unsigned slot) {
            return kTables.positionBase[slot] + bits.Raw(kTables.positionExtra[slot]) + 1;
        };
        if (selector == kSelectorMatch3) {
            const unsigned slot = DecodeSymbol<kPosition4Groups, kWide>(m.position4, c, bits);
            out.Match(3, matchOffset(slot));
            RebuildIfDue(m.position4);
        } else if (selector == kSelectorMatch4) {
            const unsigned slot = DecodeSymbol<kPosition5Groups, kWide>(m.position5, c, bits);
            out.Match(4, matchOffset(slot));
            RebuildIfDue(m.position5);
        } else {
            const unsigned lslot = DecodeSymbol<kLengthGroups, kWide>(m.length, c, bits);
            const uint32_t length =
                (kTables.lengthBase[lslot] + bits.Raw(kTables.lengthExtra[lslot]) + kMinLongMatch) &
                0xFFFF;
            const unsigned slot = DecodeSymbol<kPosition6Groups, kWide>(m.position6, c, bits);
            out.Match(length, matchOffset(slot));
            RebuildIfDue(m.length);
            RebuildIfDue(m.position6);
        }
        RebuildIfDue(m.selector);
    }
    return !bits.Exhausted() && !out.Failed();
}

// Decoding with the window in memory, built twice below.
template <bool kWide>
[[gnu::always_inline]] inline bool DecodeInMemory(QuantumDecoder& d, const uint8_t* input,
                                                  uint32_t count, CallOutput& o) {
    if (WindowSink::Fits(d, o)) {
        WindowSink sink(d, o);
        return DecodeItems<kWide>(d.models, input, count, sink);
    }
    MemorySink sink(d, o);
    return DecodeItems<kWide>(d.models, input, count, sink);
}

[[gnu::noinline]] bool DecodeInMemoryBaseline(QuantumDecoder& d, const uint8_t* input,
                                              uint32_t count, CallOutput& o) {
    return DecodeInMemory<false>(d, input, count, o);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUANTUM_WIDE_LOOP 1
// The same loop for processors with AVX2, BMI1/2, LZCNT and MOVBE (almost
// every x86-64 processor since 2013): three-operand vector instructions,
// shifts by a count in any register and a leading-zero count without a
// correction step shorten the path from one symbol to the next (about 5 %
// on the corpus). Everything it calls is inlined into it; what is not
// stays built for the baseline, so no code of this set leaks elsewhere.
[[gnu::target("avx2,bmi,bmi2,lzcnt,movbe"), gnu::noinline]] bool DecodeInMemoryWide(
    QuantumDecoder& d, const uint8_t* input, uint32_t count, CallOutput& o) {
    return DecodeInMemory<true>(d, input, count, o);
}

bool ProcessorHasWideSet() {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2"))
        return false;
    unsigned a = 0, b = 0, c = 0, x = 0;
    if (__get_cpuid(1, &a, &b, &c, &x) == 0 || (c & bit_MOVBE) == 0) return false;
    return __get_cpuid(0x80000001, &a, &b, &c, &x) != 0 && (c & bit_LZCNT) != 0;
}
#endif

std::atomic<bool> baselineForTesting{false};

}  // namespace

void UseBaselineLoopForTesting(bool baseline) {
    baselineForTesting.store(baseline, std::memory_order_relaxed);
}

bool DecodeBlock(QuantumDecoder& d, const uint8_t* input, uint32_t count, CallOutput& o) {
    // A spill failure stands until the next reset; the write page may be
    // left full, so nothing more may be decoded into it.
    if (d.spillError) return false;
    if (d.spillMode) {
        SpillSink sink(d, o);
        return DecodeItems<false>(d.models, input, count, sink);
    }
#if defined(QUANTUM_WIDE_LOOP)
    static const bool wide = ProcessorHasWideSet();
    if (wide && !baselineForTesting.load(std::memory_order_relaxed))
        return DecodeInMemoryWide(d, input, count, o);
#endif
    return DecodeInMemoryBaseline(d, input, count, o);
}

}  // namespace quantum
