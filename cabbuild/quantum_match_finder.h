// Hash-bucket match finder over a folder's history, for the Quantum
// compressor's faster levels.
// Positions count from the folder's first byte; the history keeps at least a
// window's worth of bytes before the frame being compressed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cabbuild/quantum_history.h"
#include "platform/large_table.h"

namespace cabbuild::quantum_enc {

struct MatchCandidate {
    uint32_t length;
    uint32_t offset;
};

class MatchFinder {
  public:
    // The window-wide search looks at the bucketWays latest positions with
    // the same hash of 4 bytes: their bytes can be fetched from memory all
    // at once, where a chain's are fetched one after the other. shortDepth
    // bounds the walk of the chain of length-3 matches. farWays > 0 adds
    // that many latest positions per hash of the first 12 bytes, searched
    // beyond the bucket's candidates. rebaseAt: entries are rebased once
    // they span this many positions (tests lower it to exercise the rebase
    // on small inputs).
    MatchFinder(int windowBits, int bucketWays, int shortDepth = 8, int farWays = 0,
                uint64_t rebaseAt = 0xFFFFFF00u);

    void Reset();
    // Adds the next frame's bytes to the history.
    void Append(std::span<const uint8_t> frame);
    // Byte at an absolute position still held in the history.
    uint8_t At(uint64_t pos) const { return history_.At(pos); }
    uint64_t End() const { return history_.End(); }

    // Matches at pos no longer than maxLength, nearest first, each longer
    // than the one before (the shorter-but-nearer ones are often cheaper).
    // Only matches the stream can code are reported: length 3 within 4096
    // bytes, length 4 within 262144, longer ones within the window.
    void Find(uint64_t pos, uint32_t maxLength, std::vector<MatchCandidate>& out);
    // Enters positions into the tables up to (not including) pos.
    void InsertUpTo(uint64_t pos);

  private:
    uint32_t* FarRow(const uint8_t* p);
    // Moves the base of the entries forward before they overflow.
    void Rebase();
    // Searches the bucket and the far table, recording every match longer
    // than the best so far.
    void SearchBucket(uint64_t pos, uint32_t maxLength);
    // The candidates of a bucket whose slots are set in `ways`, latest
    // first, up to the first one out of reach; their bytes are prefetched.
    int Gather(uint64_t pos, const uint32_t* bucket, unsigned head, uint64_t ways,
               const uint8_t** cands) const;
    // Walks the length-3 chain, recording every match longer than the
    // best so far.
    template <typename Next>
    void Walk(uint64_t pos, uint32_t entry, uint32_t maxDistance, int depth, uint32_t maxLength,
              Next next);

    uint32_t windowSize_;
    int shortDepth_;
    int bucketWays_;
    int farWays_;
    int farBits_;
    int hash4Bits_;
    uint64_t rebaseAt_;
    uint64_t inserted_ = 0;  // positions below this are in the tables
    History history_;
    // Length-3 matches only reach 4096 bytes back, so they have a short
    // chain of their own; the buckets hash 4 bytes, which keeps them free of
    // the many far 3-byte matches that could not be coded. Entries hold
    // position - epoch_ + 1 (0 = empty) in 32 bits: half the memory of full
    // positions, and the search is bound by cache misses.
    uint64_t epoch_ = 0;
    platform::LargeTable<uint32_t> head3_;
    platform::LargeTable<uint32_t> prev3_;  // by position modulo 4096
    // bucketWays_ entries per hash, used as a ring: bucketHead_ holds the
    // slot of the latest. Beside each entry, the byte 4 past its position:
    // once a length-4 match is known, a candidate whose tag differs cannot
    // be longer, and its bytes are never fetched.
    platform::LargeTable<uint32_t> buckets_;
    platform::LargeTable<uint8_t> bucketTags_;
    platform::LargeTable<uint8_t> bucketHead_;
    // farWays_ latest positions per hash of 12 bytes, latest first.
    platform::LargeTable<uint32_t> farHead_;
    std::vector<MatchCandidate> found_;
};

}  // namespace cabbuild::quantum_enc
