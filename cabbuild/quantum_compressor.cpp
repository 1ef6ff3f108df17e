// The Quantum folder compressor. The arithmetic coder's models adapt as items
// are coded, so every parse prices items against a snapshot of the models
// taken for a stretch of input and takes a fresh one for the next stretch.
//
// Levels trade speed for size (see kLevels): the lower ones parse lazily (a
// match is taken unless the next position offers a better one); the higher
// ones find the cheapest sequence of literals and matches for the stretch
// by dynamic programming over positions, with deeper match searches.
#include <algorithm>
#include <memory>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/quantum_encoder.h"
#include "cabbuild/quantum_match_finder.h"
#include "cabbuild/quantum_prices.h"
#include "cabbuild/quantum_tree_finder.h"

namespace cabbuild {

namespace {

using quantum_enc::ItemEncoder;
using quantum_enc::MatchCandidate;
using quantum_enc::MatchFinder;
using quantum_enc::Prices;
using quantum_enc::TreeMatchFinder;

struct Level {
    bool optimal;         // dynamic programming, or lazy matching
    int shortDepth;       // chain positions walked for length-3 matches
    uint32_t niceLength;  // a match this long is taken without weighing the bytes it covers
    int bucketWays;       // > 0: search that many latest positions per hash of 4 bytes...
    int farWays;          // ...and that many per hash of 12 bytes, further back
    int treeDepth;        // > 0 (instead): descend a binary tree of positions this deep
};

// Indexed by level - 1. Measured on the shared corpus (window 21, see
// bench_compress and the README): the lazy parse over 64-way buckets is the
// best size that keeps 8 MB/s; the dynamic-programming parses gain 2 to 4 %
// more for about a half to a quarter of the speed, the most over the trees.
// The buckets miss the long matches far back that the trees find, which the
// far table brings back in part.
constexpr Level kLevels[] = {
    {false, 4, 32, 16, 2, 0}, {false, 4, 32, 64, 2, 0}, {true, 4, 16, 32, 2, 0},
    {true, 4, 64, 0, 0, 16},  {true, 4, 128, 0, 0, 48},
};
static_assert(std::size(kLevels) == kQuantumLevels);

constexpr uint32_t kStretch = 4096;

// Incompressible input (packed assets, already compressed files) finds no
// match at position after position, and the bucket levels spent most of
// their time there searching for nothing. After every 64 such searches in a
// row the bucket levels search one position fewer in each run of positions,
// up to one in 16; every position is still entered into the tables, so the
// first search inside a repeat of earlier bytes (a file packed twice) finds
// it, and one match found searches every position again. At most 15 bytes of
// a repeat's start are coded as literals.
class SearchSkipper {
  public:
    static constexpr uint32_t kMissesPerStep = 64;
    static constexpr uint32_t kLongestStep = 16;

    // Positions to pass before the next search, counting the one searched.
    uint32_t Step() const { return std::min(1 + misses_ / kMissesPerStep, kLongestStep); }
    void Found() { misses_ = 0; }
    void Missed() { ++misses_; }

  private:
    uint32_t misses_ = 0;
};

class QuantumCompressor final : public FolderCompressor {
  public:
    QuantumCompressor(int windowBits, const Level& level)
        : level_(level), windowBits_(windowBits), encoder_(windowBits) {
        nodes_.resize(kStretch + quantum::kMaxMatch + 1);
        literalSum_.resize(kStretch + 2 * quantum::kMaxMatch + 2);
    }

    void ShareCores(SpareCores* spare) override {
        spare_ = spare;
        if (tree_) tree_->ShareWith(spare);
    }

