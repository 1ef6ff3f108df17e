// Binary-tree match finder for the Quantum compressor's cheapest-path parse.
//
// Every position goes into a tree of the earlier positions with the same
// hash of its first 4 bytes, ordered by the bytes that follow each one; the
// newest position is the root. One descent both enters a position and
// meets, on its way down, the nearest position for each longer common
// prefix, so it yields every useful (length, offset) pair in about
// log-many steps. The descents of neighbouring positions (in different
// trees) run side by side: each step waits on memory, and several of them
// can wait at once.
//
// The searches of one frame can be shared with a second thread, borrowed
// from the spare cores of a parallel create: the trees are split between
// the two threads by their roots, so every tree is still entered position
// after position and the matches are the same as on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "cabbuild/quantum_history.h"
#include "cabbuild/quantum_match_finder.h"
#include "cabbuild/spare_cores.h"
#include "platform/large_table.h"

namespace cabbuild::quantum_enc {

class TreeMatchFinder {
  public:
    // depth bounds the nodes visited per descent; a match of niceLength
    // ends it. shortDepth bounds the walk of the length-3 chain. Tree
    // entries are rebased once they span rebaseAt positions (tests lower it).
    TreeMatchFinder(int windowBits, int depth, uint32_t niceLength, int shortDepth,
                    uint64_t rebaseAt = 0xFFFFFF00u);
    ~TreeMatchFinder();
    TreeMatchFinder(const TreeMatchFinder&) = delete;
    TreeMatchFinder& operator=(const TreeMatchFinder&) = delete;

    void Reset();
    // Adds the next frame's bytes to the history.
    void Append(std::span<const uint8_t> frame);
    uint8_t At(uint64_t pos) const { return history_.At(pos); }
    uint64_t End() const { return history_.End(); }

    // Lets the searches of a frame run on two threads whenever `spare` has
    // a core free (null: never). Windows under 2^17 always search alone.
    // Before the first frame only.
    void ShareWith(SpareCores* spare) { spare_ = spare; }
    // Frames searched on two threads so far.
    uint64_t SharedFrames() const { return sharedFrames_; }

    // Starts on the frame appended last: from then on, FindUpTo(to) enters
    // every position before `to` (up to the last three of the history,
    // which wait for more bytes) and finds the matches of each position in
    // [from, to). `from` is the frame's first position.
    void BeginFrame(uint64_t from);
    void FindUpTo(uint64_t to);
    // The matches at pos (found already, in the frame begun last) that the
    // stream can code, nearest first, each longer than the one before, no
    // longer than the history ends.
    std::span<const MatchCandidate> MatchesAt(uint64_t pos) const {
        const auto k = size_t(pos - first_);
        const Found& at = spans_[k];
        return {matchLists_[k / kChunk].data() + at.start, at.count};
    }

  private:
    static constexpr int kLanes = 8;
    // Positions between the oldest descent under way and the newest one
    // started, at most.
    static constexpr uint64_t kRows = 8 * kLanes;
    // A descent notes one match per node at most, each longer than the one
    // before: lengths 4 to 259.
    static constexpr size_t kMaxFound = 256;
    // The positions of a frame are searched and collected in chunks; each
    // thread runs at most kAhead chunks ahead of the other.
    static constexpr uint32_t kChunk = 4096;
    static constexpr uint32_t kAhead = 3;
    // Trees are split between the threads by the high bits of their roots.
    static constexpr uint32_t kClasses = 64;
    // The classes of the first table of nodes: about the share of the
    // searches the helper takes, as the first thread also parses.
    static constexpr uint32_t kTableSplit = 44;
    // One descent in progress. Positions are kept as entries (see epoch_).
    struct Lane {
        const uint8_t* cur;
        uint32_t* children;  // the table of the tree's nodes
        uint32_t* link[2];   // where the next smaller / larger node hangs
        uint32_t known[2];   // bytes every node below that link shares with cur
        uint32_t self;       // the entry of the position entered
        uint32_t entry;      // next node to visit
        uint32_t minEntry;   // entries below this are out of reach
        uint32_t best;
        uint32_t limit;  // bytes compared at most
        int depth;       // nodes left to visit
        bool noted;      // matches are wanted
        uint32_t found;
        uint64_t pos;
    };
    // Where a position's matches went in a list of its chunk: from where,
    // how many.
    struct Found {
        uint32_t start;
        uint32_t count;
    };
    enum Side : uint8_t { kFirst = 0, kSecond = 1 };

