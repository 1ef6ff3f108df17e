#include "cabbuild/quantum_tree_finder.h"

#include <algorithm>
#include <bit>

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
      // A rebase waits for the descents under way and needs a window of
      // history before it.
      rebaseAt_(std::max<uint64_t>(rebaseAt, 2 * (uint64_t(windowSize_) + kRows))),
      history_(windowSize_) {
    found_.resize(kRows * kMaxFound);
    Reset();
}

void TreeMatchFinder::Reset() {
    inserted_ = 0;
    epoch_ = 0;
    history_.Clear();
    head3_.assign(size_t(1) << kHash3Bits, 0);
    prev3_.assign(quantum::kMatch3MaxOffset, 0);
    roots_.assign(size_t(1) << hash4Bits_, 0);
    // Grown with the history (see GrowTree): small folders stay cheap.
    children_.assign(2 * std::min<size_t>(windowSize_, 4096), 0);
    rangeFrom_ = 0;
    matches_.clear();
    matchStart_.assign(1, 0);
}

void TreeMatchFinder::Append(std::span<const uint8_t> frame) {
    history_.Append(frame);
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
    if (children_.size() < 2 * size_t(windowSize_) && 2 * upTo > children_.size())
        children_.resize(2 * std::min<size_t>(windowSize_, std::bit_ceil(size_t(upTo))), 0);
}

