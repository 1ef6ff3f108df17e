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
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cabbuild/quantum_history.h"
#include "cabbuild/quantum_match_finder.h"

namespace cabbuild::quantum_enc {

class TreeMatchFinder {
  public:
    // depth bounds the nodes visited per descent; a match of niceLength
    // ends it. shortDepth bounds the walk of the length-3 chain. Tree
    // entries are rebased once they span rebaseAt positions (tests lower it).
    TreeMatchFinder(int windowBits, int depth, uint32_t niceLength, int shortDepth,
                    uint64_t rebaseAt = 0xFFFFFF00u);

    void Reset();
    // Adds the next frame's bytes to the history.
    void Append(std::span<const uint8_t> frame);
    uint8_t At(uint64_t pos) const { return history_.At(pos); }
    uint64_t End() const { return history_.End(); }

    // Enters every position before `to` (up to the last three of the
    // history, which wait for more bytes) and finds the matches of each
    // position in [from, to); `from` is at least the previous call's `to`.
    void FindRange(uint64_t from, uint64_t to);
    // The matches at pos (in the last FindRange's range) that the stream
    // can code, nearest first, each longer than the one before, no longer
    // than the history ends.
    std::span<const MatchCandidate> MatchesAt(uint64_t pos) const {
        const size_t k = size_t(pos - rangeFrom_);
        return {matches_.data() + matchStart_[k], matches_.data() + matchStart_[k + 1]};
    }

  private:
    static constexpr int kLanes = 8;
    // Positions between the oldest descent not yet collected and the
    // newest started: a row of found_ each.
    static constexpr uint64_t kRows = 8 * kLanes;
    // A descent notes one match per node at most, each longer than the one
    // before: lengths 4 to 259.
    static constexpr size_t kMaxFound = 256;
    // One descent in progress. Positions are kept as entries (see epoch_).
    struct Lane {
        const uint8_t* cur;
        uint32_t* link[2];  // where the next smaller / larger node hangs
        uint32_t known[2];  // bytes every node below that link shares with cur
        uint32_t self;      // the entry of the position entered
        uint32_t entry;     // next node to visit
        uint32_t minEntry;  // entries below this are out of reach
        uint32_t best;
        uint32_t limit;       // bytes compared at most
        int depth;            // nodes left to visit
        MatchCandidate* out;  // where matches are noted, or null
        uint32_t found;
        uint32_t row;
    };

    void Rebase(uint64_t upTo);
    void GrowTree(uint64_t upTo);
    // The length-3 chain's nearer matches merged with the tree's, cut to
    // what each offset can carry, appended to matches_.
    void Collect(uint64_t pos, const MatchCandidate* tree, uint32_t count);

    uint32_t windowSize_;
    int depth_;
    uint32_t nice_;
    int shortDepth_;
    int hash4Bits_;
    uint64_t rebaseAt_;
    uint64_t inserted_ = 0;
    uint64_t epoch_ = 0;  // entries hold position - epoch_ + 1, 0 = none
    History history_;
    std::vector<uint32_t> head3_;
    std::vector<uint32_t> prev3_;  // by position modulo 4096
    std::vector<uint32_t> roots_;  // by hash of 4 bytes
    // Per position modulo the table size: its smaller and larger subtrees.
    std::vector<uint32_t> children_;
    std::vector<MatchCandidate> found_;  // kRows rows of kMaxFound entries
    uint64_t rangeFrom_ = 0;
    std::vector<MatchCandidate> matches_;
    std::vector<uint32_t> matchStart_;
};

}  // namespace cabbuild::quantum_enc
