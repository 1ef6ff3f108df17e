#include "cabbuild/quantum_tree_finder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "cabbuild/common_length.h"
#include "decoders/quantum_model.h"

namespace cabbuild::quantum_enc {

namespace {
constexpr int kHash3Bits = 14;
// Roots per window position: more roots make smaller trees, so shorter
// descents, for more memory that the descents miss in the cache.
constexpr int kRootsShift = 3;
}  // namespace

TreeMatchFinder::TreeMatchFinder(int windowBits, int depth, uint32_t niceLength, int shortDepth,
                                 uint64_t rebaseAt)
    : windowSize_(1u << windowBits),
      depth_(std::max(depth, 1)),
      nice_(std::clamp<uint32_t>(niceLength, 5, quantum::kMaxMatch)),
      shortDepth_(shortDepth),
      hash4Bits_(std::clamp(windowBits - kRootsShift, 10, 20)),
      rebaseAt_(rebaseAt) {
    treeSize_ = windowSize_;
    if (const char* e = getenv("QX_TBITS")) treeSize_ = std::min(windowSize_, 1u << atoi(e));
    if (const char* e = getenv("QX_RBITS")) hash4Bits_ = atoi(e);
    roots_.assign(size_t(1) << hash4Bits_, 0);
    children_.assign(2 * std::min<size_t>(treeSize_, 4096), 0);
    if (const char* e = getenv("QX_SKIP")) skipLength_ = uint32_t(atoi(e));
    if (const char* e = getenv("QX_SKIPTAIL")) skipTail_ = uint32_t(atoi(e));
    found_.resize(2 * size_t(kLanes) * size_t(depth_));
    Reset();
}

void TreeMatchFinder::Reset() {
    base_ = 0;
    inserted_ = 0;
    epoch_ = 0;
    buf_.clear();
    head3_.assign(size_t(1) << kHash3Bits, 0);
    prev3_.assign(quantum::kMatch3MaxOffset, 0);
    roots_.assign(size_t(1) << hash4Bits_, 0);
    // Grown with the history (see GrowTree): small folders stay cheap.
    children_.assign(2 * std::min<size_t>(treeSize_, 4096), 0);
    rangeFrom_ = 0;
    skipUntil_ = skipEnd_ = 0;
    matches_.clear();
    matchStart_.assign(1, 0);
}

uint32_t TreeMatchFinder::Hash3(uint64_t pos) const {
    const uint8_t* p = &buf_[size_t(pos - base_)];
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHash3Bits);
}

uint32_t TreeMatchFinder::Hash4(uint64_t pos) const {
    const uint8_t* p = &buf_[size_t(pos - base_)];
    const uint32_t v =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - hash4Bits_);
}

// Drops history older than one window once the buffer holds two of them
// (plus a frame), so memory stays bounded for any folder size.
void TreeMatchFinder::Slide() {
    const size_t keep = windowSize_ + 4;
    if (buf_.size() < 2 * size_t(windowSize_) + 65536) return;
    const size_t drop = buf_.size() - keep;
    buf_.erase(buf_.begin(), buf_.begin() + long(drop));
    base_ += drop;
}

void TreeMatchFinder::Append(std::span<const uint8_t> frame) {
    Slide();
    buf_.insert(buf_.end(), frame.begin(), frame.end());
}

// Moves the base of the entries forward before they overflow 32 bits;
// entries a window or more before upTo are out of reach and become empty.
void TreeMatchFinder::Rebase(uint64_t upTo) {
    const uint64_t newEpoch = upTo - windowSize_;
    const auto delta = uint32_t(newEpoch - epoch_);
    for (auto* table : {&head3_, &prev3_, &roots_, &children_})
        for (uint32_t& e : *table) e = e > delta ? e - delta : 0;
    epoch_ = newEpoch;
}

void TreeMatchFinder::GrowTree(uint64_t upTo) {
    // Until the history fills the window no position wraps, so a longer
    // table keeps every node where it is.
    if (children_.size() < 2 * size_t(treeSize_) && 2 * upTo > children_.size())
        children_.resize(2 * std::min<size_t>(treeSize_, std::bit_ceil(size_t(upTo))), 0);
}

