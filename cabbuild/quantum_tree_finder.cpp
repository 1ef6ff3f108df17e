#include "cabbuild/quantum_tree_finder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <system_error>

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
      classShift_(hash4Bits_ - std::countr_zero(kClasses)),
      // A rebase comes between frames and needs a window of history
      // before it.
      rebaseAt_(std::max<uint64_t>(rebaseAt, 2 * (uint64_t(windowSize_) + kRows))),
      // The threads enter positions at most kAhead + 1 chunks and a row
      // of descents apart. Small windows search alone and lose nothing.
      sharedMargin_(windowBits >= 17 ? (kAhead + 1) * kChunk + 2 * kRows : 0),
      history_(windowSize_) {
    Reset();
}

TreeMatchFinder::~TreeMatchFinder() {
    if (shared_) spare_->Release();
    if (!helper_.joinable()) return;
    // Also frees a helper left waiting in a frame never finished.
    stop_.store(true);
    firstDone_.store(UINT32_MAX, std::memory_order_release);
    firstDone_.notify_one();
    frameNumber_.fetch_add(1, std::memory_order_release);
    frameNumber_.notify_one();
    helper_.join();
}

void TreeMatchFinder::Reset() {
    FindUpTo(end_);  // the helper, if any, finishes its part first
    inserted_ = 0;
    epoch_ = 0;
    history_.Clear();
    head3_.assign(size_t(1) << kHash3Bits, 0);
    prev3_.assign(quantum::kMatch3MaxOffset, 0);
    roots_.assign(size_t(1) << hash4Bits_, 0);
    // Grown with the history (see GrowTree): small folders stay cheap.
    children_[0].assign(2 * std::min<size_t>(windowSize_, 4096), 0);
    children_[1].clear();  // made with the first frame if a helper may come
    layoutChosen_ = false;
    first_ = from_ = treeEnd_ = end_ = 0;
    chunks_ = collected_ = descended_ = 0;
}

void TreeMatchFinder::Append(std::span<const uint8_t> frame) {
    history_.Append(frame);
}

// Moves the base of the entries forward before they overflow 32 bits;
// entries a window or more before upTo are out of reach and become empty.
void TreeMatchFinder::Rebase(uint64_t upTo) {
    const uint64_t newEpoch = upTo - windowSize_;
    const auto delta = uint32_t(newEpoch - epoch_);
    for (auto* table : {&head3_, &prev3_, &roots_, &children_[0], &children_[1]})
        for (uint32_t& e : *table) e = e > delta ? e - delta : 0;
    epoch_ = newEpoch;
}

void TreeMatchFinder::GrowTree(uint64_t upTo) {
    // Until the history fills the window no position wraps, so a longer
    // table keeps every node where it is.
    for (auto& children : children_)
        if (!children.empty() && children.size() < 2 * size_t(windowSize_) &&
            2 * upTo > children.size())
            children.resize(2 * std::min<size_t>(windowSize_, std::bit_ceil(size_t(upTo))), 0);
}

void TreeMatchFinder::Collect(uint64_t pos, const MatchCandidate* tree, uint32_t count,
                              std::vector<MatchCandidate>& matches) {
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
            matches.push_back(c);
            best = c.length;
        }
    }
}

