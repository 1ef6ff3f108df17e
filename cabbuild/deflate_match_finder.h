// Finds earlier occurrences of the bytes at a position of the frame being
// compressed, reaching back up to 32768 bytes through the frame before it.
//
// The window holds the previous frame and the current one side by side, so
// a match may start in the previous frame and run on into the current one.
// Positions are counted from the start of a run; hash chains link each
// position to the previous one whose first four bytes hashed alike, and a
// table of 3-byte hashes keeps the latest position for short matches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cabbuild/deflate_tables.h"

namespace cabbuild::deflate {

struct Match {
    unsigned length = 0;
    unsigned distance = 0;
};

inline constexpr unsigned kHashBits = 16;
inline constexpr unsigned kHash3Bits = 14;
inline constexpr unsigned kChainMask = kWindow - 1;

// The window and tables as plain pointers, for the parse's inner loop: a
// local copy keeps them in registers, which stores into the tables could
// otherwise make the compiler load again and again.
class MatchCursor {
  public:
    MatchCursor(const uint8_t* window, uint32_t windowStart, uint32_t oldest, uint32_t frameEnd,
                uint32_t* head, uint32_t* head3, uint16_t* prev)
        : window_(window),
          windowStart_(windowStart),
          oldest_(oldest),
          frameEnd_(frameEnd),
          head_(head),
          head3_(head3),
          prev_(prev) {}

    const uint8_t* At(uint32_t pos) const { return window_ + (pos - windowStart_); }

    // Links `pos` (which must have 4 bytes before the frame's end) into its
    // chain and returns the chain's previous head; *latest3 gets the latest
    // earlier position whose first 3 bytes hashed alike.
    uint32_t Insert(uint32_t pos, uint32_t* latest3 = nullptr) {
        const uint32_t bytes = Load32(At(pos));
        // The next position's table entries, fetched while this one works.
        const uint32_t nextBytes = Load32(At(pos + 1));
        __builtin_prefetch(&head3_[((nextBytes << 8) * 0x9E3779B1u) >> (32 - kHash3Bits)]);
        __builtin_prefetch(&head_[(nextBytes * 0x9E3779B1u) >> (32 - kHashBits)]);
        uint32_t& head3 = head3_[((bytes << 8) * 0x9E3779B1u) >> (32 - kHash3Bits)];
        if (latest3 != nullptr) *latest3 = head3;
        head3 = pos;
        uint32_t& head = head_[(bytes * 0x9E3779B1u) >> (32 - kHashBits)];
        const uint32_t candidate = head;
        // Links further back than the window end the chain (0).
        const uint32_t back = pos - candidate;
        prev_[pos & kChainMask] = static_cast<uint16_t>(back <= kWindow ? back : 0);
        head = pos;
        return candidate;
    }

    // A match of exactly 3 bytes at `pos` with `candidate`, if it lies at
    // most `reach` back.
    Match Short(uint32_t pos, uint32_t candidate, unsigned reach) const {
        const uint32_t limit = pos - oldest_ > reach ? pos - reach : oldest_;
        if (candidate < limit || frameEnd_ - pos < kMinMatch) return {};
        if (((Load32(At(pos)) ^ Load32(At(candidate))) & 0xFFFFFF) != 0) return {};
        return {kMinMatch, pos - candidate};
    }

    // The longest match at `pos` longer than `best`, walking at most `chain`
    // candidates from `candidate` on and stopping at `nice`; length 0 if
    // none is longer.
    Match Longest(uint32_t pos, uint32_t candidate, unsigned best, unsigned chain,
                  unsigned nice) const {
        Match found;
        const uint32_t limit = pos - oldest_ > kWindow ? pos - kWindow : oldest_;
        const unsigned maxLength = std::min<unsigned>(kMaxMatch, frameEnd_ - pos);
        if (best >= maxLength) return found;
        nice = std::min(nice, maxLength);
        const uint8_t* here = At(pos);
        const uint32_t first = Load32(here);
        // The 4 bytes ending where a longer match must still agree: a
        // candidate that passes both checks is nearly always longer.
        best = std::max(best, 3u);
        uint32_t last = Load32(here + best - 3);
        while (candidate >= limit && chain-- != 0) {
            const uint8_t* there = At(candidate);
            if (Load32(there + best - 3) == last && Load32(there) == first) {
                const unsigned length = Extend(here, there, maxLength);
                if (length > best) {
                    best = length;
                    found = {length, pos - candidate};
                    if (length >= nice) break;
                    last = Load32(here + best - 3);
                }
            }
            const unsigned back = prev_[candidate & kChainMask];
            if (back == 0) break;
            candidate -= back;
        }
        return found;
    }

  private:
    static uint32_t Load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static uint64_t Load64(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // Length of the common prefix (4 bytes are known equal), up to
    // maxLength; reads up to 8 bytes past it, into the window's padding.
    static unsigned Extend(const uint8_t* a, const uint8_t* b, unsigned maxLength) {
        unsigned length = 4;
        while (length < maxLength) {
            const uint64_t diff = Load64(a + length) ^ Load64(b + length);
            if (diff != 0) {
                length += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
                break;
            }
            length += 8;
        }
        return std::min(length, maxLength);
    }

    const uint8_t* window_;
    uint32_t windowStart_, oldest_, frameEnd_;
    uint32_t* head_;
    uint32_t* head3_;
    uint16_t* prev_;
};

class MatchFinder {
  public:
    MatchFinder();

    // Starts afresh: `previous` (whole 32768 bytes, or empty for none) is the
    // history of `frame`. `previous` may be the current frame of this finder.
    void Start(std::span<const uint8_t> previous, std::span<const uint8_t> frame);
    // Goes on with the next frame; the current one becomes its history if it
    // was whole (a shorter frame ends a folder, nothing may reach into it).
    void Next(std::span<const uint8_t> frame);

    uint32_t FrameStart() const { return frameStart_; }
    uint32_t FrameEnd() const { return frameEnd_; }
    std::span<const uint8_t> CurrentFrame() const {
        return {window_.data() + (frameStart_ - windowStart_), frameEnd_ - frameStart_};
    }

    // Valid until the next Start or Next.
    MatchCursor Cursor() {
        return {window_.data(), windowStart_,  oldest_,     frameEnd_,
                head_.data(),   head3_.data(), prev_.data()};
    }

  private:
    void LoadFrame(std::span<const uint8_t> frame);
    void InsertRange(uint32_t from, uint32_t to);

    std::vector<uint8_t> window_;  // previous frame, current frame, padding
    std::vector<uint32_t> head_;   // hash -> latest position
    std::vector<uint32_t> head3_;  // hash of 3 bytes -> latest position
    // Position -> how far back the previous one in its chain lies. A
    // window's worth of links: the one a position overwrites is its own
    // distance-32768 candidate's, which is the last one the window holds.
    std::vector<uint16_t> prev_;
    uint32_t windowStart_ = 0;  // position of window_[0]
    uint32_t oldest_ = 0;       // first position a match may reach
    uint32_t frameStart_ = 0, frameEnd_ = 0;
};

}  // namespace cabbuild::deflate