void TreeMatchFinder::Collect(uint64_t pos, const MatchCandidate* tree, uint32_t count) {
    // The short chain, walked only nearer than the nearest longer match:
    // within 4096 bytes that one can always be coded.
    MatchCandidate shortFound[16];
    uint32_t shortCount = 0;
    const uint8_t* cur = history_.Ptr(pos);
    const auto maxLength = uint32_t(std::min<uint64_t>(End() - pos, quantum::kMaxMatch));
    uint32_t reach = std::min(quantum::kMatch3MaxOffset, windowSize_);
    if (count > 0) reach = std::min(reach, tree[0].offset - 1);
    uint32_t entry = head3_[Hash3Of(history_.Ptr(pos), kHash3Bits)];
    uint32_t best = 2;
    for (int depth = std::min(shortDepth_, 16); entry != 0 && depth > 0; --depth) {
        const uint64_t cand = epoch_ + entry - 1;
        if (cand >= pos || pos - cand > reach || cand < history_.Base()) break;
        const uint8_t* c = history_.Ptr(cand);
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
    // Descents start in position order, each in a free lane unless its
    // tree is being descended already; the lanes take a step each in turn,
    // so their waits on memory overlap; results are collected in order.
    // A position's row of found_ is its number modulo kRows.
    Lane lanes[kLanes];
    uint32_t laneHash[kLanes];
    std::fill(laneHash, laneHash + kLanes, ~0u);
    bool done[kRows] = {};
    uint32_t foundCount[kRows];
    uint64_t next = inserted_, collected = inserted_;
    uint32_t busyMask = 0;  // bit k: lane k descends
    constexpr uint32_t kAllLanes = (1u << kLanes) - 1;
    // Locals for everything the loop reads: its stores through the links
    // could alias any member, which would otherwise be read again.
    const uint8_t* const data = history_.Data();
    uint32_t* const children = children_.data();
    uint32_t* const roots = roots_.data();
    const auto mask = uint32_t(children_.size() / 2 - 1);
    const uint64_t base = history_.Base(), end = End();
    const uint32_t nice = nice_;
    MatchCandidate* const foundRows = found_.data();
    // An entry's bytes are at data[entry + byteShift], its node at
    // children[2 * ((entry + nodeShift) & mask)] (both sums wrap).
    uint64_t byteShift = 0;
    uint32_t nodeShift = 0;
    const auto atEpoch = [&] {
        byteShift = epoch_ - 1 - base;
        nodeShift = uint32_t(epoch_ - 1);
    };
    atEpoch();
    const auto prefetchNode = [&](const Lane& l) {
        if (l.entry < l.minEntry) return;
        __builtin_prefetch(&children[2 * ((l.entry + nodeShift) & mask)]);
        __builtin_prefetch(data + (l.entry + byteShift));
    };
    while (collected < limit) {
        if (busyMask == 0 && collected == next && next + kRows - epoch_ >= rebaseAt_ &&
            next > windowSize_) {
            Rebase(next);
            atEpoch();
        }
        // Free lanes take the next positions, in order.
        while (busyMask != kAllLanes && next < limit && next - collected < kRows &&
               next + kRows - epoch_ < rebaseAt_) {
            const uint32_t h = Hash4Of(history_.Ptr(next), hash4Bits_);
            if (std::find(laneHash, laneHash + kLanes, h) != laneHash + kLanes) break;
            const int k = std::countr_one(busyMask);
            Lane& l = lanes[k];
            if (next + kRows + 4 <= end)
                __builtin_prefetch(&roots[Hash4Of(history_.Ptr(next + kRows), hash4Bits_)]);
            const size_t row = next % kRows;
            const auto self = uint32_t(next - epoch_ + 1);
            const uint64_t reach = mask - kRows;
            const uint64_t oldest = std::max(base, next > reach ? next - reach : 0);
            l.cur = data + (next - base);
            l.self = self;
            l.entry = roots[h];
            roots[h] = self;
            l.minEntry = oldest >= epoch_ ? uint32_t(oldest - epoch_ + 1) : 1;
            uint32_t* node = &children[2 * (next & mask)];
            l.link[0] = node;
            l.link[1] = node + 1;
            l.known[0] = l.known[1] = 0;
            l.best = 3;
            l.limit =
                uint32_t(std::min<uint64_t>(end - next, next >= from ? quantum::kMaxMatch : nice));
            l.depth = depth_;
            l.out = next >= from ? foundRows + row * kMaxFound : nullptr;
            l.found = 0;
            l.row = uint32_t(row);
            done[row] = false;
            laneHash[k] = h;
            busyMask |= 1u << k;
            ++next;
            prefetchNode(l);
        }
        for (uint32_t lanesLeft = busyMask; lanesLeft != 0; lanesLeft &= lanesLeft - 1) {
            const int k = std::countr_zero(lanesLeft);
            Lane& l = lanes[k];
            // One node of the descent. A node a table's length back shares
            // its slot with a position being entered now: out of reach.
            bool over = l.entry < l.minEntry || l.depth == 0;
            if (!over) {
                const uint8_t* c = data + (l.entry + byteShift);
                uint32_t* node = &children[2 * ((l.entry + nodeShift) & mask)];
                const uint32_t smaller = node[0], larger = node[1];
                uint32_t len = std::min(l.known[0], l.known[1]);
                len += CommonLength(c + len, l.cur + len, l.limit - len);
                if (len > l.best) {
                    l.best = len;
                    if (l.out) l.out[l.found++] = {len, l.self - l.entry};
                }
                if (len >= nice) {
                    // As good as equal (the trees order positions by their
                    // first nice bytes): pos takes the node's place.
                    *l.link[0] = smaller;
                    *l.link[1] = larger;
                    l.link[0] = l.link[1] = nullptr;
                    over = true;
                } else if (len == l.limit) {
                    // Near the history's end the order is unknown: the
                    // older nodes of this tree are dropped.
                    over = true;
                } else if (c[len] < l.cur[len]) {
                    // A smaller node hangs on the smaller side, and the next
                    // smaller one can only be among its larger descendants.
                    *l.link[0] = l.entry;
                    l.link[0] = node + 1;
                    l.entry = larger;
                    l.known[0] = len;
                } else {
                    *l.link[1] = l.entry;
                    l.link[1] = node;
                    l.entry = smaller;
                    l.known[1] = len;
                }
                if (!over) {
                    --l.depth;
                    // This lane's next step comes after the other lanes':
                    // ask for its node and bytes now.
                    prefetchNode(l);
                    continue;
                }
            }
            if (l.link[0]) {
                *l.link[0] = 0;
                *l.link[1] = 0;
            }
            done[l.row] = true;
            foundCount[l.row] = l.found;
            laneHash[k] = ~0u;
            busyMask &= ~(1u << k);
        }
        for (; collected < next && done[collected % kRows]; ++collected) {
            const size_t row = collected % kRows;
            if (collected >= from) {
                Collect(collected, foundRows + row * kMaxFound, foundCount[row]);
                matchStart_.push_back(uint32_t(matches_.size()));
            }
            const uint32_t h3 = Hash3Of(history_.Ptr(collected), kHash3Bits);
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
