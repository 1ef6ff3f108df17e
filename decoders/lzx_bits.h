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

// A copy of a reader's state for the fast decoding loop, written back
// with Store().
class BitReader::Local {
  public:
    explicit Local(const BitReader& r)
        : data_(r.data_), in_(r.data_ + r.pos_), buffer_(r.buffer_), bits_(r.bits_) {
        // At most 63 bits are counted here; a full buffer counts its last
        // word as not yet fetched (its bits stay, as a partly fitting word's do).
        if (bits_ == 64) {
            bits_ = 48;
            in_ -= 2;
        }
    }
    void Store(BitReader& r) const {
        r.pos_ = static_cast<uint32_t>(in_ - data_);
        r.buffer_ = buffer_;
        r.bits_ = bits_;
    }

    // The last input position from which `bytes` bytes are still input
    // (null when there is none: the loop then never starts).
    static const uint8_t* FastLimit(const BitReader& r, uint32_t bytes) {
        return r.count_ >= bytes && r.pos_ <= r.count_ - bytes ? r.data_ + (r.count_ - bytes)
                                                               : nullptr;
    }
    bool Before(const uint8_t* limit) const { return in_ <= limit; }

    // Adds the whole words that fit below 64 bits from 8 bytes that must
    // all be input; afterwards 48 to 63 bits are held. Adding words up to
    // that range sets bits 4 and 5 of the count and leaves the rest, so
    // neither the count nor the input position needs a branch.
    [[gnu::always_inline]] void Refill() {
        uint64_t v;
        std::memcpy(&v, in_, 8);
        buffer_ |= InStreamOrder(v) >> bits_;
        const uint32_t filled = bits_ | 48;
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
