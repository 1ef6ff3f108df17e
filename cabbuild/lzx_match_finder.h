// Hash-chain match finder over a folder's history for the LZX compressor.
// The chains link positions by their first 4 bytes: chains of 3-byte
// matches fill with far matches too short to pay for their distance.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/large_table.h"

namespace cabbuild::lzx_detail {

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
};

class LzxMatchFinder {
  public:
    LzxMatchFinder(uint32_t windowSize, uint32_t maxChain, uint32_t niceLength);

    // Appends the next frame's bytes to the history.
    void Append(const uint8_t* data, uint32_t size);
    // Absolute folder position of the first byte not appended yet.
    uint32_t End() const { return end_; }
    const uint8_t* At(uint32_t position) const {
        return buffer_.data() + (position - bufferStart_);
    }

    // Indexes every position before `position` (that has 4 bytes from it on).
    void InsertUpTo(uint32_t position);
    // Every match at `position` (at most maxLength bytes, at least 4) that is
    // longer than all nearer ones, nearest first: a shorter match from
    // nearer costs fewer distance bits.
    void Collect(uint32_t position, uint32_t maxLength, std::vector<Match>& out);
    // Length of the match at `position` from `distance` back, up to maxLength.
    uint32_t MatchLength(uint32_t position, uint32_t distance, uint32_t maxLength) const;

  private:
    uint32_t Hash(uint32_t position) const;

    uint32_t windowSize_;
    uint32_t maxDistance_;
    uint32_t maxChain_;
    uint32_t niceLength_;
    platform::LargeTable<uint8_t> buffer_;  // history and the current frame
    uint32_t bufferStart_ = 0;              // folder position of buffer_[0]
    uint32_t end_ = 0;
    uint32_t inserted_ = 0;
    platform::LargeTable<uint32_t> head_;  // folder position + 1 per hash, 0 for none
    platform::LargeTable<uint32_t> prev_;  // previous position + 1 with the same hash
};

}  // namespace cabbuild::lzx_detail
