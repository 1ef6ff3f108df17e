// The LZX compressor: one block per 32768-byte frame, the cheapest parse of
// the frame (literals, matches from a hash-chained window and from the three
// repeated distances) by the previous block's trees as prices, and the
// cheapest of verbatim, aligned-offset and uncompressed blocks.
#include <algorithm>
#include <array>
#include <climits>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/lzx_bit_writer.h"
#include "cabbuild/lzx_e8.h"
#include "cabbuild/lzx_huffman_builder.h"
#include "cabbuild/lzx_match_finder.h"
#include "decoders/lzx_tables.h"

namespace cabbuild {

namespace {

using lzx_detail::LzxBitWriter;
using lzx_detail::LzxMatchFinder;
using lzx_detail::Match;
using namespace lzx;  // format constants

// Chain positions walked per search, and the match length that ends the
// search and is taken without weighing the positions it covers. Measured on
// the shared corpus (bench_compress): the parse visits every position, so a
// deeper walk costs in proportion; with 2^20 hash heads and the searches
// ahead prefetched, 20 and 64 give 1.046 x xz -6's size at about 2.3 x its
// speed, 16 and 64 1.050 (beside the target) for little more speed.
constexpr uint32_t kMaxChain = 20;
constexpr uint32_t kNiceLength = 64;

struct Token {
    uint16_t mainSymbol;
    int16_t lengthSymbol;  // -1: none
    uint8_t extraBits;
    uint32_t extraValue;
};

uint32_t SlotOf(uint32_t distance) {
    const uint32_t formatted = distance + 2;
    if (formatted < 4) return formatted;
    if (formatted >= (1u << 18)) return 36 + ((formatted - (1u << 18)) >> 17);
    const uint32_t high = 31 - static_cast<uint32_t>(__builtin_clz(formatted));
    return 2 * high + ((formatted >> (high - 1)) & 1);
}

// A match: a run of `length` bytes from a repeated distance (repIndex 0 to
// 2) or from a new distance.
struct Candidate {
    uint32_t length = 0;
    int repIndex = -1;
    uint32_t distance = 0;
};

class LzxCompressor final : public FolderCompressor {
  public:
    explicit LzxCompressor(int windowBits)
        : windowBits_(static_cast<uint32_t>(windowBits)),
          mainSymbols_(kNumChars + 8 * SlotCount(1u << windowBits)),
          finder_(1u << windowBits, kMaxChain, kNiceLength) {}

    uint16_t TypeWord() const override { return static_cast<uint16_t>(3 | (windowBits_ << 8)); }

    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        // Every call is a frame to the decoder, even an empty one.
        const uint32_t frameNumber = frames_++;
        if (frame.empty()) return {};
        std::vector<uint8_t> bytes(frame.begin(), frame.end());
        const auto size = static_cast<uint32_t>(bytes.size());
        if (!headerWritten_ && !decidedE8_) {
            translationSize_ =
                lzx_detail::LooksLikeText(bytes.data(), size) ? 0 : lzx_detail::kE8TranslationSize;
            decidedE8_ = true;
        }
        if (translationSize_ != 0 && frameNumber < kE8FrameLimit) {
            lzx_detail::EncodeE8Frame(bytes.data(), size, translationSize_, translationPosition_);
            translationPosition_ += size;
        }
        const uint32_t start = finder_.End();
        finder_.Append(bytes.data(), size);
        std::vector<Token> tokens = Parse(start, size);
        return EmitBlock(tokens, bytes);
    }

  private:
    // --- parsing -----------------------------------------------------------

    void PreparePrices() {
        for (uint32_t s = 0; s < kMaxMainSymbols; ++s) {
            uint32_t fallback = s < kNumChars ? 9 : (s < kNumChars + 24 ? 7 : 11);
            if (!haveTrees_) fallback = s < kNumChars ? 8 : (s < kNumChars + 24 ? 6 : 10);
            mainPrice_[s] = previousMain_[s] != 0 ? previousMain_[s] : fallback;
        }
        for (uint32_t s = 0; s < kLengthSymbols; ++s)
            lengthPrice_[s] = previousLength_[s] != 0 ? previousLength_[s] : 8;
    }

    int32_t MatchPrice(uint32_t slot, uint32_t length) const {
        const uint32_t header = std::min(length - kMinMatch, 7u);
        int32_t price = mainPrice_[kNumChars + slot * 8 + header];
        if (header == 7) price += lengthPrice_[length - kMinMatch - 7];
        if (slot >= 4) price += kExtraBits[slot];
        return price;
    }

