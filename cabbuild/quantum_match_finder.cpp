#include "cabbuild/quantum_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cabbuild/common_length.h"
#include "decoders/quantum_model.h"

namespace cabbuild::quantum_enc {

namespace {
constexpr int kHash3Bits = 14;
constexpr int kHash4Bits = 17;
constexpr uint32_t kGoodLength = 32;
constexpr int kMaxBucketWays = 64;
constexpr uint64_t kPrefetchAhead = 8;
// The far table hashes this many bytes: shorter matches far back rarely pay
// for their offset (8 and 16 measured a little worse on the corpus).
constexpr uint32_t kFarLength = 12;

// Bit w set where tags[w] == tag, for the first `ways` (a power of two up
// to 64) tags of a row; the row is followed by at least 15 readable bytes.
uint64_t TagMatches(const uint8_t* tags, int ways, uint8_t tag) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(char(tag));
    for (int k = 0; k < ways; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + k));
        mask |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))) << k;
    }
    if (ways < 64) mask &= (uint64_t(1) << ways) - 1;
#else
    for (int k = 0; k < ways; ++k) mask |= uint64_t(tags[k] == tag) << k;
#endif
    return mask;
}
}  // namespace

MatchFinder::MatchFinder(int windowBits, int bucketWays, int shortDepth, int farWays,
                         uint64_t rebaseAt)
    : windowSize_(1u << windowBits),
      shortDepth_(shortDepth),
      bucketWays_(int(std::bit_ceil(unsigned(std::clamp(bucketWays, 1, kMaxBucketWays))))),
      farWays_(std::max(farWays, 0)),
      // Half a row per window position.
      farBits_(std::clamp(windowBits - 1, 10, 20)),
      // Buckets hold four times as many entries as the window has
      // positions (fewer measured a little larger output at window 21),
      // so a small window gets small tables.
      hash4Bits_(
          std::clamp(windowBits + 2 - std::countr_zero(unsigned(bucketWays_)), 10, kHash4Bits)),
      rebaseAt_(rebaseAt),
      history_(windowSize_) {
    Reset();
}

void MatchFinder::Reset() {
    inserted_ = 0;
    epoch_ = 0;
    history_.Clear();
    head3_.assign(size_t(1) << kHash3Bits, 0);
    prev3_.assign(quantum::kMatch3MaxOffset, 0);
    buckets_.assign(size_t(bucketWays_) << hash4Bits_, 0);
    // 16 spare bytes: the tags of a row are compared 16 at a time.
    bucketTags_.assign((size_t(bucketWays_) << hash4Bits_) + 16, 0);
    bucketHead_.assign(size_t(1) << hash4Bits_, 0);
    farHead_.assign(size_t(farWays_) << farBits_, 0);
}

