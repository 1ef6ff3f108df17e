#include "cabbuild/deflate_parse.h"

#include <algorithm>

namespace cabbuild::deflate {

ParseParams ParamsForLevel(int level) {
    // chain, nice, lazy, good, shortReach. Level 6 is the smallest output
    // at which the chain walk stays short enough for twice zlib's speed
    // (bench_compress): it comes out no larger than zlib's level 6.
    static const ParseParams kLevels[] = {
        {4, 16, 0, 0, 4096},          // 1
        {8, 24, 0, 0, 4096},          // 2
        {12, 32, 0, 0, 8192},         // 3
        {12, 32, 16, 8, 8192},        // 4
        {20, 64, 16, 12, 8192},       // 5
        {32, 128, 24, 16, 8192},      // 6
        {96, 128, 32, 16, 8192},      // 7
        {512, 258, 128, 32, 16384},   // 8
        {4096, 258, 258, 32, 32768},  // 9
    };
    return kLevels[std::clamp(level, 1, 9) - 1];
}

size_t ParseFrame(MatchFinder& finder, const ParseParams& params, Item* items,
                  std::vector<Segment>* segments) {
    MatchCursor cursor = finder.Cursor();
    const uint32_t end = finder.FrameEnd();
    segments->clear();
    segments->reserve((end - finder.FrameStart()) / kSegmentBytes + 1);
    segments->emplace_back();
    Frequencies* freq = &segments->back().freq;
    uint32_t segmentEnd = finder.FrameStart() + kSegmentBytes;
    Item* out = items;
    auto nextSegment = [&] {
        segments->back().itemEnd = static_cast<size_t>(out - items);
        segments->emplace_back();
        freq = &segments->back().freq;
        segmentEnd += kSegmentBytes;
    };
    // Positions with fewer than 4 bytes left are not hashed: literals.
    const uint32_t hashEnd = end >= 3 ? end - 3 : 0;
    uint32_t pos = finder.FrameStart();
    uint32_t inserted = pos;  // positions below are in the chains
    auto literal = [&](uint32_t at) {
        const unsigned byte = *cursor.At(at);
        *out++ = LiteralItem(byte);
        ++freq->litLen[byte];
    };
    // The longest match at `at` longer than `best`; a 3-byte one nearby
    // when nothing of 4 bytes or more turns up.
    auto search = [&](uint32_t at, unsigned best, unsigned chain) {
        uint32_t latest3 = 0;
        const uint32_t candidate = cursor.Insert(at, &latest3);
        inserted = at + 1;
        const Match m = cursor.Longest(at, candidate, best, chain, params.nice);
        if (m.length != 0 || best >= kMinMatch) return m;
        return cursor.Short(at, latest3, params.shortReach);
    };
    while (pos < hashEnd) {
        if (pos >= segmentEnd) nextSegment();
        Match m = search(pos, kMinMatch - 1, params.chain);
        if (m.length == 0) {
            literal(pos++);
            continue;
        }
        // Lazy: a longer match one byte on is worth a literal first.
        while (m.length < params.lazy && pos + 1 < hashEnd) {
            const unsigned chain = m.length >= params.good ? params.chain / 4 : params.chain;
            const Match next = search(pos + 1, m.length, chain);
            if (next.length == 0) break;
            literal(pos++);
            m = next;
        }
        *out++ = MatchItem(m.length, m.distance);
        ++freq->litLen[kEndOfBlock + 1 + LengthSymbol(m.length)];
        ++freq->distance[DistanceSymbol(m.distance)];
        const uint32_t matchEnd = pos + m.length;
        for (uint32_t at = std::max(inserted, pos + 1); at < std::min(matchEnd, hashEnd); ++at)
            cursor.Insert(at);
        inserted = std::max(inserted, matchEnd);
        pos = matchEnd;
    }
    while (pos < end) literal(pos++);
    segments->back().itemEnd = static_cast<size_t>(out - items);
    return segments->back().itemEnd;
}

}  // namespace cabbuild::deflate
