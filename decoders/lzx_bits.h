// The LZX bit reader: 16-bit little-endian words, most significant bit first.
//
// The reader keeps up to 64 bits in a left-aligned buffer and fetches up to
// four words at a time. Bytes past the block's data read as zeros; it never reads
// outside its input. The stream limits are those of a reader that fetches one
// word at a time, two words ahead, and stops at the data end + 4 bytes:
//   - a symbol may start only while the word-ahead reader's input position is
//     before the input end, i.e. fewer than 16 * Fmax bits are consumed;
//   - "overrun" is the state in which that reader wanted a word at or past
//     the input end, i.e. at least 16 * (Fmax + 1) bits are consumed;
// where Fmax is the number of words that reader may fetch after priming.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lzx {

class BitReader {
  public:
    // Starts reading the input at byte offset `at` (priming).
    void Prime(const uint8_t* data, uint32_t count, uint32_t at) {
        data_ = data;
        count_ = count;
        start_ = at;
        pos_ = at;
        buffer_ = 0;
        bits_ = 0;
        int64_t rest = int64_t{count} - at;
        uint64_t maxWords = rest > 0 ? static_cast<uint64_t>((rest + 1) / 2) : 0;
        symbolLimit_ = 8 * uint64_t{at} + 16 * maxWords;
        Refill();
    }

    // Guarantees at least 33 valid bits in the buffer.
    void Ensure() {
        if (bits_ <= 32) Refill();
    }
    uint32_t Peek16() const { return static_cast<uint32_t>(buffer_ >> 48); }
    void Consume(uint32_t n) {
        buffer_ <<= n;
        bits_ -= n;
    }
    // n from 0 to 17; needs Ensure() first.
    uint32_t Take(uint32_t n) {
        uint32_t v = static_cast<uint32_t>((buffer_ >> 32) >> (32 - n));
        Consume(n);
        return v;
    }
    uint32_t Read(uint32_t n) {
        Ensure();
        return Take(n);
    }

    // Bits consumed since priming, offset by 8 * the priming position.
    uint64_t Position() const { return 8 * uint64_t{pos_} - bits_; }
    // True while a symbol may still start.
    bool SymbolAllowed() const { return Position() < symbolLimit_; }
    bool Overrun() const { return Position() >= symbolLimit_ + 16; }
    uint64_t SymbolLimit() const { return symbolLimit_; }

    // The word-ahead reader's input position, as a byte offset: the priming
    // position + 4 + 2 per word fetched since, frozen once it reaches the end.
    uint64_t WordAheadPosition() const {
        uint64_t consumed = Position() - 8 * uint64_t{start_};
        uint64_t words = consumed / 16;
        uint64_t maxWords = (symbolLimit_ - 8 * uint64_t{start_}) / 16;
        if (words > maxWords) words = maxWords;
        return uint64_t{start_} + 4 + 2 * words;
    }

    // The next 64 bits of the stream, left-aligned (those past the held
    // count are stream bits too, or zeros).
    uint64_t Top() const { return buffer_; }

    // The fast decoding loop works on a Local copy of the reader. While at
    // least 8 input bytes are left past the position, no symbol limit or
    // overrun can be reached (both lie at or past the input's end), so that
    // loop checks neither.
    // The reader's state as plain values, for a loop that keeps them in
    // registers (a reader whose address is taken lives in memory).
    class Local;

  private:
    // Four little-endian 16-bit words, first word in the top bits.
    static uint64_t InStreamOrder(uint64_t littleEndian) {
        const uint64_t halves = (littleEndian << 32) | (littleEndian >> 32);
        return ((halves & 0x0000FFFF0000FFFFull) << 16) | ((halves >> 16) & 0x0000FFFF0000FFFFull);
    }

    // Adds as many whole words as fit (0 to 4) from 8 bytes of stream. Bits
    // of a word that only partly fits are ORed in too; the next refill ORs
    // the same bits into the same place.
    void Add(uint64_t stream) {
        if (bits_ < 64) buffer_ |= stream >> bits_;
        const uint32_t words = (64 - bits_) >> 4;
        bits_ += 16 * words;
        pos_ += 2 * words;
    }

    void Refill() {
        if (count_ >= 8 && pos_ <= count_ - 8) [[likely]] {
            uint64_t v;
            std::memcpy(&v, data_ + pos_, 8);
            Add(InStreamOrder(v));
            return;
        }
        uint8_t b[8];
        for (uint32_t i = 0; i < 8; ++i) b[i] = uint64_t{pos_} + i < count_ ? data_[pos_ + i] : 0;
        uint64_t v;
        std::memcpy(&v, b, 8);
        Add(InStreamOrder(v));
    }