// Row of the far table for the kFarLength bytes at p.
uint32_t* MatchFinder::FarRow(const uint8_t* p) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + kFarLength - 8, 8);
    const auto h =
        size_t(((a ^ (b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull) >> (64 - farBits_));
    return &farHead_[h * size_t(farWays_)];
}

void MatchFinder::Append(std::span<const uint8_t> frame) {
    history_.Append(frame);
}

void MatchFinder::Rebase() {
    const uint64_t newEpoch = inserted_ - windowSize_;
    const auto delta = uint32_t(newEpoch - epoch_);
    for (auto* table : {&head3_, &prev3_, &buckets_, &farHead_})
        for (uint32_t& e : *table) e = e > delta ? e - delta : 0;
    epoch_ = newEpoch;
}

void MatchFinder::InsertUpTo(uint64_t pos) {
    // Every position with 4 bytes known; the last few of the history wait
    // for the next frame.
    const uint64_t limit = std::min<uint64_t>(pos, End() >= 3 ? End() - 3 : 0);
    // Locals for everything the loop reads: its byte stores could alias
    // any member, which would otherwise be read again after each of them.
    const uint8_t* const data = history_.Data();
    const uint64_t base = history_.Base(), end = End();
    const int hash4Bits = hash4Bits_;
    const auto hash4 = [&](uint64_t at) { return Hash4Of(data + (at - base), hash4Bits); };
    const auto hash3 = [&](uint64_t at) { return Hash3Of(data + (at - base), kHash3Bits); };
    uint32_t* const head3 = head3_.data();
    uint32_t* const prev3 = prev3_.data();
    const size_t ways = size_t(bucketWays_);
    uint32_t* const buckets = buckets_.data();
    uint8_t* const tags = bucketTags_.data();
    uint8_t* const bucketHead = bucketHead_.data();
    for (uint64_t at = inserted_; at < limit; ++at) {
        if (at - epoch_ >= rebaseAt_ && at > windowSize_) {
            inserted_ = at;
            Rebase();
        }
        // The hash table is far larger than the caches: ask for the entry a
        // few positions ahead (inserted or searched soon) while this one is
        // worked on.
        if (at + kPrefetchAhead + 4 <= end) {
            // The whole bucket: the search reads its tags and entries.
            const size_t ahead = hash4(at + kPrefetchAhead);
            const size_t row = ahead * ways;
            __builtin_prefetch(&bucketHead[ahead]);
            __builtin_prefetch(&tags[row]);
            for (size_t w = 0; w < ways; w += 16) __builtin_prefetch(&buckets[row + w]);
        }
        const auto entry = uint32_t(at - epoch_ + 1);
        const uint32_t h3 = hash3(at);
        prev3[at % quantum::kMatch3MaxOffset] = head3[h3];
        head3[h3] = entry;
        const uint32_t h4 = hash4(at);
        // The last position of a history has no fifth byte yet; its tag 0
        // can only hide it from a longer match, never invent one.
        const auto head = uint8_t((bucketHead[h4] + 1) & (ways - 1));
        bucketHead[h4] = head;
        const size_t slot = h4 * ways + head;
        buckets[slot] = entry;
        tags[slot] = at + 4 < end ? data[at + 4 - base] : 0;
        if (farWays_ > 0 && at + kFarLength <= end) {
            uint32_t* row = FarRow(data + (at - base));
            for (int w = farWays_ - 1; w > 0; --w) row[w] = row[w - 1];
            row[0] = entry;
            if (at + kPrefetchAhead + kFarLength <= end)
                __builtin_prefetch(FarRow(data + (at + kPrefetchAhead - base)));
        }
    }
    inserted_ = std::max(inserted_, limit);
}

template <typename Next>
void MatchFinder::Walk(uint64_t pos, uint32_t entry, uint32_t maxDistance, int depth,
                       uint32_t maxLength, Next next) {
    const uint8_t* cur = history_.Ptr(pos);
    uint32_t best = 2;
    for (; entry != 0 && depth > 0; --depth) {
        const uint64_t cand = epoch_ + entry - 1;
        if (cand >= pos || pos - cand > maxDistance || cand < history_.Base()) break;
        const uint8_t* c = history_.Ptr(cand);
        if (c[best] == cur[best] && c[0] == cur[0]) {
            const uint32_t len = CommonLength(c, cur, maxLength);
            if (len > best) {
                found_.push_back({len, uint32_t(pos - cand)});
                // A good match found: the rest of the chain rarely beats it
                // by enough to pay for the walk.
                if (best < kGoodLength && len >= kGoodLength) depth = depth / 4 + 1;
                best = len;
                if (best >= maxLength) break;
            }
        }
        const uint32_t following = next(cand);
        if (following == 0 || epoch_ + following - 1 >= cand) break;
        entry = following;
    }
}

int MatchFinder::Gather(uint64_t pos, const uint32_t* bucket, unsigned head, uint64_t ways,
                        const uint8_t** cands) const {
    // Latest first: the slots from the head down to 0, then from the top
    // down to just above the head (the bucket is a ring).
    const uint64_t upToHead = head == 63 ? ~uint64_t(0) : (uint64_t(2) << head) - 1;
    int n = 0;
    for (uint64_t part : {ways & upToHead, ways & ~upToHead}) {
        while (part != 0) {
            const auto slot = unsigned(63 - std::countl_zero(part));
            part &= ~(uint64_t(1) << slot);
            // Older entries sit further round the ring: once one is out of
            // reach, so are the rest.
            if (bucket[slot] == 0) return n;
            const uint64_t cand = epoch_ + bucket[slot] - 1;
            if (cand >= pos || pos - cand > windowSize_ || cand < history_.Base()) return n;
            cands[n] = history_.Ptr(cand);
            __builtin_prefetch(cands[n]);
            ++n;
        }
    }
    return n;
}

void MatchFinder::SearchBucket(uint64_t pos, uint32_t maxLength) {
    const uint8_t* cur = history_.Ptr(pos);
    const uint32_t h4 = Hash4Of(history_.Ptr(pos), hash4Bits_);
    const uint32_t* bucket = &buckets_[size_t(h4) * size_t(bucketWays_)];
    const unsigned head = bucketHead_[h4];
    // First the candidates worth a look, their bytes asked for all at once
    // (fetched one after the other they would wait on memory in turn): the
    // latest, which gives the nearest length-4 match, and then only those
    // that share the fifth byte, the only ones that can be longer.
    const size_t row = size_t(h4) * size_t(bucketWays_);
    uint64_t ways = maxLength > 4 ? TagMatches(&bucketTags_[row], bucketWays_, cur[4]) : 0;
    ways |= uint64_t(1) << head;
    const uint8_t* cands[kMaxBucketWays];
    const int n = Gather(pos, bucket, head, ways, cands);
    uint32_t best = 3;
    for (int k = 0; k < n; ++k) {
        const uint8_t* c = cands[k];
        if (c[best] != cur[best] || c[0] != cur[0]) continue;
        const uint32_t len = CommonLength(c, cur, maxLength);
        if (len > best) {
            found_.push_back({len, uint32_t(cur - c)});
            best = len;
            if (best >= maxLength) break;
        }
    }
    // The latest positions with the same first 12 bytes, beyond the
    // candidates the bucket still holds: the long matches far back that the
    // latest positions of a common 4-byte hash never reach.
    if (farWays_ > 0 && best < maxLength && pos + kFarLength <= End()) {
        const uint32_t* farRow = FarRow(cur);
        const uint32_t farthest = n > 0 ? uint32_t(cur - cands[n - 1]) : 0;
        for (int w = 0; w < farWays_ && best < maxLength; ++w) {
            const uint64_t cand = epoch_ + farRow[w] - 1;
            if (farRow[w] == 0 || cand >= pos || pos - cand > windowSize_ ||
                cand < history_.Base() || pos - cand <= farthest)
                continue;
            const uint32_t len = CommonLength(history_.Ptr(cand), cur, maxLength);
            if (len > best) {
                found_.push_back({len, uint32_t(pos - cand)});
                best = len;
            }
        }
    }
}

void MatchFinder::Find(uint64_t pos, uint32_t maxLength, std::vector<MatchCandidate>& out) {
    out.clear();
    found_.clear();
    if (maxLength < 3 || pos + 3 > End()) return;
    if (maxLength >= 4 && pos + 4 <= End()) SearchBucket(pos, maxLength);
    const size_t longFound = found_.size();
    // The short chain is walked only nearer than the nearest longer match
    // (within 4096 bytes that one can always be coded): further out it could
    // add only a longer match that the 4-byte search missed, which changed
    // the output of every level on the corpus by less than 0.003%, while
    // the walk is a good share of each search.
    uint32_t shortReach = quantum::kMatch3MaxOffset;
    if (longFound > 0) shortReach = std::min(shortReach, found_[0].offset - 1);
    Walk(pos, head3_[Hash3Of(history_.Ptr(pos), kHash3Bits)], shortReach, shortDepth_, maxLength,
         [this](uint64_t cand) { return prev3_[cand % quantum::kMatch3MaxOffset]; });
    // Nearest first, each kept only if longer than every nearer one, after
    // cutting each to what its offset can carry. Both searches report
    // nearest first, so merging them is enough.
    const MatchCandidate *a = found_.data() + longFound, *aEnd = found_.data() + found_.size();
    const MatchCandidate *b = found_.data(), *bEnd = a;
    uint32_t best = 2;
    while (a != aEnd || b != bEnd) {
        MatchCandidate c = b == bEnd || (a != aEnd && a->offset < b->offset) ? *a++ : *b++;
        if (c.offset > windowSize_) continue;
        if (c.length == 4 && c.offset > quantum::kMatch4MaxOffset) c.length = 3;
        if (c.length == 3 && c.offset > quantum::kMatch3MaxOffset) continue;
        if (c.length > best) {
            out.push_back(c);
            best = c.length;
        }
    }
}

}  // namespace cabbuild::quantum_enc
