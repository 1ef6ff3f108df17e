// Turns a frame into deflate's literals and matches, greedily or lazily by
// level, counting the symbols each block's Huffman codes are built from.
#pragma once

#include <cstdint>
#include <vector>

#include "cabbuild/deflate_match_finder.h"

namespace cabbuild::deflate {

// One literal or match: a literal is the byte with distance 0; a match
// holds its length (3..258) in the low bits and its distance above them.
using Item = uint32_t;
inline Item LiteralItem(unsigned byte) {
    return byte;
}
inline Item MatchItem(unsigned length, unsigned distance) {
    return distance << 16 | length;
}

struct Frequencies {
    uint32_t litLen[kLitLenSymbols] = {};
    uint32_t distance[kDistanceSymbols] = {};
};

// How hard a level looks for matches.
struct ParseParams {
    // Candidates tried per position.
    unsigned chain;
    // A match this long is taken at once.
    unsigned nice;
    // A match shorter than this is held back while the next position is
    // searched for a longer one (0: greedy).
    unsigned lazy;
    // After a match this long that search tries a quarter of the chain.
    unsigned good;
    // How far back a 3-byte match may lie: further, it costs more than
    // its three literals.
    unsigned shortReach;
};

// A stretch of the frame's items (those starting in kSegmentBytes of
// input) with its symbol counts: blocks are cut between segments.
inline constexpr uint32_t kSegmentBytes = 4096;
struct Segment {
    size_t itemEnd = 0;
    Frequencies freq;
};

// The parameters of deflate level 1..9.
ParseParams ParamsForLevel(int level);

// The current frame of `finder` as literals and matches in `items` (room
// for one per byte of the frame), their symbols counted segment by segment
// in `segments`. Returns the number of items.
size_t ParseFrame(MatchFinder& finder, const ParseParams& params, Item* items,
                  std::vector<Segment>* segments);

}  // namespace cabbuild::deflate