__attribute__((always_inline)) inline void TreeMatchFinder::StartLane(Lane& l, uint64_t pos, bool record, uint32_t hash) {
    const size_t slot = pos & (children_.size() / 2 - 1);
    l.cur = &buf_[size_t(pos - base_)];
    l.pos = pos;
    l.entry = roots_[hash];
    roots_[hash] = uint32_t(pos - epoch_ + 1);
    l.link[0] = &children_[2 * slot];
    l.link[1] = &children_[2 * slot + 1];
    l.known[0] = l.known[1] = 0;
    l.best = 3;
    const uint64_t left = End() - pos;
    l.limit = uint32_t(std::min<uint64_t>(left, record ? quantum::kMaxMatch : nice_));
    l.depth = depth_;
    l.record = record;
    l.found = 0;
    const uint64_t root = epoch_ + l.entry - 1;
    if (l.entry != 0 && root >= base_) {
        __builtin_prefetch(&children_[2 * (root & (children_.size() / 2 - 1))]);
        __builtin_prefetch(buf_.data() + (root - base_));
    }
}

__attribute__((always_inline)) inline bool TreeMatchFinder::Step(Lane& l, MatchCandidate* found) {
    const uint64_t cand = epoch_ + l.entry - 1;
    const size_t mask = children_.size() / 2 - 1;
    // A node a table's length back shares its slot with a position being
    // entered now (one of the next kRows): out of reach.
    if (l.entry == 0 || l.depth == 0 || l.pos - cand > mask - kRows || cand < base_) {
        *l.link[0] = 0;
        *l.link[1] = 0;
        return false;
    }
    const uint8_t* c = buf_.data() + (cand - base_);
    uint32_t* node = &children_[2 * (cand & mask)];
    // Both subtrees at once, before the bytes are compared: their loads
    // then wait on memory together.
    const uint32_t subtree[2] = {node[0], node[1]};
    uint32_t len = std::min(l.known[0], l.known[1]);
    len += CommonLength(c + len, l.cur + len, l.limit - len);
    if (len > l.best) {
        if (l.record) found[l.found++] = {len, uint32_t(l.pos - cand)};
        l.best = len;
    }
    if (len >= nice_) {
        // As good as equal (the trees order positions by their first
        // nice_ bytes): pos takes the node's place and its subtrees.
        *l.link[0] = subtree[0];
        *l.link[1] = subtree[1];
        return false;
    }
    if (len == l.limit) {
        // Near the end of the history the order is unknown: the older
        // nodes of this tree are dropped.
        *l.link[0] = 0;
        *l.link[1] = 0;
        return false;
    }
    // A smaller node hangs on the smaller side, and the next smaller one
    // can only be among its larger descendants; the same mirrored.
    const unsigned side = c[len] < l.cur[len] ? 0 : 1;
    *l.link[side] = l.entry;
    l.link[side] = &node[1 - side];
    l.entry = subtree[1 - side];
    l.known[side] = len;
    --l.depth;
    // This lane's next step comes after the other lanes' steps: ask for
    // its node and bytes now.
    const uint64_t next = epoch_ + l.entry - 1;
    if (l.entry != 0 && next >= base_) {
        __builtin_prefetch(&children_[2 * (next & mask)]);
        __builtin_prefetch(buf_.data() + (next - base_));
    }
    return true;
}

void TreeMatchFinder::Collect(uint64_t pos, const MatchCandidate* tree, uint32_t count) {
    // The short chain, walked only nearer than the nearest longer match:
    // within 4096 bytes that one can always be coded.
    MatchCandidate shortFound[16];
    uint32_t shortCount = 0;
    const uint8_t* cur = &buf_[size_t(pos - base_)];
    const auto maxLength = uint32_t(std::min<uint64_t>(End() - pos, quantum::kMaxMatch));
    uint32_t reach = quantum::kMatch3MaxOffset;
    if (count > 0) reach = std::min(reach, tree[0].offset - 1);
    uint32_t entry = head3_[Hash3(pos)];
    uint32_t best = 2;
    for (int depth = std::min(shortDepth_, 16); entry != 0 && depth > 0; --depth) {
        const uint64_t cand = epoch_ + entry - 1;
        if (cand >= pos || pos - cand > reach || cand < base_) break;
        const uint8_t* c = &buf_[size_t(cand - base_)];
        if (c[best] == cur[best] && c[0] == cur[0]) {
            const uint32_t len = CommonLength(c, cur, maxLength);
            if (len > best) {
                shortFound[shortCount++] = {len, uint32_t(pos - cand)};
                best = len;
                if (best >= maxLength) break;
            }
        }
        const uint32_t following = prev3_[cand % quantum::kMatch3MaxOffset];
        if (following == 0 || epoch_ + following - 1 >= cand) break;
        entry = following;
    }
    // Both lists run nearest first: merge them, keeping each match only if
    // it is longer than every nearer one once cut to what its offset can
    // carry.
    const MatchCandidate *a = shortFound, *aEnd = shortFound + shortCount;
    const MatchCandidate *b = tree, *bEnd = tree + count;
    best = 2;
    while (a != aEnd || b != bEnd) {
        MatchCandidate c = b == bEnd || (a != aEnd && a->offset < b->offset) ? *a++ : *b++;
        if (c.length == 4 && c.offset > quantum::kMatch4MaxOffset) c.length = 3;
        if (c.length == 3 && c.offset > quantum::kMatch3MaxOffset) continue;
        if (c.length > best) {
            matches_.push_back(c);
            best = c.length;
        }
    }
}

