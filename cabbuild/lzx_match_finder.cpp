#include "cabbuild/lzx_match_finder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace cabbuild::lzx_detail {

namespace {
// 2^20 heads: with fewer, chains mix unrelated 4-byte strings, and every
// step to one of them is a cache miss that finds nothing.
constexpr uint32_t kHashBits = 20;
constexpr uint32_t kMaxMatch = 257;
}  // namespace

LzxMatchFinder::LzxMatchFinder(uint32_t windowSize, uint32_t maxChain, uint32_t niceLength)
    : windowSize_(windowSize),
      maxDistance_(windowSize - 3),
      maxChain_(maxChain),
      niceLength_(niceLength) {}

void LzxMatchFinder::Append(const uint8_t* data, uint32_t size) {
    // The chains (12 MB at the largest window) are made with the first
    // frame: a compressor made ahead of its turn holds no memory until then.
    if (head_.empty()) {
        head_.assign(size_t{1} << kHashBits, 0);
        prev_.assign(windowSize_, 0);
    }
    // Keep at least one window of history; drop older bytes in large steps.
    const uint32_t keep = windowSize_ + kMaxMatch;
    if (buffer_.size() > 2 * size_t{windowSize_} + keep) {
        const uint32_t drop = static_cast<uint32_t>(buffer_.size()) - keep;
        buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
        bufferStart_ += drop;
        // The parse searches nothing inside a long match from a repeated
        // distance, so over a long run (zeros, say) nothing has been indexed
        // for windows on end. The dropped positions are out of every later
        // match's reach: they are never indexed, and their bytes never read.
        inserted_ = std::max(inserted_, bufferStart_);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    end_ += size;
}

uint32_t LzxMatchFinder::Hash(uint32_t position) const {
    const uint8_t* p = At(position);
    uint32_t v =
        uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return (v * 2654435761u) >> (32 - kHashBits);
}

void LzxMatchFinder::InsertUpTo(uint32_t position) {
    assert(inserted_ >= bufferStart_);  // its bytes are still held
    const uint32_t limit = std::min(position, end_ >= 3 ? end_ - 3 : 0);
    for (; inserted_ < limit; ++inserted_) {
        // The head table is far larger than the caches: ask for the entry a
        // few positions ahead while this one is worked on.
        if (inserted_ + 8 < limit) __builtin_prefetch(&head_[Hash(inserted_ + 8)]);
        uint32_t h = Hash(inserted_);
        prev_[inserted_ & (windowSize_ - 1)] = head_[h];
        head_[h] = inserted_ + 1;
    }
}

uint32_t LzxMatchFinder::MatchLength(uint32_t position, uint32_t distance,
                                     uint32_t maxLength) const {
    const uint8_t* a = At(position);
    const uint8_t* b = a - distance;
    uint32_t n = 0;
    while (n + 8 <= maxLength) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < maxLength && a[n] == b[n]) ++n;
    return n;
}

void LzxMatchFinder::Collect(uint32_t position, uint32_t maxLength, std::vector<Match>& out) {
    out.clear();
    if (maxLength < 4 || position + 3 >= end_) return;
    InsertUpTo(position);
    const uint8_t* here = At(position);
    // The parse asks for every position in turn, and the walk below waits
    // on cache misses: the head entry, each link and each candidate's bytes.
    // Ask now for what the searches a few positions on will read first.
    if (position + 11 < end_) {
        __builtin_prefetch(&head_[Hash(position + 8)]);
        const uint32_t soon = head_[Hash(position + 3)];
        if (soon != 0 && soon - 1 >= bufferStart_) {
            __builtin_prefetch(&prev_[(soon - 1) & (windowSize_ - 1)]);
            __builtin_prefetch(At(soon - 1));
        }
    }
    uint32_t best = 2;
    uint32_t candidate = head_[Hash(position)];
    for (uint32_t chain = maxChain_; candidate != 0 && chain > 0; --chain) {
        const uint32_t from = candidate - 1;
        const uint32_t distance = position - from;
        if (distance > maxDistance_ || from < bufferStart_) break;
        const uint8_t* there = At(from);
        if (there[best] == here[best] && there[0] == here[0]) {
            const uint32_t length = MatchLength(position, distance, maxLength);
            if (length > best) {
                out.push_back({length, distance});
                best = length;
                if (length >= niceLength_ || length == maxLength) break;
            }
        }
        const uint32_t next = prev_[from & (windowSize_ - 1)];
        if (next >= candidate) break;  // overwritten by a newer position: chain ends
        candidate = next;
    }
}

}  // namespace cabbuild::lzx_detail