    // The cheapest items for the frame by the previous block's prices, found
    // by dynamic programming over its positions. Each position keeps the
    // repeated distances of the cheapest way to reach it, so a repeated
    // match is priced against the distances the decoder will then hold.
    std::vector<Token> Parse(uint32_t start, uint32_t size) {
        PreparePrices();
        const uint8_t* data = finder_.At(start);
        nodes_.assign(size + 1, Node{});
        nodes_[0].cost = 0;
        nodes_[0].reps = reps_;
        auto relax = [&](uint32_t to, int32_t cost, uint32_t length, int rep, uint32_t distance,
                         const std::array<uint32_t, 3>& reps) {
            Node& n = nodes_[to];
            if (cost >= n.cost) return;
            n = {cost, length, rep, distance, reps};
        };
        for (uint32_t i = 0; i < size;) {
            const Node& node = nodes_[i];
            const uint32_t position = start + i;
            const uint32_t maxLength = std::min(kMaxMatch, size - i);
            const int32_t base = node.cost;
            const std::array<uint32_t, 3> reps = node.reps;
            relax(i + 1, base + mainPrice_[data[i]], 1, -1, 0, reps);
            uint32_t longest = 0;
            // Repeated distances, from length 2.
            for (int k = 0; k < 3 && maxLength >= kMinMatch; ++k) {
                const uint32_t distance = reps[k];
                if (distance == 0 || distance > position) continue;
                if (k > 0 && (distance == reps[0] || (k == 2 && distance == reps[1]))) continue;
                const uint32_t length = finder_.MatchLength(position, distance, maxLength);
                if (length < kMinMatch) continue;
                std::array<uint32_t, 3> after = reps;
                std::swap(after[0], after[k]);
                for (uint32_t l = kMinMatch; l <= length; ++l)
                    relax(i + l, base + MatchPrice(uint32_t(k), l), l, k, distance, after);
                longest = std::max(longest, length);
            }
            // New distances: each length from the nearest match that has it.
            if (longest < kNiceLength) {
                finder_.Collect(position, maxLength, matches_);
                uint32_t from = 3;
                for (const Match& m : matches_) {
                    if (m.distance == reps[0] || m.distance == reps[1] || m.distance == reps[2]) {
                        from = m.length + 1;
                        continue;
                    }
                    const uint32_t slot = SlotOf(m.distance);
                    const std::array<uint32_t, 3> after{m.distance, reps[0], reps[1]};
                    for (uint32_t l = from; l <= m.length; ++l)
                        relax(i + l, base + MatchPrice(slot, l), l, -1, m.distance, after);
                    from = m.length + 1;
                    longest = std::max(longest, m.length);
                }
            }
            // A long match is taken as it is: the positions it covers are
            // not worth a search of their own.
            if (longest >= kNiceLength) {
                i += longest;
                continue;
            }
            ++i;
        }
        // Back from the end, then forward through the items.
        path_.clear();
        for (uint32_t k = size; k > 0; k -= nodes_[k].length) path_.push_back(k);
        std::vector<Token> tokens;
        tokens.reserve(path_.size());
        uint32_t at = 0;
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            const Node& n = nodes_[*it];
            if (n.length == 1)
                tokens.push_back({data[at], -1, 0, 0});
            else
                tokens.push_back(MatchToken({n.length, n.rep, n.distance}));
            at += n.length;
        }
        return tokens;
    }

    // Builds the token of a match and moves the repeated distances as the
    // decoder will.
    Token MatchToken(const Candidate& c) {
        uint32_t slot;
        Token t{0, -1, 0, 0};
        if (c.repIndex == 0) {
            slot = 0;
        } else if (c.repIndex == 1) {
            std::swap(reps_[0], reps_[1]);
            slot = 1;
        } else if (c.repIndex == 2) {
            std::swap(reps_[0], reps_[2]);
            slot = 2;
        } else {
            slot = SlotOf(c.distance);
            if (slot >= 4) {
                t.extraBits = kExtraBits[slot];
                t.extraValue = c.distance - kPositionBase[slot];
            }
            reps_[2] = reps_[1];
            reps_[1] = reps_[0];
            reps_[0] = c.distance;
        }
        const uint32_t header = std::min(c.length - kMinMatch, 7u);
        t.mainSymbol = static_cast<uint16_t>(kNumChars + slot * 8 + header);
        if (header == 7) t.lengthSymbol = static_cast<int16_t>(c.length - kMinMatch - 7);
        return t;
    }

