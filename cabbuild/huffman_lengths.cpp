#include "cabbuild/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace cabbuild {

namespace {

// Depths of the leaves of a Huffman tree over weights sorted ascending,
// built with two queues (the leaves, and the inner nodes, which come out
// in ascending weight by construction). Returns the greatest depth.
unsigned HuffmanDepths(const uint32_t* weight, unsigned leaves, uint8_t* depth) {
    std::array<uint32_t, 2 * kMaxHuffmanSymbols> nodeWeight{};
    std::array<uint16_t, 2 * kMaxHuffmanSymbols> parent{};
    std::array<uint8_t, 2 * kMaxHuffmanSymbols> nodeDepth{};
    for (unsigned i = 0; i < leaves; ++i) nodeWeight[i] = weight[i];
    unsigned nextLeaf = 0, nextInner = leaves;
    auto take = [&](unsigned created) {
        if (nextLeaf < leaves &&
            (nextInner >= created || nodeWeight[nextLeaf] <= nodeWeight[nextInner]))
            return nextLeaf++;
        return nextInner++;
    };
    const unsigned root = 2 * leaves - 2;
    for (unsigned node = leaves; node <= root; ++node) {
        const unsigned a = take(node), b = take(node);
        nodeWeight[node] = nodeWeight[a] + nodeWeight[b];
        parent[a] = parent[b] = static_cast<uint16_t>(node);
    }
    nodeDepth[root] = 0;
    unsigned deepest = 0;
    for (unsigned node = root; node-- > 0;) {
        nodeDepth[node] = static_cast<uint8_t>(nodeDepth[parent[node]] + 1);
        if (node < leaves) {
            depth[node] = nodeDepth[node];
            deepest = std::max<unsigned>(deepest, depth[node]);
        }
    }
    return deepest;
}

}  // namespace

void BuildCodeLengths(const uint32_t* freq, unsigned symbols, unsigned maxLength,
                      uint8_t* lengths) {
    if (symbols > kMaxHuffmanSymbols) throw std::invalid_argument("too many Huffman symbols");
    // Used symbols ordered by frequency (ties by symbol, so the result does
    // not depend on the sort's whims).
    std::array<uint64_t, kMaxHuffmanSymbols> keys{};
    unsigned used = 0;
    for (unsigned s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) keys[used++] = uint64_t{freq[s]} << 16 | s;
    }
    if (used == 0) return;
    if (used == 1) {
        const unsigned s = keys[0] & 0xFFFF;
        lengths[s] = 1;
        lengths[s == 0 ? 1 : s - 1] = 1;
        return;
    }
    std::sort(keys.begin(), keys.begin() + used);
    std::array<uint32_t, kMaxHuffmanSymbols> weight{};
    for (unsigned i = 0; i < used; ++i) weight[i] = static_cast<uint32_t>(keys[i] >> 16);
    std::array<uint8_t, kMaxHuffmanSymbols> depth{};
    // Too deep: flatten the weights (halving keeps their order) and build
    // again; each round brings the rarest symbols closer to the common ones.
    while (HuffmanDepths(weight.data(), used, depth.data()) > maxLength)
        for (unsigned i = 0; i < used; ++i) weight[i] = (weight[i] + 1) / 2;
    for (unsigned i = 0; i < used; ++i) lengths[keys[i] & 0xFFFF] = depth[i];
}

}  // namespace cabbuild
