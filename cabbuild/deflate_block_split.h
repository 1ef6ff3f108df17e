// Chooses where a frame's deflate blocks end: each block pays for its own
// code tables, and in exchange fits its codes to its own stretch of data.
#pragma once

#include <cstddef>
#include <vector>

#include "cabbuild/deflate_parse.h"

namespace cabbuild::deflate {

// The segment counts after which blocks end (the last is segments.size()),
// chosen by the blocks' estimated sizes: the symbols' entropy under codes
// fitted to each block, plus what its code tables take.
std::vector<size_t> ChooseBlockEnds(const std::vector<Segment>& segments);

// The counts of segments [from, to) together.
Frequencies Sum(const std::vector<Segment>& segments, size_t from, size_t to);

}  // namespace cabbuild::deflate
