// The bytes the Quantum match finders search. Positions count from the
// folder's first byte; at least a window's worth of bytes stays before the
// frame being compressed, and older ones are dropped in large steps, so
// memory stays bounded for any folder size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/large_table.h"

namespace cabbuild::quantum_enc {

class History {
  public:
    explicit History(uint32_t windowSize) : windowSize_(windowSize) {}

    void Clear() {
        buf_.clear();
        base_ = 0;
    }
    void Append(std::span<const uint8_t> frame) {
        // Two windows (and a frame) held: drop all but the last window.
        if (buf_.size() >= 2 * size_t(windowSize_) + 65536) {
            const size_t drop = buf_.size() - (windowSize_ + 4);
            buf_.erase(buf_.begin(), buf_.begin() + long(drop));
            base_ += drop;
        }
        buf_.insert(buf_.end(), frame.begin(), frame.end());
    }

    uint64_t Base() const { return base_; }  // the oldest position held
    uint64_t End() const { return base_ + buf_.size(); }
    const uint8_t* Data() const { return buf_.data(); }  // the byte at Base()
    const uint8_t* Ptr(uint64_t pos) const { return buf_.data() + size_t(pos - base_); }
    uint8_t At(uint64_t pos) const { return buf_[size_t(pos - base_)]; }

  private:
    uint32_t windowSize_;
    uint64_t base_ = 0;
    platform::LargeTable<uint8_t> buf_;
};

// The hashes of the 3 and the 4 bytes at p, in `bits` bits.
inline uint32_t Hash3Of(const uint8_t* p, int bits) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - bits);
}

inline uint32_t Hash4Of(const uint8_t* p, int bits) {
    const uint32_t v =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - bits);
}

}  // namespace cabbuild::quantum_enc