void TreeMatchFinder::FindRange(uint64_t from, uint64_t to) {
    rangeFrom_ = from;
    matches_.clear();
    matchStart_.assign(1, 0);
    // Every position with 4 bytes known; the last three of the history
    // wait for the next frame.
    const uint64_t limit = std::min<uint64_t>(to, End() >= 3 ? End() - 3 : 0);
    GrowTree(limit + 1);
    // Descents start in position order, each in a free lane, unless its
    // tree is being descended already; every lane takes a step in turn, so
    // their waits on memory overlap; the results are collected in order.
    // A position's row of found_ is its number modulo kRows.
    Lane lanes[kLanes];
    uint32_t laneHash[kLanes];
    int live[kLanes];
    int alive = 0;
    bool done[kRows] = {};
    uint32_t foundCount[kRows];
    uint64_t next = inserted_, collected = inserted_;
    while (collected < limit) {
        if (alive == 0 && collected == next && next + kRows - epoch_ >= rebaseAt_ &&
            next > windowSize_)
            Rebase(next);
        while (alive < kLanes && next < limit && next - collected < kRows &&
               next + kRows - epoch_ < rebaseAt_) {
            if (next < skipUntil_) {
                // Inside a long repeat: the match carries on from where
                // it was found, and the tree keeps the older copy.
                const size_t row = next % kRows;
                const uint64_t repeatEnd = std::min(skipEnd_, End());
                foundCount[row] = 0;
                if (next >= from && repeatEnd >= next + 4) {
                    found_[row * size_t(depth_)] = {
                        uint32_t(std::min<uint64_t>(repeatEnd - next, quantum::kMaxMatch)),
                        skipOffset_};
                    foundCount[row] = 1;
                }
                done[row] = true;
                ++next;
                continue;
            }
            const uint32_t h = Hash4(next);
            // The root of a descent soon to start.
            if (next + kRows + 4 <= End()) __builtin_prefetch(&roots_[Hash4(next + kRows)]);
            bool busy = false;
            for (int k = 0; k < alive; ++k) busy |= laneHash[live[k]] == h;
            if (busy) break;
            // A free lane: lanes in use are live[0..alive).
            int lane = 0;
            for (bool used = true; used; ++lane) {
                used = false;
                for (int k = 0; k < alive; ++k) used |= live[k] == lane;
                if (!used) break;
            }
            StartLane(lanes[lane], next, next >= from, h);
            laneHash[lane] = h;
            done[next % kRows] = false;
            live[alive++] = lane;
            ++next;
        }
        for (int k = 0; k < alive;) {
            Lane& l = lanes[live[k]];
            const size_t row = l.pos % kRows;
            if (Step(l, &found_[row * size_t(depth_)])) {
                ++k;
            } else {
                done[row] = true;
                foundCount[row] = l.found;
                live[k] = live[--alive];
                if (l.best >= skipLength_ && l.best > 4) {
                    const uint32_t offset = l.record ? found_[row * size_t(depth_) + l.found - 1].offset : 0;
                    if (l.record && l.pos + l.best > skipEnd_) {
                        skipEnd_ = l.pos + l.best;
                        skipUntil_ = l.pos + l.best - skipTail_;
                        skipOffset_ = offset;
                    }
                }
            }
        }
        for (; collected < next && done[collected % kRows]; ++collected) {
            const size_t row = collected % kRows;
            if (collected >= from) {
                Collect(collected, &found_[row * size_t(depth_)], foundCount[row]);
                matchStart_.push_back(uint32_t(matches_.size()));
            }
            const uint32_t h3 = Hash3(collected);
            prev3_[collected % quantum::kMatch3MaxOffset] = head3_[h3];
            head3_[h3] = uint32_t(collected - epoch_ + 1);
        }
    }
    inserted_ = std::max(inserted_, limit);
    // Positions of the range too near the history's end for the trees.
    for (uint64_t at = std::max(from, limit); at < to; ++at) {
        if (at + 3 <= End()) Collect(at, nullptr, 0);
        matchStart_.push_back(uint32_t(matches_.size()));
    }
}

}  // namespace cabbuild::quantum_enc
