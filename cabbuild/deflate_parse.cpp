#include "cabbuild/deflate_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cabbuild::deflate {

namespace {}  // namespace

ParseParams ParamsForLevel(int level) {
    // chain, nice, lazy, good, shortReach
    static const ParseParams kLevels[] = {
        {4, 16, 0, 0, 4096},        // 1
        {8, 24, 0, 0, 4096},        // 2
        {16, 32, 0, 0, 4096},       // 3
        {16, 32, 12, 8, 4096},      // 4
        {24, 64, 16, 8, 4096},      // 5
        {48, 128, 16, 8, 4096},     // 6
        {128, 128, 32, 8, 4096},    // 7
        {512, 258, 128, 32, 4096},  // 8
        {4096, 258, 258, 32, 4096}  // 9
    };
    ParseParams p = kLevels[std::clamp(level, 1, 9) - 1];
    if (const char* e = getenv("DP"))
        sscanf(e, "%u,%u,%u,%u,%u", &p.chain, &p.nice, &p.lazy, &p.good, &p.shortReach);  // TEMP
    return p;
}

void ParseFrame(MatchFinder& finder, const ParseParams& params, std::vector<Item>* items,
                std::vector<Segment>* segments) {
    const uint32_t end = finder.FrameEnd();
    items->clear();
    segments->clear();
    segments->reserve((end - finder.FrameStart()) / kSegmentBytes + 1);
    segments->emplace_back();
    Frequencies* freq = &segments->back().freq;
    uint32_t segmentEnd = finder.FrameStart() + kSegmentBytes;
    auto nextSegment = [&] {
        segments->back().itemEnd = items->size();
        segments->emplace_back();
        freq = &segments->back().freq;
        segmentEnd += kSegmentBytes;
    };
    // Positions with fewer than 4 bytes left are not hashed: literals.
    const uint32_t hashEnd = end >= 3 ? end - 3 : 0;
    uint32_t pos = finder.FrameStart();
    uint32_t inserted = pos;  // positions below are in the chains
    auto literal = [&](uint32_t at) {
        const unsigned byte = *finder.At(at);
        items->push_back(LiteralItem(byte));
        ++freq->litLen[byte];
    };
    auto search = [&](uint32_t at, unsigned best, unsigned chain) {
        const Match shortMatch = best < kMinMatch ? finder.Short(at, params.shortReach) : Match{};
        const uint32_t candidate = finder.Insert(at);
        inserted = at + 1;
        const Match m = finder.Longest(at, candidate, best, chain, params.nice);
        return m.length != 0 ? m : shortMatch;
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
        items->push_back(MatchItem(m.length, m.distance));
        ++freq->litLen[kEndOfBlock + 1 + LengthSymbol(m.length)];
        ++freq->distance[DistanceSymbol(m.distance)];
        const uint32_t matchEnd = pos + m.length;
        for (uint32_t at = std::max(inserted, pos + 1); at < std::min(matchEnd, hashEnd); ++at)
            finder.Insert(at);
        inserted = std::max(inserted, matchEnd);
        pos = matchEnd;
    }
    while (pos < end) literal(pos++);
    segments->back().itemEnd = items->size();
}

}  // namespace cabbuild::deflate