    uint16_t TypeWord() const override {
        return uint16_t(2u | (unsigned(encoder_.WindowBits()) << 8));
    }

    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        // The match finder's tables (tens of MB) are made with the first
        // frame: a compressor made ahead of its turn (the next batch of a
        // parallel create) holds no memory until it starts.
        if (!tree_ && !buckets_) {
            if (level_.treeDepth > 0) {
                tree_ = std::make_unique<TreeMatchFinder>(windowBits_, level_.treeDepth,
                                                          level_.niceLength, level_.shortDepth);
                tree_->ShareWith(spare_);
            } else {
                buckets_ = std::make_unique<MatchFinder>(windowBits_, level_.bucketWays,
                                                         level_.shortDepth, level_.farWays);
            }
        }
        const uint64_t start = End();
        if (tree_) {
            tree_->Append(frame);
            tree_->BeginFrame(start);
        } else {
            buckets_->Append(frame);
        }
        const uint64_t end = End();
        for (uint64_t pos = start; pos < end;)
            pos = level_.optimal ? ParseStretch(pos, end) : LazyStretch(pos, end);
        return encoder_.FinishBlock();
    }

  private:
    struct Node {
        uint32_t cost;
        uint32_t length;  // of the item ending here: 1 = literal
        uint32_t offset;
    };

    uint64_t End() const { return tree_ ? tree_->End() : buckets_->End(); }
    uint8_t At(uint64_t pos) const { return tree_ ? tree_->At(pos) : buckets_->At(pos); }

    // Price of the cheapest way to code the longest usable length of c.
    uint32_t MatchPrice(const MatchCandidate& c) const {
        return prices_.Match(c.length, prices_.MatchOffset(c.offset));
    }

    // What the best candidate at `at` saves against coding its bytes as
    // literals (0 when nothing saves), and that candidate.
    int64_t BestGain(uint64_t at, uint64_t from, uint64_t end, MatchCandidate* best) {
        buckets_->InsertUpTo(at);
        const auto maxLength = uint32_t(std::min<uint64_t>(end - at, quantum::kMaxMatch));
        buckets_->Find(at, maxLength, candidates_);
        int64_t bestGain = 0;
        const auto k = uint32_t(at - from);
        for (const MatchCandidate& c : candidates_) {
            const uint32_t price = MatchPrice(c);
            if (price >= Prices::kInvalid) continue;
            const int64_t gain = int64_t(literalSum_[k + c.length] - literalSum_[k]) - price;
            if (gain > bestGain) {
                bestGain = gain;
                *best = c;
            }
        }
        return bestGain;
    }

    // Codes [pos, pos + kStretch) (a final match may run further) by lazy
    // matching; returns where the next stretch starts.
    uint64_t LazyStretch(uint64_t pos, uint64_t end) {
        prices_.Snapshot(encoder_.Models());
        const auto span = uint32_t(std::min<uint64_t>(kStretch, end - pos));
        // Literal prices of every byte a match from this stretch can cover.
        const auto reach = uint32_t(std::min<uint64_t>(span + 2 * quantum::kMaxMatch, end - pos));
        literalSum_[0] = 0;
        for (uint32_t k = 0; k < reach; ++k)
            literalSum_[k + 1] = literalSum_[k] + prices_.Literal(At(pos + k));

        const uint64_t stop = pos + span;
        uint64_t at = pos;
        MatchCandidate here{}, next{};
        int64_t gain = BestGain(at, pos, end, &here);
        while (at < stop) {
            if (gain <= 0) {
                skipper_.Missed();
                for (const uint64_t resume = std::min<uint64_t>(at + skipper_.Step(), stop);
                     at < resume; ++at)
                    encoder_.Literal(At(at));
                if (at < stop) gain = BestGain(at, pos, end, &here);
                continue;
            }
            skipper_.Found();
            // A match that the next position beats by more than the
            // literal it costs waits: code the literal and weigh again.
            if (here.length < level_.niceLength && at + 1 < stop) {
                const int64_t nextGain = BestGain(at + 1, pos, end, &next);
                if (nextGain > gain) {
                    encoder_.Literal(At(at));
                    ++at;
                    here = next;
                    gain = nextGain;
                    continue;
                }
            }
            encoder_.Match(here.length, here.offset);
            at += here.length;
            if (at < stop) gain = BestGain(at, pos, end, &here);
        }
        return at;
    }