    const uint8_t* data_ = nullptr;
    uint32_t count_ = 0;
    uint32_t start_ = 0;
    uint32_t pos_ = 0;  // next byte to fetch; may pass count_ (zeros)
    uint64_t buffer_ = 0;
    uint32_t bits_ = 0;
    uint64_t symbolLimit_ = 0;
};

// Copies the input with the two bytes of each 16-bit word swapped: the
// stream is then plain bytes, most significant bit first, which the fast
// loop reads with one byte-swapped 8-byte load per refill. Returns the
// number of bytes copied (an even number, at most `capacity`).
inline uint32_t SwapWordBytes(const uint8_t* input, uint32_t count, uint8_t* out,
                              uint32_t capacity) {
    const uint32_t n = (count < capacity ? count : capacity) & ~1u;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, input + i, 8);
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(out + i, &v, 8);
    }
    for (; i < n; i += 2) {
        out[i] = input[i + 1];
        out[i + 1] = input[i];
    }
    return n;
}

// A copy of a reader's state for the fast decoding loop, written back
// with Store(). It reads the word-swapped copy of the input (SwapWordBytes),
// whole bytes at a time.
class BitReader::Local {
  public:
    // `swapped` holds the reader's input word-swapped from its start; the
    // reader's position must be even (FastLimit checks).
    Local(const BitReader& r, const uint8_t* swapped)
        : data_(swapped), in_(swapped + r.pos_), buffer_(r.buffer_), bits_(r.bits_) {
        // At most 63 bits are counted here; a full buffer counts its last
        // word as not yet fetched (its bits stay, as a partly fitting word's do).
        if (bits_ == 64) {
            bits_ = 48;
            in_ -= 2;
        }
    }
    // The reader fetches whole words: half a word fetched here is given
    // back (its bits stay in the buffer), or, with fewer than 8 bits
    // held, completed.
    void Store(BitReader& r) const {
        auto pos = static_cast<uint32_t>(in_ - data_);
        uint64_t buffer = buffer_;
        uint32_t bits = bits_;
        if (pos & 1) {
            if (bits >= 8) {
                bits -= 8;
                --pos;
            } else {
                buffer |= uint64_t{data_[pos]} << (56 - bits);
                bits += 8;
                ++pos;
            }
        }
        r.pos_ = pos;
        r.buffer_ = buffer;
        r.bits_ = bits;
    }

    // The last position from which `bytes` bytes are still in the swapped
    // copy of `swappedCount` bytes (null when there is none, or when the
    // reader's words start at odd positions: the loop then never starts).
    static const uint8_t* FastLimit(const BitReader& r, const uint8_t* swapped,
                                    uint32_t swappedCount, uint32_t bytes) {
        return (r.pos_ & 1) == 0 && swappedCount >= bytes && r.pos_ <= swappedCount - bytes
                   ? swapped + (swappedCount - bytes)
                   : nullptr;
    }
    bool Before(const uint8_t* limit) const { return in_ <= limit; }

    // Adds the whole bytes that fit below 64 bits from 8 bytes that must
    // all be in the copy; afterwards 56 to 63 bits are held. Adding bytes
    // up to that range sets bits 3 to 5 of the count and leaves the rest,
    // so neither the count nor the input position needs a branch.
    [[gnu::always_inline]] void Refill() {
        uint64_t v;
        std::memcpy(&v, in_, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        buffer_ |= v >> bits_;
        const uint32_t filled = bits_ | 56;
        in_ += (filled - bits_) >> 3;
        bits_ = filled;
    }
    uint64_t Top() const { return buffer_; }
    uint32_t Peek16() const { return static_cast<uint32_t>(buffer_ >> 48); }
    void Consume(uint32_t n) {
        buffer_ <<= n;
        bits_ -= n;
    }
    // n from 0 to 32; needs that many bits held.
    uint32_t TakeAny(uint32_t n) {
        const auto v = static_cast<uint32_t>((buffer_ >> 1) >> (63 - n));
        Consume(n);
        return v;
    }

  private:
    const uint8_t* const data_;
    const uint8_t* in_;
    uint64_t buffer_;
    uint32_t bits_;
};

}  // namespace lzx
