// The LZX compressor: the cheapest parse of each 32768-byte frame (literals,
// matches from a hash-chained window and from the three repeated distances)
// by the trees of the frame before as prices, and for a group of frames the
// cheapest cover by blocks: frames share a block (one set of trees, read and
// turned into tables once by the decoder) where that costs fewer bits than
// blocks of their own; verbatim or aligned-offset by the block's extra bits,
// and a frame that does not compress stays an uncompressed block.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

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

// The most frames one block may span when the writer passes frames in
// groups. A decoder reads a block's trees and builds its tables once.
constexpr size_t kFramesPerGroup = 8;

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
        const std::span<const uint8_t> one[1] = {frame};
        return std::move(CompressGroup(one)[0]);
    }

    // Blocks of up to this many frames.
    size_t FramesPerGroup() const override { return kFramesPerGroup; }

    std::vector<std::vector<uint8_t>> CompressGroup(
        std::span<const std::span<const uint8_t>> frames) override {
        std::vector<Frame> parsed;
        parsed.reserve(frames.size());
        for (std::span<const uint8_t> frame : frames) parsed.push_back(ParseFrame(frame));
        std::vector<std::vector<uint8_t>> blocks(frames.size());
        for (const Cover& cover : CoverWithBlocks(parsed)) EmitCover(parsed, cover, blocks);
        return blocks;
    }

  private:
    // --- parsing -----------------------------------------------------------

    void PreparePrices() {
        for (uint32_t s = 0; s < kMaxMainSymbols; ++s) {
            uint32_t fallback = s < kNumChars ? 9 : (s < kNumChars + 24 ? 7 : 11);
            if (!havePrices_) fallback = s < kNumChars ? 8 : (s < kNumChars + 24 ? 6 : 10);
            mainPrice_[s] = priceMain_[s] != 0 ? priceMain_[s] : fallback;
        }
        for (uint32_t s = 0; s < kLengthSymbols; ++s)
            lengthPrice_[s] = priceLength_[s] != 0 ? priceLength_[s] : 8;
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

    // --- frames --------------------------------------------------------------

    // Symbol counts of a frame's or a block's items.
    struct Counts {
        std::vector<uint32_t> main, length;
        std::array<uint32_t, kAlignedSymbols> aligned{};  // low 3 bits of long extras
        uint64_t extraBits = 0;                           // all extra bits, verbatim
        void Add(const Counts& other) {
            for (size_t s = 0; s < main.size(); ++s) main[s] += other.main[s];
            for (size_t s = 0; s < length.size(); ++s) length[s] += other.length[s];
            for (size_t s = 0; s < aligned.size(); ++s) aligned[s] += other.aligned[s];
            extraBits += other.extraBits;
        }
    };
    // Code lengths of a block's main and length trees.
    struct Trees {
        std::vector<uint8_t> main, length;
    };
    // A parsed frame: its bytes (E8-translated), its items, their counts
    // and the trees fitted to them.
    struct Frame {
        std::vector<uint8_t> raw;
        std::vector<Token> tokens;
        Counts counts;
        Trees own;
        std::array<uint32_t, 3> repsAfter{};  // the repeated distances after its items
        bool empty = true;
        bool compressible = false;  // smaller as a compressed block than as an uncompressed one
        bool firstHeader = false;   // the folder's first block starts with it
    };

    Frame ParseFrame(std::span<const uint8_t> input) {
        // Every call is a frame to the decoder, even an empty one.
        Frame f;
        const uint32_t frameNumber = frames_++;
        if (input.empty()) return f;
        f.empty = false;
        f.raw.assign(input.begin(), input.end());
        const auto size = static_cast<uint32_t>(f.raw.size());
        f.firstHeader = !firstBlockPlanned_;
        firstBlockPlanned_ = true;
        if (!decidedE8_) {
            translationSize_ =
                lzx_detail::LooksLikeText(f.raw.data(), size) ? 0 : lzx_detail::kE8TranslationSize;
            decidedE8_ = true;
        }
        if (translationSize_ != 0 && frameNumber < kE8FrameLimit) {
            lzx_detail::EncodeE8Frame(f.raw.data(), size, translationSize_, translationPosition_);
            translationPosition_ += size;
        }
        const uint32_t start = finder_.End();
        finder_.Append(f.raw.data(), size);
        f.tokens = Parse(start, size);
        f.repsAfter = reps_;
        f.counts = CountsOf(f.tokens);
        f.own = TreesFor(f.counts);
        // A block of its own, its trees sent against the last frame's, as
        // the decoder would hold them after a block of that frame alone.
        const uint64_t ownBits =
            BlockBits(f.counts, f.own, priceMain_.data(), priceLength_.data(), f.firstHeader);
        // Header, padding, three distances, the bytes and a pad byte.
        const uint64_t rawBytes = (f.firstHeader ? 5 : 0) + 4 + 2 + 12 + size + (size & 1);
        f.compressible = (ownBits + 15) / 16 * 2 <= rawBytes;
        // The next frame is priced by this one's trees, as the decoder
        // would hold them after a block of this frame alone.
        if (f.compressible) {
            std::copy(f.own.main.begin(), f.own.main.end(), priceMain_.begin());
            std::copy(f.own.length.begin(), f.own.length.end(), priceLength_.begin());
            havePrices_ = true;
        }
        return f;
    }

    Counts CountsOf(const std::vector<Token>& tokens) const {
        Counts c;
        c.main.assign(mainSymbols_, 0);
        c.length.assign(kLengthSymbols, 0);
        for (const Token& t : tokens) {
            ++c.main[t.mainSymbol];
            if (t.lengthSymbol >= 0) ++c.length[t.lengthSymbol];
            c.extraBits += t.extraBits;
            if (t.extraBits >= 3) ++c.aligned[t.extraValue & 7];
        }
        return c;
    }

    Trees TreesFor(const Counts& c) const {
        return {lzx_detail::BuildCodeLengths(c.main.data(), mainSymbols_, 16),
                lzx_detail::BuildCodeLengths(c.length.data(), kLengthSymbols, 16)};
    }

    // The aligned-offset tree of a block, or empty when a verbatim block
    // costs no more (an aligned block pays 24 bits for the tree).
    static std::vector<uint8_t> AlignedLengths(const Counts& c) {
        std::vector<uint8_t> lengths =
            lzx_detail::BuildCodeLengths(c.aligned.data(), kAlignedSymbols, 7);
        uint64_t verbatimExtra = 0, alignedExtra = 24;
        for (uint32_t s = 0; s < kAlignedSymbols; ++s) {
            verbatimExtra += 3ull * c.aligned[s];
            alignedExtra += uint64_t{lengths[s]} * c.aligned[s];
        }
        if (alignedExtra >= verbatimExtra) lengths.clear();
        return lengths;
    }

    // The bits of items with these counts coded with `trees`, their extra
    // bits all verbatim.
    uint64_t ItemBits(const Counts& c, const Trees& trees) const {
        uint64_t bits = c.extraBits;
        for (uint32_t s = 0; s < mainSymbols_; ++s) bits += uint64_t{c.main[s]} * trees.main[s];
        for (uint32_t s = 0; s < kLengthSymbols; ++s)
            bits += uint64_t{c.length[s]} * trees.length[s];
        return bits;
    }

    // The bits of a compressed block of items with these counts and trees,
    // its trees sent as changes from `baseMain` and `baseLength`.
    uint64_t BlockBits(const Counts& c, const Trees& trees, const uint8_t* baseMain,
                       const uint8_t* baseLength, bool firstHeader) const {
        LzxBitWriter header;
        if (firstHeader) WriteE8Header(header);
        header.Put(0, 3);
        header.Put(0, 24);
        WriteTrees(header, trees, baseMain, baseLength);
        uint64_t bits = header.BitCount() + ItemBits(c, trees);
        const std::vector<uint8_t> aligned = AlignedLengths(c);
        if (!aligned.empty()) {
            // The tree, then each long extra's low 3 bits by its code.
            bits += 24;
            for (uint32_t s = 0; s < kAlignedSymbols; ++s)
                bits = bits + uint64_t{aligned[s]} * c.aligned[s] - 3ull * c.aligned[s];
        }
        return bits;
    }

    // --- blocks ----------------------------------------------------------------

    // Frames [begin, end) as one block: an empty frame (no block), an
    // uncompressed block (one frame) or a compressed block with `trees`.
    struct Cover {
        size_t begin = 0, end = 0;
        enum Kind { kEmpty, kUncompressed, kCompressed } kind = kCompressed;
        Counts counts;
        Trees trees;
        uint64_t bits = 0;
    };

    // Greedy, frame by frame: a frame joins the block before it when one
    // block of both costs no more bits than two.
    std::vector<Cover> CoverWithBlocks(const std::vector<Frame>& frames) const {
        std::vector<Cover> covers;
        // The trees the decoder holds when the open block starts: those of
        // the last block closed, or of the last group's.
        constexpr size_t kHeld = SIZE_MAX;
        size_t baseCover = kHeld;
        const auto baseMain = [&] {
            return baseCover == kHeld ? heldMain_.data() : covers[baseCover].trees.main.data();
        };
        const auto baseLength = [&] {
            return baseCover == kHeld ? heldLength_.data() : covers[baseCover].trees.length.data();
        };
        bool open = false;
        const auto close = [&] {
            if (!open) return;
            open = false;
            baseCover = covers.size() - 1;
        };
        for (size_t j = 0; j < frames.size(); ++j) {
            const Frame& f = frames[j];
            if (f.empty || !f.compressible) {
                close();
                Cover single;
                single.begin = j;
                single.end = j + 1;
                single.kind = f.empty ? Cover::kEmpty : Cover::kUncompressed;
                covers.push_back(std::move(single));
                continue;
            }
            // A block spans at most a group's frames, whatever a caller
            // passes (its size field has 24 bits).
            if (open && covers.back().end - covers.back().begin < kFramesPerGroup) {
                Cover& block = covers.back();
                Counts merged = block.counts;
                merged.Add(f.counts);
                Trees mergedTrees = TreesFor(merged);
                const bool first = frames[block.begin].firstHeader;
                const uint64_t together =
                    BlockBits(merged, mergedTrees, baseMain(), baseLength(), first);
                const uint64_t apart =
                    block.bits + BlockBits(f.counts, f.own, block.trees.main.data(),
                                           block.trees.length.data(), false);
                if (together <= apart && EachFrameFits(frames, block.begin, j + 1, mergedTrees)) {
                    block.end = j + 1;
                    block.counts = std::move(merged);
                    block.trees = std::move(mergedTrees);
                    block.bits = together;
                    continue;
                }
            }
            close();
            Cover block;
            block.begin = j;
            block.end = j + 1;
            block.counts = f.counts;
            block.trees = f.own;
            block.bits = BlockBits(f.counts, f.own, baseMain(), baseLength(), f.firstHeader);
            covers.push_back(std::move(block));
            open = true;
        }
        return covers;
    }

    // Whether every frame of [begin, end), its items coded with `trees`,
    // stays within its own bytes and a little: a frame's data block then
    // never outgrows the decoder's input buffer, whatever the merge.
    bool EachFrameFits(const std::vector<Frame>& frames, size_t begin, size_t end,
                       const Trees& trees) const {
        for (size_t j = begin; j < end; ++j)
            if (ItemBits(frames[j].counts, trees) / 8 > frames[j].raw.size() + 64) return false;
        return true;
    }

    void EmitCover(const std::vector<Frame>& frames, const Cover& cover,
                   std::vector<std::vector<uint8_t>>& blocks) {
        const Frame& first = frames[cover.begin];
        if (cover.kind == Cover::kEmpty) return;
        if (cover.kind == Cover::kUncompressed) {
            blocks[cover.begin] = EmitUncompressed(first);
            return;
        }
        const std::vector<uint8_t> aligned = AlignedLengths(cover.counts);
        uint64_t size = 0;
        for (size_t j = cover.begin; j < cover.end; ++j) size += frames[j].raw.size();
        LzxBitWriter out;
        if (first.firstHeader) WriteE8Header(out);
        out.Put(aligned.empty() ? kBlockVerbatim : kBlockAligned, 3);
        out.Put(static_cast<uint32_t>(size), 24);
        for (uint8_t len : aligned) out.Put(len, 3);
        WriteTrees(out, cover.trees, heldMain_.data(), heldLength_.data());
        std::copy(cover.trees.main.begin(), cover.trees.main.end(), heldMain_.begin());
        std::copy(cover.trees.length.begin(), cover.trees.length.end(), heldLength_.begin());

        const std::vector<uint16_t> mainCodes =
            lzx_detail::CanonicalCodes(cover.trees.main.data(), mainSymbols_);
        const std::vector<uint16_t> lengthCodes =
            lzx_detail::CanonicalCodes(cover.trees.length.data(), kLengthSymbols);
        const std::vector<uint16_t> alignedCodes =
            aligned.empty() ? std::vector<uint16_t>{}
                            : lzx_detail::CanonicalCodes(aligned.data(), kAlignedSymbols);
        // Each frame's items in its own data block, which ends on a word
        // boundary; the block's items go on in the next one.
        for (size_t j = cover.begin; j < cover.end; ++j) {
            for (const Token& t : frames[j].tokens) {
                out.Put(mainCodes[t.mainSymbol], cover.trees.main[t.mainSymbol]);
                if (t.lengthSymbol >= 0)
                    out.Put(lengthCodes[t.lengthSymbol], cover.trees.length[t.lengthSymbol]);
                if (t.extraBits == 0) continue;
                if (!aligned.empty() && t.extraBits >= 3) {
                    out.Put(t.extraValue >> 3, t.extraBits - 3u);
                    const uint32_t low = t.extraValue & 7;
                    out.Put(alignedCodes[low], aligned[low]);
                } else {
                    out.Put(t.extraValue, t.extraBits);
                }
            }
            out.Flush();
            blocks[j] = std::move(out.Bytes());
            out = LzxBitWriter();
        }
    }

    // The folder's first block starts with the E8 translation header.
    void WriteE8Header(LzxBitWriter& out) const {
        out.Put(translationSize_ != 0 ? 1 : 0, 1);
        if (translationSize_ != 0) {
            out.Put(translationSize_ >> 16, 16);
            out.Put(translationSize_ & 0xFFFF, 16);
        }
    }

    void WriteTrees(LzxBitWriter& out, const Trees& trees, const uint8_t* baseMain,
                    const uint8_t* baseLength) const {
        WriteTreeRange(out, trees.main.data(), baseMain, kNumChars);
        WriteTreeRange(out, trees.main.data() + kNumChars, baseMain + kNumChars,
                       mainSymbols_ - kNumChars);
        WriteTreeRange(out, trees.length.data(), baseLength, kLengthSymbols);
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

    std::vector<uint8_t> EmitUncompressed(const Frame& f) const {
        LzxBitWriter out;
        if (f.firstHeader) WriteE8Header(out);
        const auto size = static_cast<uint32_t>(f.raw.size());
        out.Put(kBlockUncompressed, 3);
        out.Put(size, 24);
        out.AlignForRawBytes();
        // The repeated distances as the frame's parse left them: the next
        // frame was parsed with them, and the decoder takes them from here.
        for (uint32_t r : f.repsAfter) out.PutLe32(r);
        out.PutBytes(f.raw.data(), f.raw.size());
        if ((size & 1) != 0) out.PutBytes(std::array<uint8_t, 1>{0}.data(), 1);
        return std::move(out.Bytes());
    }

    uint32_t windowBits_;
    uint32_t mainSymbols_;
    LzxMatchFinder finder_;
    std::array<uint32_t, 3> reps_{1, 1, 1};
    // The trees of the last frame that compressed, by which the next frame
    // is priced, and the trees the decoder holds (the last block's), against
    // which the next block's are sent.
    std::array<uint8_t, kMaxMainSymbols> priceMain_{};
    std::array<uint8_t, kLengthSymbols> priceLength_{};
    bool havePrices_ = false;
    std::array<uint8_t, kMaxMainSymbols> heldMain_{};
    std::array<uint8_t, kLengthSymbols> heldLength_{};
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
    bool firstBlockPlanned_ = false;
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