    // --- block output ------------------------------------------------------

    void WriteE8HeaderOnce(LzxBitWriter& out) {
        if (headerWritten_) return;
        headerWritten_ = true;
        out.Put(translationSize_ != 0 ? 1 : 0, 1);
        if (translationSize_ != 0) {
            out.Put(translationSize_ >> 16, 16);
            out.Put(translationSize_ & 0xFFFF, 16);
        }
    }

    // Writes code lengths as deltas against the previous ones through a pretree.
    static void WriteTreeRange(LzxBitWriter& out, const uint8_t* lengths, const uint8_t* previous,
                               uint32_t count) {
        struct Item {
            uint8_t symbol, extraBits;
            uint8_t extra;
            int8_t delta;  // the symbol after a 19, or -1
        };
        std::vector<Item> items;
        std::array<uint32_t, kPretreeSymbols> freq{};
        auto delta = [&](uint32_t i) {
            return static_cast<uint8_t>((previous[i] + 17 - lengths[i]) % 17);
        };
        for (uint32_t i = 0; i < count;) {
            uint32_t run = 1;
            while (i + run < count && lengths[i + run] == lengths[i] && run < 51) ++run;
            if (lengths[i] == 0 && run >= 20) {
                items.push_back({18, 5, static_cast<uint8_t>(run - 20), -1});
            } else if (lengths[i] == 0 && run >= 4) {
                run = std::min(run, 19u);
                items.push_back({17, 4, static_cast<uint8_t>(run - 4), -1});
            } else if (run >= 4) {
                run = std::min(run, 5u);
                items.push_back(
                    {19, 1, static_cast<uint8_t>(run - 4), static_cast<int8_t>(delta(i))});
                ++freq[delta(i)];
            } else {
                run = 1;
                items.push_back({delta(i), 0, 0, -1});
            }
            ++freq[items.back().symbol];
            i += run;
        }
        std::vector<uint8_t> pretree =
            lzx_detail::BuildCodeLengths(freq.data(), kPretreeSymbols, 15);
        std::vector<uint16_t> codes = lzx_detail::CanonicalCodes(pretree.data(), kPretreeSymbols);
        for (uint8_t len : pretree) out.Put(len, 4);
        for (const Item& item : items) {
            out.Put(codes[item.symbol], pretree[item.symbol]);
            out.Put(item.extra, item.extraBits);
            if (item.delta >= 0) out.Put(codes[item.delta], pretree[item.delta]);
        }
    }