    void Rebase(uint64_t upTo);
    void GrowTree(uint64_t upTo);
    // Enters (and notes the matches of) the positions of chunk c whose
    // trees belong to `side`.
    void Descend(Side side, uint32_t chunk);
    // The first thread's part of the next chunk it has not searched.
    void DescendOwnPart();
    // Collects chunk c in position order (on the helper's thread in a
    // shared frame): the length-3 chain's matches merged with the trees',
    // and the chain entered.
    void CollectChunk(uint32_t chunk);
    // The length-3 chain's nearer matches merged with the tree's, cut to
    // what each offset can carry, appended to matches.
    void Collect(uint64_t pos, const MatchCandidate* tree, uint32_t count,
                 std::vector<MatchCandidate>& matches);
    // By the high bits: a class's roots lie together, apart from the other
    // thread's (whose writes would otherwise steal the cache lines).
    bool Owns(Side side, uint32_t hash) const {
        return ((hash >> classShift_) < split_) == (side == kSecond);
    }
    void HelperLoop();
    void WaitFor(const std::atomic<uint32_t>& counter, uint32_t atLeast, uint64_t* waitedNs);
    // Moves trees for the next frame to whichever thread waited for the
    // other in this one.
    void Rebalance();

    uint32_t windowSize_;
    int depth_;
    uint32_t nice_;
    int shortDepth_;
    int hash4Bits_;
    int classShift_;
    uint64_t rebaseAt_;
    // Nodes this much nearer than a window are out of reach: their slots
    // may be taken by positions the other thread is entering.
    uint32_t sharedMargin_;
    uint64_t inserted_ = 0;  // positions before this are in the trees
    uint64_t epoch_ = 0;     // entries hold position - epoch_ + 1, 0 = none
    History history_;
    platform::LargeTable<uint32_t> head3_;
    platform::LargeTable<uint32_t> prev3_;  // by position modulo 4096
    platform::LargeTable<uint32_t> roots_;  // by hash of 4 bytes
    // Per position modulo the table size: its smaller and larger subtrees.
    // A finder that will likely share its searches keeps two tables, split
    // by class about where the threads split the trees: a cache line of
    // nodes then seldom holds nodes of both threads (neighbouring positions
    // belong to any tree), which they would take from each other at every
    // position (1.35 x instead of 1.6 x). Chosen with the first frame, as
    // the nodes stay where they are put.
    platform::LargeTable<uint32_t> children_[2];
    bool layoutChosen_ = false, twoTables_ = false;
    uint32_t TableOf(uint32_t hash) const {
        return twoTables_ && (hash >> classShift_) >= kTableSplit;
    }

    // The frame begun last: positions [first_, end_) are collected in
    // chunks from first_ (the first not yet entered); trees take
    // positions before treeEnd_; matches are kept from from_ on.
    uint64_t first_ = 0, from_ = 0, treeEnd_ = 0, end_ = 0;
    uint32_t chunks_ = 0, collected_ = 0, descended_ = 0;
    std::vector<Found> found_[2];                          // by position - first_, per thread
    std::vector<std::vector<MatchCandidate>> lists_[2];    // by chunk, per thread
    std::vector<Found> spans_;                             // by position - first_: in matchLists_
    std::vector<std::vector<MatchCandidate>> matchLists_;  // by chunk

    // The second thread, made when first needed.
    SpareCores* spare_ = nullptr;
    bool shared_ = false;  // this frame is shared
    uint64_t sharedFrames_ = 0;
    uint32_t split_ = 0;  // classes below it are the second thread's
    uint32_t nextSplit_ = kTableSplit;
    std::thread helper_;
    alignas(64) std::atomic<uint32_t> frameNumber_{0};    // bumped to start the helper on a frame
    alignas(64) std::atomic<uint32_t> firstDone_{0};      // chunks the first thread has descended
    alignas(64) std::atomic<uint32_t> collectedDone_{0};  // chunks the helper has collected
    std::atomic<bool> stop_{false};
    uint64_t firstWaitedNs_ = 0, secondWaitedNs_ = 0;
};

}  // namespace cabbuild::quantum_enc
