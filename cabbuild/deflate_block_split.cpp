#include "cabbuild/deflate_block_split.h"

#include <array>
#include <bit>
#include <cstdint>

#include "cabbuild/folder_compressor.h"

namespace cabbuild::deflate {

namespace {

// log2(x) for x >= 1 to within about 0.005: the exponent of the float and
// a parabola through the mantissa. Plenty for comparing block sizes.
float Log2(float x) {
    const auto bits = std::bit_cast<uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 255) - 128);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    return exponent + (-0.34484843f * m + 2.02466578f) * m - 0.67487759f;
}

// Bits of the symbols counted in `to` minus `from` under ideal codes:
// total * log2(total) - sum of count * log2(count), over the symbols the
// frame uses at all.
float EntropyBits(const uint32_t* to, const uint32_t* from, const uint16_t* symbols, unsigned count,
                  uint32_t extra, unsigned* used) {
    float sum = 0;
    uint32_t total = extra;
    if (extra != 0) sum += static_cast<float>(extra) * Log2(static_cast<float>(extra));
    for (unsigned k = 0; k < count; ++k) {
        const unsigned s = symbols[k];
        const uint32_t n = to[s] - from[s];
        if (n == 0) continue;
        ++*used;
        total += n;
        const auto f = static_cast<float>(n);
        sum += f * Log2(f);
    }
    return total == 0 ? 0 : static_cast<float>(total) * Log2(static_cast<float>(total)) - sum;
}

// The symbols with a count in `counts`.
template <size_t N>
unsigned UsedSymbols(const uint32_t (&counts)[N], uint16_t* symbols) {
    unsigned used = 0;
    for (unsigned s = 0; s < N; ++s)
        if (counts[s] != 0) symbols[used++] = static_cast<uint16_t>(s);
    return used;
}

// What a block's code tables take for this many used symbols, fitted to
// the dynamic headers this compressor writes (3 to 6 bits a symbol).
float HeaderBits(unsigned used) {
    return 200.0f + 2.3f * static_cast<float>(used);
}

}  // namespace

Frequencies Sum(const std::vector<Segment>& segments, size_t from, size_t to) {
    Frequencies total;
    for (size_t k = from; k < to; ++k) {
        for (unsigned s = 0; s < kLitLenSymbols; ++s) total.litLen[s] += segments[k].freq.litLen[s];
        for (unsigned s = 0; s < kDistanceSymbols; ++s)
            total.distance[s] += segments[k].freq.distance[s];
    }
    return total;
}

std::vector<size_t> ChooseBlockEnds(const std::vector<Segment>& segments) {
    constexpr size_t kMost = kFrameSize / kSegmentBytes + 1;
    const size_t n = segments.size();
    if (n <= 1 || n > kMost) return {n};
    // Running totals, so that any stretch's counts are one subtraction (on
    // the stack: this runs for every frame).
    std::array<Frequencies, kMost + 1> prefix;
    for (size_t k = 0; k < n; ++k) {
        for (unsigned s = 0; s < kLitLenSymbols; ++s)
            prefix[k + 1].litLen[s] = prefix[k].litLen[s] + segments[k].freq.litLen[s];
        for (unsigned s = 0; s < kDistanceSymbols; ++s)
            prefix[k + 1].distance[s] = prefix[k].distance[s] + segments[k].freq.distance[s];
    }
    uint16_t litLens[kLitLenSymbols], distances[kDistanceSymbols];
    const unsigned litLenCount = UsedSymbols(prefix[n].litLen, litLens);
    const unsigned distanceCount = UsedSymbols(prefix[n].distance, distances);
    // Cheapest cut of the first j segments, over where its last block starts.
    std::array<float, kMost + 1> best{};
    std::array<size_t, kMost + 1> start{};
    for (size_t j = 1; j <= n; ++j) {
        for (size_t i = 0; i < j; ++i) {
            unsigned used = 0;
            // The end-of-block symbol is the one extra literal/length symbol.
            const float bits =
                EntropyBits(prefix[j].litLen, prefix[i].litLen, litLens, litLenCount, 1, &used) +
                EntropyBits(prefix[j].distance, prefix[i].distance, distances, distanceCount, 0,
                            &used) +
                HeaderBits(used);
            if (i == 0 || best[i] + bits < best[j]) {
                best[j] = best[i] + bits;
                start[j] = i;
            }
        }
    }
    std::vector<size_t> ends;
    for (size_t j = n; j > 0; j = start[j]) ends.insert(ends.begin(), j);
    return ends;
}

}  // namespace cabbuild::deflate
