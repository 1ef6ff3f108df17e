// Writes a deflate bit stream (least significant bit first) into memory
// through a 64-bit accumulator: bits are gathered and stored eight bytes at
// a time, so the output needs 8 bytes of room past the last byte written.
#pragma once

#include <cstdint>
#include <cstring>

namespace cabbuild::deflate {

class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : start_(out), out_(out) {}

    // Adds `count` bits; at most 56 may wait between two Flush calls.
    void Put(uint64_t bits, unsigned count) {
        acc_ |= bits << used_;
        used_ += count;
    }

    // Stores the whole bytes gathered so far (at most 7 bits stay waiting).
    void Flush() {
        std::memcpy(out_, &acc_, sizeof acc_);
        out_ += used_ >> 3;
        acc_ = (used_ & ~7u) == 64 ? 0 : acc_ >> (used_ & ~7u);
        used_ &= 7;
    }

    void AlignToByte() {
        used_ = (used_ + 7) & ~7u;
        Flush();
    }

    // Flushes everything, padding the last byte with zero bits; returns the
    // number of bytes written.
    size_t Finish() {
        AlignToByte();
        return static_cast<size_t>(out_ - start_);
    }

  private:
    uint8_t* start_;
    uint8_t* out_;
    uint64_t acc_ = 0;
    unsigned used_ = 0;
};

}  // namespace cabbuild::deflate
