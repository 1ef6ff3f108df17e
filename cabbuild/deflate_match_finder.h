// Finds earlier occurrences of the bytes at a position of the frame being
// compressed, reaching back up to 32768 bytes through the frame before it.
//
// The window holds the previous frame and the current one side by side, so
// a match may start in the previous frame and run on into the current one.
// Positions are counted from the start of a run; hash chains link each
// position to the previous one whose first four bytes hashed alike.
#pragma once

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

class MatchFinder {
  public:
    static constexpr unsigned kHashBits = 16;
    static constexpr unsigned kHash3Bits = 14;
    static constexpr unsigned kChainMask = kWindow - 1;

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
        return {At(frameStart_), frameEnd_ - frameStart_};
    }
    const uint8_t* At(uint32_t pos) const { return window_.data() + (pos - windowStart_); }

    // Links `pos` (which must have 4 bytes before the frame's end) into its
    // chain and returns the chain's previous head.
    uint32_t Insert(uint32_t pos) {
        head3_[Hash3(At(pos))] = pos;
        uint32_t& head = head_[Hash(At(pos))];
        const uint32_t candidate = head;
        // Links further back than the window end the chain (0).
        const uint32_t back = pos - candidate;
        prev_[pos & kChainMask] = static_cast<uint16_t>(back <= kWindow ? back : 0);
        head = pos;
        return candidate;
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
        while (candidate >= limit && chain-- != 0) {
            const uint8_t* there = At(candidate);
            if (there[best] == here[best] && Load32(there) == first) {
                const unsigned length = Extend(here, there, maxLength);
                if (length > best) {
                    best = length;
                    found = {length, pos - candidate};
                    if (length >= nice) break;
                }
            }
            const unsigned back = prev_[candidate & kChainMask];
            if (back == 0) break;
            candidate -= back;
        }
        return found;
    }

    // A match of exactly 3 bytes at `pos` with the latest earlier position
    // whose 3 bytes hashed alike, if it lies at most `reach` back. Call
    // before Insert(pos).
    Match Short(uint32_t pos, unsigned reach) const {
        const uint32_t candidate = head3_[Hash3(At(pos))];
        const uint32_t limit = pos - oldest_ > reach ? pos - reach : oldest_;
        if (candidate < limit || frameEnd_ - pos < kMinMatch) return {};
        const uint8_t* here = At(pos);
        const uint8_t* there = At(candidate);
        if (here[0] != there[0] || here[1] != there[1] || here[2] != there[2]) return {};
        return {kMinMatch, pos - candidate};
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
    static uint32_t Hash(const uint8_t* p) { return (Load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }
    static uint32_t Hash3(const uint8_t* p) {
        return ((Load32(p) << 8) * 0x9E3779B1u) >> (32 - kHash3Bits);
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
