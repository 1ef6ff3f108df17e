/*
 * Plan costs a block two ways from its symbol counts and keeps the cheaper. One way is the fixed
 * code. The other is codes fitted to the counts, including the header that PlanDynamicHeader
 * run-length codes. It then builds the bit-reversed codes that Write emits. WriteHeader sends the
 * dynamic header planned earlier. Plan must come before BlockBits and Write, which read only the
 * lengths, codes and runs it leaves in the members.
 */
#include "cabbuild/deflate_block_writer.h"

#include <algorithm>

#include "cabbuild/deflate_huffman.h"
#include "cabbuild/huffman_lengths.h"

namespace cabbuild::deflate {

namespace {

// The order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits of the code-length code's repeat symbols 16, 17, 18.
constexpr unsigned kRepeatBits[3] = {2, 3, 7};

// Extra bits are the same under either code: each length or distance symbol's count times its
// extra bits, e.g. ten matches of length 20 (symbol 12, 2 extra bits) add 20.
uint64_t ExtraBits(const Frequencies& freq) {
    uint64_t bits = 0;
    for (unsigned s = 0; s < 29; ++s)
        bits += uint64_t{freq.litLen[kEndOfBlock + 1 + s]} * kLengths.extraBits[s];
    for (unsigned s = 0; s < kDistanceSymbols; ++s)
        bits += uint64_t{freq.distance[s]} * kDistances.extraBits[s];
    return bits;
}

}  // namespace

void BlockWriter::Plan(const Frequencies& freq) {
    std::copy(std::begin(freq.litLen), std::end(freq.litLen), litLenFreq_);
    std::copy(std::begin(freq.distance), std::end(freq.distance), distanceFreq_);
    // Set after the copy: each block ends with exactly one end-of-block symbol, and the count also
    // gives it a code length.
    litLenFreq_[kEndOfBlock] = 1;
    const uint64_t extra = ExtraBits(freq);

    uint64_t fixedSymbols = 0;
    for (unsigned s = 0; s < kLitLenSymbols; ++s)
        fixedSymbols += uint64_t{litLenFreq_[s]} * FixedLitLenLength(s);
    for (unsigned s = 0; s < kDistanceSymbols; ++s)
        fixedSymbols += uint64_t{distanceFreq_[s]} * kFixedDistanceLength;
    // The 3 bits are the final flag and the block type.
    fixedBits_ = 3 + fixedSymbols + extra;

    BuildCodeLengths(litLenFreq_, kLitLenSymbols, kMaxCodeLength, litLenLength_);
    BuildCodeLengths(distanceFreq_, kDistanceSymbols, kMaxCodeLength, distanceLength_);
    // A block without matches still sends a complete distance code.
    if (std::all_of(std::begin(distanceLength_), std::end(distanceLength_),
                    [](uint8_t l) { return l == 0; }))
        distanceLength_[0] = distanceLength_[1] = 1;
    uint64_t dynamicSymbols = 0;
    for (unsigned s = 0; s < kLitLenSymbols; ++s)
        dynamicSymbols += uint64_t{litLenFreq_[s]} * litLenLength_[s];
    for (unsigned s = 0; s < kDistanceSymbols; ++s)
        dynamicSymbols += uint64_t{distanceFreq_[s]} * distanceLength_[s];
    PlanDynamicHeader();
    // Block header (3), HLIT and HDIST (5 each), HCLEN (4), then 3 bits per code-length code
    // length sent.
    uint64_t header = 3 + 5 + 5 + 4 + 3 * uint64_t{codeLengthCount_};
    for (unsigned i = 0; i < lengthRunCount_; ++i) {
        const unsigned symbol = lengthRuns_[i] & 0xFF;
        // Each run costs its code, plus the repeat count's extra bits for symbols 16-18.
        header += codeLengthLength_[symbol] + (symbol >= 16 ? kRepeatBits[symbol - 16] : 0);
    }
    dynamicBits_ = header + dynamicSymbols + extra;

    // A tie goes to the fixed code.
    dynamic_ = dynamicBits_ < fixedBits_;
    unsigned litLenSymbols = kLitLenSymbols;
    if (!dynamic_) {
        // The fixed lengths overwrite the dynamic ones, which are no longer needed once BlockBits
        // reports fixedBits_.
        litLenSymbols = kFixedLitLenSymbols;
        for (unsigned s = 0; s < kFixedLitLenSymbols; ++s)
            litLenLength_[s] = static_cast<uint8_t>(FixedLitLenLength(s));
        for (uint8_t& l : distanceLength_) l = kFixedDistanceLength;
    }
    BuildCodes(litLenLength_, litLenSymbols, litLenCode_);
    BuildCodes(distanceLength_, kDistanceSymbols, distanceCode_);
}

void BlockWriter::PlanDynamicHeader() {
    litLenCount_ = kLitLenSymbols;
    while (litLenCount_ > 257 && litLenLength_[litLenCount_ - 1] == 0) --litLenCount_;
    distanceCount_ = kDistanceSymbols;
    while (distanceCount_ > 1 && distanceLength_[distanceCount_ - 1] == 0) --distanceCount_;
    // Both lists of lengths go as one sequence, runs of one length shortened
    // by the repeat symbols (16: the last length again 3-6 times; 17 and 18:
    // 3-10 and 11-138 zeros).
    uint8_t lengths[kLitLenSymbols + kDistanceSymbols];
    std::copy(litLenLength_, litLenLength_ + litLenCount_, lengths);
    std::copy(distanceLength_, distanceLength_ + distanceCount_, lengths + litLenCount_);
    const unsigned total = litLenCount_ + distanceCount_;
    uint32_t freq[kCodeLengthSymbols] = {};
    lengthRunCount_ = 0;
    auto emit = [&](unsigned symbol, unsigned repeat) {
        lengthRuns_[lengthRunCount_++] = static_cast<uint16_t>(repeat << 8 | symbol);
        ++freq[symbol];
    };
    // Runs may cross from the literal/length lengths into the distance lengths. For example, 150
    // zeros give 18 (138) then 18 (12), and eight 5s give 5, 16 (6) and a last 5.
    for (unsigned i = 0; i < total;) {
        const uint8_t len = lengths[i];
        unsigned run = 1;
        while (i + run < total && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            while (run >= 11) {
                const unsigned n = std::min(run, 138u);
                emit(18, n - 11);
                run -= n;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(len, 0);
            --run;
            while (run >= 3) {
                const unsigned n = std::min(run, 6u);
                emit(16, n - 3);
                run -= n;
            }
        }
        while (run-- > 0) emit(len, 0);
    }
    // Capped at 7 because each of these lengths is sent in 3 bits.
    BuildCodeLengths(freq, kCodeLengthSymbols, kMaxCodeLengthCodeLength, codeLengthLength_);
    BuildCodes(codeLengthLength_, kCodeLengthSymbols, codeLengthCode_);
    codeLengthCount_ = kCodeLengthSymbols;
    // Trailing zeros in the send order are dropped, but HCLEN counts from 4, so at least 4 lengths
    // go.
    while (codeLengthCount_ > 4 && codeLengthLength_[kCodeLengthOrder[codeLengthCount_ - 1]] == 0)
        --codeLengthCount_;
}

void BlockWriter::WriteHeader(BitWriter* out) const {
    // Each count is sent as its offset from the format's minimum.
    out->Put(litLenCount_ - 257, 5);
    out->Put(distanceCount_ - 1, 5);
    out->Put(codeLengthCount_ - 4, 4);
    out->Flush();
    for (unsigned i = 0; i < codeLengthCount_; ++i) {
        out->Put(codeLengthLength_[kCodeLengthOrder[i]], 3);
        out->Flush();
    }
    for (unsigned i = 0; i < lengthRunCount_; ++i) {
        const unsigned symbol = lengthRuns_[i] & 0xFF, repeat = lengthRuns_[i] >> 8;
        out->Put(codeLengthCode_[symbol], codeLengthLength_[symbol]);
        // A repeat symbol is followed by the repeat count stored in its high byte.
        if (symbol >= 16) out->Put(repeat, kRepeatBits[symbol - 16]);
        out->Flush();
    }
}

void BlockWriter::Write(std::span<const Item> items, bool final, BitWriter* out) const {
    out->Put(final ? 1 : 0, 1);
    // Block type 2 is dynamic and 1 is fixed.
    out->Put(dynamic_ ? 2 : 1, 2);
    if (dynamic_) WriteHeader(out);
    for (const Item item : items) {
        // A literal item is the byte itself with distance 0; a match keeps its distance in the
        // high 16 bits.
        const unsigned distance = item >> 16;
        if (distance == 0) {
            out->Put(litLenCode_[item], litLenLength_[item]);
            out->Flush();
            continue;
        }
        const unsigned length = item & 0xFFFF;
        const unsigned ls = LengthSymbol(length), ds = DistanceSymbol(distance);
        // Length symbols follow end of block, at 257 + ls.
        out->Put(litLenCode_[kEndOfBlock + 1 + ls], litLenLength_[kEndOfBlock + 1 + ls]);
        out->Put(length - kLengths.base[ls], kLengths.extraBits[ls]);
        out->Put(distanceCode_[ds], distanceLength_[ds]);
        out->Put(distance - kDistances.base[ds], kDistances.extraBits[ds]);
        out->Flush();
    }
    out->Put(litLenCode_[kEndOfBlock], litLenLength_[kEndOfBlock]);
    out->Flush();
}

}  // namespace cabbuild::deflate