    // Finds and codes the cheapest items for [pos, pos + kStretch) (a final
    // match may run further); returns where the next stretch starts.
    uint64_t ParseStretch(uint64_t pos, uint64_t end) {
        prices_.Snapshot(encoder_.Models());
        const auto span = uint32_t(std::min<uint64_t>(kStretch, end - pos));
        const uint32_t limit = span + quantum::kMaxMatch;
        for (uint32_t k = 0; k <= limit; ++k) nodes_[k].cost = UINT32_MAX;
        nodes_[0] = {0, 0, 0};
        // Positions early in a long repeat are reached from its start (every
        // length of it is weighed) and skip their own search, which would
        // mostly find the same repeat again; a search further in can still
        // find a longer repeat that starts there. (The trees search every
        // position, as each one has to enter its tree: there the skip saves
        // only the weighing.)
        uint32_t searchFrom = 0;
        if (tree_) tree_->FindUpTo(pos + span);
        for (uint32_t k = 0; k < span; ++k) {
            if (nodes_[k].cost == UINT32_MAX) continue;
            const uint64_t at = pos + k;
            const uint32_t base = nodes_[k].cost;
            Relax(k + 1, base + prices_.Literal(At(at)), 1, 0);
            if (k < searchFrom) continue;

            std::span<const MatchCandidate> candidates;
            if (tree_) {
                candidates = tree_->MatchesAt(at);
            } else {
                buckets_->InsertUpTo(at);
                const auto maxLength = uint32_t(std::min<uint64_t>(end - at, quantum::kMaxMatch));
                buckets_->Find(at, maxLength, candidates_);
                candidates = candidates_;
                if (candidates.empty()) {
                    skipper_.Missed();
                    searchFrom = k + skipper_.Step();
                    continue;
                }
                skipper_.Found();
            }
            if (candidates.empty()) continue;
            const MatchCandidate& longest = candidates.back();
            if (longest.length >= level_.niceLength) searchFrom = k + longest.length / 4;
            uint32_t len = 3;
            for (const MatchCandidate& c : candidates) {
                const auto o = prices_.MatchOffset(c.offset);
                if (len == 3 && len <= c.length) {
                    if (o.short3 < Prices::kInvalid) Relax(k + 3, base + o.short3, 3, c.offset);
                    ++len;
                }
                if (len == 4 && len <= c.length) {
                    if (o.short4 < Prices::kInvalid) Relax(k + 4, base + o.short4, 4, c.offset);
                    ++len;
                }
                if (o.long_ < Prices::kInvalid) {
                    const uint32_t offsetBase = base + o.long_;
                    for (; len <= c.length; ++len)
                        Relax(k + len, offsetBase + prices_.LongLength(len), len, c.offset);
                }
                len = c.length + 1;
            }
        }
        // The cheapest end at or past the stretch's end would favour shorter
        // coverage; take the first reachable one (literals always reach span).
        uint32_t stop = span;
        while (nodes_[stop].cost == UINT32_MAX) ++stop;
        path_.clear();
        for (uint32_t k = stop; k > 0; k -= nodes_[k].length) path_.push_back(k);
        uint64_t at = pos;
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            const Node& n = nodes_[*it];
            if (n.length == 1)
                encoder_.Literal(At(at));
            else
                encoder_.Match(n.length, n.offset);
            at += n.length;
        }
        return pos + stop;
    }

    void Relax(uint32_t k, uint32_t cost, uint32_t length, uint32_t offset) {
        if (cost < nodes_[k].cost) nodes_[k] = {cost, length, offset};
    }

    Level level_;
    int windowBits_;
    SpareCores* spare_ = nullptr;
    ItemEncoder encoder_;
    SearchSkipper skipper_;  // the bucket levels' searches; the trees search every position
    // One of the two finders, as the level says (made with the first frame).
    std::unique_ptr<MatchFinder> buckets_;
    std::unique_ptr<TreeMatchFinder> tree_;
    Prices prices_;
    std::vector<Node> nodes_;
    std::vector<uint64_t> literalSum_;
    std::vector<MatchCandidate> candidates_;
    std::vector<uint32_t> path_;
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeQuantumCompressor(int windowBits, int level) {
    if (windowBits < quantum::kMinWindowBits || windowBits > quantum::kMaxWindowBits || level < 1 ||
        level > kQuantumLevels)
        return nullptr;
    return std::make_unique<QuantumCompressor>(windowBits, kLevels[level - 1]);
}

}  // namespace cabbuild