void TreeMatchFinder::BeginFrame(uint64_t from) {
    FindUpTo(end_);  // whatever the last frame left
    if (!layoutChosen_) {
        layoutChosen_ = true;
        // Only a folder begun with a core free (a single large one, or the
        // last of a cabinet) pays for the second table; one begun beside
        // busy threads may still share later, a little slower.
        twoTables_ = spare_ != nullptr && sharedMargin_ > 0 && spare_->Spare() > 0;
        if (twoTables_) children_[1].assign(children_[0].size(), 0);
    }
    if (End() - epoch_ + kRows >= rebaseAt_ && inserted_ > windowSize_) Rebase(inserted_);
    GrowTree(End());
    first_ = inserted_;
    from_ = from;
    end_ = End();
    // Every position with 4 bytes known; the last three of the history
    // wait for the next frame.
    treeEnd_ = std::max(first_, end_ >= 3 ? end_ - 3 : 0);
    inserted_ = treeEnd_;
    chunks_ = uint32_t((end_ - first_ + kChunk - 1) / kChunk);
    collected_ = descended_ = 0;
    for (auto& found : found_) found.resize(size_t(end_ - first_));
    for (auto& lists : lists_)
        if (lists.size() < chunks_) lists.resize(chunks_);
    spans_.resize(size_t(end_ - first_));
    if (matchLists_.size() < chunks_) matchLists_.resize(chunks_);
    firstDone_.store(0, std::memory_order_relaxed);
    collectedDone_.store(0, std::memory_order_relaxed);
    shared_ = sharedMargin_ > 0 && spare_ != nullptr && chunks_ >= 2 && spare_->TryBorrow();
    split_ = shared_ ? nextSplit_ : 0;
    if (!shared_) return;
    if (!helper_.joinable()) {
        try {
            helper_ = std::thread([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: this frame, and the next ones that try,
            // are searched alone (the same matches).
            shared_ = false;
            split_ = 0;
            spare_->Release();
            return;
        }
    }
    firstWaitedNs_ = secondWaitedNs_ = 0;
    ++sharedFrames_;
    frameNumber_.fetch_add(1, std::memory_order_release);
    frameNumber_.notify_one();
}

void TreeMatchFinder::FindUpTo(uint64_t to) {
    while (collected_ < chunks_ && first_ + uint64_t(collected_) * kChunk < to) {
        const uint32_t c = collected_;
        if (!shared_) {
            DescendOwnPart();
            CollectChunk(c);
        }
        // The helper collects each chunk once both parts are searched:
        // search on ahead rather than wait for it.
        while (shared_ && collectedDone_.load(std::memory_order_acquire) <= c) {
            if (descended_ < std::min(c + kAhead, chunks_))
                DescendOwnPart();
            else
                WaitFor(collectedDone_, c + 1, &firstWaitedNs_);
        }
        ++collected_;
    }
    if (shared_ && collected_ == chunks_) {
        // The helper is done with the frame: it collected the last chunk.
        shared_ = false;
        spare_->Release();
        Rebalance();
    }
}

void TreeMatchFinder::DescendOwnPart() {
    Descend(kFirst, descended_);
    ++descended_;
    if (shared_) {
        firstDone_.store(descended_, std::memory_order_release);
        firstDone_.notify_one();
    }
}

void TreeMatchFinder::HelperLoop() {
    uint32_t seen = 0;
    for (;;) {
        frameNumber_.wait(seen, std::memory_order_acquire);
        seen = frameNumber_.load(std::memory_order_acquire);
        if (stop_.load()) return;
        // Once the last chunk is collected the first thread may begin the
        // next frame: nothing of the frame is read after that.
        const uint32_t chunks = chunks_;
        uint32_t collected = 0;
        // A chunk is collected only once the first thread has searched its
        // part. A finder being destroyed wakes the helper by setting
        // firstDone_ past every chunk after stop_: the chunks it has not
        // searched hold the lists of earlier frames, so stop_ is looked at
        // after each such wake-up, before anything is collected.
        const auto firstSearched = [&](uint32_t chunk) {
            return firstDone_.load(std::memory_order_acquire) > chunk && !stop_.load();
        };
        const auto collect = [&] {
            CollectChunk(collected);
            collectedDone_.store(++collected, std::memory_order_release);
            collectedDone_.notify_one();
        };
        for (uint32_t c = 0; c < chunks && !stop_.load(); ++c) {
            if (c >= kAhead) WaitFor(firstDone_, c - kAhead + 1, &secondWaitedNs_);
            if (stop_.load()) break;
            Descend(kSecond, c);
            while (collected <= c && firstSearched(collected)) collect();
        }
        while (collected < chunks && !stop_.load()) {
            WaitFor(firstDone_, collected + 1, &secondWaitedNs_);
            if (!firstSearched(collected)) break;
            collect();
        }
    }
}

void TreeMatchFinder::WaitFor(const std::atomic<uint32_t>& counter, uint32_t atLeast,
                              uint64_t* waitedNs) {
    uint32_t now = counter.load(std::memory_order_acquire);
    if (now >= atLeast) return;
    const auto start = std::chrono::steady_clock::now();
    // The other thread is often a few microseconds away: spin a little
    // before asking the system to wake us.
    for (int spin = 0; spin < 2000 && now < atLeast; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        now = counter.load(std::memory_order_acquire);
    }
    while (now < atLeast) {
        counter.wait(now, std::memory_order_acquire);
        now = counter.load(std::memory_order_acquire);
    }
    *waitedNs += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

void TreeMatchFinder::Rebalance() {
    // Whichever thread waited for the other inside the frame had the
    // smaller share (the helper also waits between frames while the first
    // thread parses the frame's end, which no split changes). A step of
    // one class in 64 a frame: the data changes slowly, and a frame's
    // waits are noisy.
    const uint64_t slack = 50000;  // ns
    if (firstWaitedNs_ > secondWaitedNs_ + slack && nextSplit_ > 1)
        --nextSplit_;
    else if (secondWaitedNs_ > firstWaitedNs_ + slack && nextSplit_ < kClasses - 1)
        ++nextSplit_;
}

void TreeMatchFinder::CollectChunk(uint32_t chunk) {
    const uint64_t begin = first_ + uint64_t(chunk) * kChunk;
    const uint64_t end = std::min<uint64_t>(begin + kChunk, end_);
    std::vector<MatchCandidate>& matches = matchLists_[chunk];
    matches.clear();
    for (uint64_t pos = begin; pos < end; ++pos) {
        if (pos >= from_) {
            const auto start = uint32_t(matches.size());
            if (pos < treeEnd_) {
                const Side side =
                    Owns(kSecond, Hash4Of(history_.Ptr(pos), hash4Bits_)) ? kSecond : kFirst;
                const Found& f = found_[side][size_t(pos - first_)];
                Collect(pos, lists_[side][chunk].data() + f.start, f.count, matches);
            } else if (pos + 3 <= end_) {
                Collect(pos, nullptr, 0, matches);
            }
            spans_[size_t(pos - first_)] = {start, uint32_t(matches.size()) - start};
        }
        if (pos < treeEnd_) {
            const uint32_t h3 = Hash3Of(history_.Ptr(pos), kHash3Bits);
            prev3_[pos % quantum::kMatch3MaxOffset] = head3_[h3];
            head3_[h3] = uint32_t(pos - epoch_ + 1);
        }
    }
}

void TreeMatchFinder::Descend(Side side, uint32_t chunk) {
    std::vector<MatchCandidate>& out = lists_[side][chunk];
    out.clear();
    const uint64_t begin = first_ + uint64_t(chunk) * kChunk;
    const uint64_t stop = std::min<uint64_t>(begin + kChunk, treeEnd_);
    // Descents start in position order, each in a free lane unless its
    // tree is being descended already; the lanes take a step each in turn,
    // so their waits on memory overlap.
    Lane lanes[kLanes];
    MatchCandidate laneFound[kLanes][kMaxFound];
    uint32_t laneHash[kLanes];
    std::fill(laneHash, laneHash + kLanes, ~0u);
    uint64_t next = begin;
    uint32_t busyMask = 0;  // bit k: lane k descends
    constexpr uint32_t kAllLanes = (1u << kLanes) - 1;
    // Locals for everything the loop reads: its stores through the links
    // could alias any member, which would otherwise be read again.
    const uint8_t* const data = history_.Data();
    uint32_t* const trees[2] = {children_[0].data(), children_[1].data()};
    uint32_t* const roots = roots_.data();
    const auto mask = uint32_t(children_[0].size() / 2 - 1);
    const uint64_t base = history_.Base(), end = end_, from = from_;
    const uint32_t nice = nice_;
    const int hashBits = hash4Bits_;
    const uint64_t reach = mask - kRows - sharedMargin_;
    // An entry's bytes are at data[entry + byteShift], its node at
    // l.children[2 * ((entry + nodeShift) & mask)] (both sums wrap).
    const uint64_t byteShift = epoch_ - 1 - base;
    const auto nodeShift = uint32_t(epoch_ - 1);
    const auto prefetchNode = [&](const Lane& l) {
        if (l.entry < l.minEntry) return;
        __builtin_prefetch(&l.children[2 * ((l.entry + nodeShift) & mask)]);
        __builtin_prefetch(data + (l.entry + byteShift));
    };
    const auto oldestBusy = [&] {
        uint64_t oldest = next;
        for (uint32_t m = busyMask; m != 0; m &= m - 1)
            oldest = std::min(oldest, lanes[std::countr_zero(m)].pos);
        return oldest;
    };
    for (;;) {
        // Free lanes take the next positions of this side's trees, in order.
        while (busyMask != kAllLanes && next < stop) {
            const uint32_t h = Hash4Of(data + (next - base), hashBits);
            if (!Owns(side, h)) {
                ++next;
                continue;
            }
            if (std::find(laneHash, laneHash + kLanes, h) != laneHash + kLanes) break;
            // A node's slot is taken again a table's length on: positions
            // entered stay within a row of each other.
            if (busyMask != 0 && next - oldestBusy() >= kRows) break;
            const int k = std::countr_one(busyMask);
            Lane& l = lanes[k];
            if (next + kRows + 4 <= end)
                __builtin_prefetch(&roots[Hash4Of(data + (next + kRows - base), hashBits)]);
            const auto self = uint32_t(next - epoch_ + 1);
            const uint64_t oldest = std::max(base, next > reach ? next - reach : 0);
            l.cur = data + (next - base);
            l.self = self;
            l.entry = roots[h];
            roots[h] = self;
            l.minEntry = oldest >= epoch_ ? uint32_t(oldest - epoch_ + 1) : 1;
            l.children = trees[TableOf(h)];
            uint32_t* node = &l.children[2 * (next & mask)];
            l.link[0] = node;
            l.link[1] = node + 1;
            l.known[0] = l.known[1] = 0;
            l.best = 3;
            l.limit =
                uint32_t(std::min<uint64_t>(end - next, next >= from ? quantum::kMaxMatch : nice));
            l.depth = depth_;
            l.noted = next >= from;
            l.found = 0;
            l.pos = next;
            laneHash[k] = h;
            busyMask |= 1u << k;
            ++next;
            prefetchNode(l);
        }
        if (busyMask == 0) break;  // every position of the chunk entered
        for (uint32_t lanesLeft = busyMask; lanesLeft != 0; lanesLeft &= lanesLeft - 1) {
            const int k = std::countr_zero(lanesLeft);
            Lane& l = lanes[k];
            // One node of the descent. A node a table's length back shares
            // its slot with a position being entered now: out of reach.
            bool over = l.entry < l.minEntry || l.depth == 0;
            if (!over) {
                const uint8_t* c = data + (l.entry + byteShift);
                uint32_t* node = &l.children[2 * ((l.entry + nodeShift) & mask)];
                const uint32_t smaller = node[0], larger = node[1];
                uint32_t len = std::min(l.known[0], l.known[1]);
                len += CommonLength(c + len, l.cur + len, l.limit - len);
                if (len > l.best) {
                    l.best = len;
                    if (l.noted) laneFound[k][l.found++] = {len, l.self - l.entry};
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
                } else {
                    // A smaller node hangs on the smaller side, and the next
                    // smaller one can only be among its larger descendants;
                    // a larger one the other way round. Which it is, the
                    // data decides at random: chosen without a branch.
                    const int nodeIsLarger = c[len] < l.cur[len] ? 0 : 1;
                    *l.link[nodeIsLarger] = l.entry;
                    l.link[nodeIsLarger] = node + (1 - nodeIsLarger);
                    l.entry = nodeIsLarger != 0 ? smaller : larger;
                    l.known[nodeIsLarger] = len;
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
            if (l.noted) {
                found_[side][size_t(l.pos - first_)] = {uint32_t(out.size()), l.found};
                out.insert(out.end(), laneFound[k], laneFound[k] + l.found);
            }
            laneHash[k] = ~0u;
            busyMask &= ~(1u << k);
        }
    }
}

}  // namespace cabbuild::quantum_enc