    std::vector<uint8_t> EmitBlock(const std::vector<Token>& tokens,
                                   const std::vector<uint8_t>& raw) {
        const auto size = static_cast<uint32_t>(raw.size());
        std::vector<uint32_t> mainFreq(mainSymbols_, 0), lengthFreq(kLengthSymbols, 0);
        std::array<uint32_t, kAlignedSymbols> alignedFreq{};
        for (const Token& t : tokens) {
            ++mainFreq[t.mainSymbol];
            if (t.lengthSymbol >= 0) ++lengthFreq[t.lengthSymbol];
            if (t.extraBits >= 3) ++alignedFreq[t.extraValue & 7];
        }
        std::vector<uint8_t> mainLengths =
            lzx_detail::BuildCodeLengths(mainFreq.data(), mainSymbols_, 16);
        std::vector<uint8_t> lengthLengths =
            lzx_detail::BuildCodeLengths(lengthFreq.data(), kLengthSymbols, 16);
        std::vector<uint8_t> alignedLengths =
            lzx_detail::BuildCodeLengths(alignedFreq.data(), kAlignedSymbols, 7);

        // Aligned blocks pay 24 bits of tree to code the low 3 extra bits.
        uint64_t verbatimExtra = 0, alignedExtra = 24;
        for (uint32_t s = 0; s < kAlignedSymbols; ++s) {
            verbatimExtra += 3ull * alignedFreq[s];
            alignedExtra += uint64_t{alignedLengths[s]} * alignedFreq[s];
        }
        const bool aligned = alignedExtra < verbatimExtra;

        LzxBitWriter out;
        const bool firstHeader = !headerWritten_;
        WriteE8HeaderOnce(out);
        out.Put(aligned ? kBlockAligned : kBlockVerbatim, 3);
        out.Put(size, 24);
        if (aligned)
            for (uint8_t len : alignedLengths) out.Put(len, 3);
        WriteTreeRange(out, mainLengths.data(), previousMain_.data(), kNumChars);
        WriteTreeRange(out, mainLengths.data() + kNumChars, previousMain_.data() + kNumChars,
                       mainSymbols_ - kNumChars);
        WriteTreeRange(out, lengthLengths.data(), previousLength_.data(), kLengthSymbols);

        std::vector<uint16_t> mainCodes =
            lzx_detail::CanonicalCodes(mainLengths.data(), mainSymbols_);
        std::vector<uint16_t> lengthCodes =
            lzx_detail::CanonicalCodes(lengthLengths.data(), kLengthSymbols);
        std::vector<uint16_t> alignedCodes =
            lzx_detail::CanonicalCodes(alignedLengths.data(), kAlignedSymbols);
        for (const Token& t : tokens) {
            out.Put(mainCodes[t.mainSymbol], mainLengths[t.mainSymbol]);
            if (t.lengthSymbol >= 0)
                out.Put(lengthCodes[t.lengthSymbol], lengthLengths[t.lengthSymbol]);
            if (t.extraBits == 0) continue;
            if (aligned && t.extraBits >= 3) {
                out.Put(t.extraValue >> 3, t.extraBits - 3u);
                const uint32_t low = t.extraValue & 7;
                out.Put(alignedCodes[low], alignedLengths[low]);
            } else {
                out.Put(t.extraValue, t.extraBits);
            }
        }
        out.Flush();

        // Header, padding, three distances, the bytes and a pad byte.
        const uint64_t rawSize = (firstHeader ? 5 : 0) + 4 + 2 + 12 + size + (size & 1);
        if (out.Bytes().size() > rawSize) return EmitUncompressed(raw, firstHeader);

        std::copy(mainLengths.begin(), mainLengths.end(), previousMain_.begin());
        std::copy(lengthLengths.begin(), lengthLengths.end(), previousLength_.begin());
        haveTrees_ = true;
        return std::move(out.Bytes());
    }

    std::vector<uint8_t> EmitUncompressed(const std::vector<uint8_t>& raw, bool firstHeader) {
        if (firstHeader) headerWritten_ = false;  // the discarded block carried it
        LzxBitWriter out;
        WriteE8HeaderOnce(out);
        const auto size = static_cast<uint32_t>(raw.size());
        out.Put(kBlockUncompressed, 3);
        out.Put(size, 24);
        out.AlignForRawBytes();
        for (uint32_t r : reps_) out.PutLe32(r);
        out.PutBytes(raw.data(), raw.size());
        if ((size & 1) != 0) out.PutBytes(std::array<uint8_t, 1>{0}.data(), 1);
        return std::move(out.Bytes());
    }

    uint32_t windowBits_;
    uint32_t mainSymbols_;
    LzxMatchFinder finder_;
    std::array<uint32_t, 3> reps_{1, 1, 1};
    std::array<uint8_t, kMaxMainSymbols> previousMain_{};
    std::array<uint8_t, kLengthSymbols> previousLength_{};
    bool haveTrees_ = false;
    std::array<int32_t, kMaxMainSymbols> mainPrice_{};
    std::array<int32_t, kLengthSymbols> lengthPrice_{};
    // One per position of the frame being parsed: the cheapest way found
    // to reach it, the item that ends there, and the repeated distances
    // after that item.
    struct Node {
        int32_t cost = INT32_MAX;
        uint32_t length = 0;
        int rep = -1;
        uint32_t distance = 0;
        std::array<uint32_t, 3> reps{};
    };
    std::vector<Node> nodes_;
    std::vector<uint32_t> path_;
    std::vector<Match> matches_;

    bool decidedE8_ = false;
    bool headerWritten_ = false;
    uint32_t translationSize_ = 0;
    uint32_t translationPosition_ = 0;
    uint32_t frames_ = 0;
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeLzxCompressor(int windowBits) {
    if (windowBits < static_cast<int>(kMinWindowBits) ||
        windowBits > static_cast<int>(kMaxWindowBits))
        return nullptr;
    return std::make_unique<LzxCompressor>(windowBits);
}

}  // namespace cabbuild
