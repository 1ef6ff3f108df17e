// LZX decoding of one call: block headers, tree lengths, compressed and
// uncompressed runs into the window, and the E8 translation of the frame.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoders/lzx_state.h"
#include "decoders/match_copy.h"

namespace lzx {

namespace {

using decoders::Copy16;
using decoders::CopyChunksOverrun;
// Bytes a fast-loop copy may write past its match's end.
constexpr auto kOverrun = static_cast<uint32_t>(decoders::kMatchOverrun);

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A 32-bit little-endian value at a byte offset of the input; bytes past the
// data read as zeros.
uint32_t InputLe32(const LzxState& s, uint64_t at) {
    uint8_t b[4];
    for (uint32_t i = 0; i < 4; ++i) b[i] = at + i < s.inputCount ? s.input[at + i] : 0;
    return LoadLe32(b);
}

bool Overrun(const LzxState& s) {
    return s.overrun || s.bits.Overrun();
}

// The reader is about to be replaced: keep what it overran.
void RetireReader(LzxState& s) {
    s.overrun = s.overrun || s.bits.Overrun();
}

template <typename Table>
uint32_t DecodeSymbol(BitReader& bits, const Table& table) {
    bits.Ensure();
    uint32_t length;
    uint32_t symbol = table.Decode(bits.Peek16(), &length);
    bits.Consume(length);
    return symbol;
}

// Reads `count` code lengths as deltas against `previous` through a pretree,
// with a copy of the bit reader: the reader in the state would be reloaded
// after every length stored (a byte store may alias anything).
bool ReadTreeLengthsWith(LzxState& s, BitReader& bits, uint8_t* lengths, const uint8_t* previous,
                         uint32_t count) {
    const auto overrun = [&] { return s.overrun || bits.Overrun(); };
    uint8_t pretree[kPretreeSymbols];
    for (uint8_t& len : pretree) len = static_cast<uint8_t>(bits.Read(4));
    if (overrun() || !s.pretreeTable.Build(pretree, kPretreeSymbols)) return false;

    uint32_t i = 0;
    while (i < count) {
        uint32_t symbol = DecodeSymbol(bits, s.pretreeTable);
        if (overrun()) return false;
        if (symbol <= 16) {
            lengths[i] = DeltaLengthFast(previous[i], symbol);
            ++i;
            continue;
        }
        uint32_t run;
        uint8_t value = 0;
        if (symbol == 17) {
            run = bits.Read(4) + 4;
        } else if (symbol == 18) {
            run = bits.Read(5) + 20;
        } else {
            run = bits.Read(1) + 4;
            // A delta symbol of 17 to 19 here is meaningless; the formula
            // still gives a length from 0 to 16.
            value = DeltaLengthFast(previous[i], DecodeSymbol(bits, s.pretreeTable));
        }
        run = std::min(run, count - i);  // runs are cut at the end of the range
        std::memset(lengths + i, value, run);
        i += run;
    }
    return !overrun();
}

bool ReadTreeLengths(LzxState& s, uint8_t* lengths, const uint8_t* previous, uint32_t count) {
    BitReader bits = s.bits;
    const bool ok = ReadTreeLengthsWith(s, bits, lengths, previous, count);
    s.bits = bits;
    return ok;
}

bool ReadBlockHeader(LzxState& s) {
    BitReader& bits = s.bits;
    if (s.e8HeaderPending) {
        s.e8HeaderPending = false;
        if (bits.Read(1) != 0) {
            uint32_t high = bits.Read(16);
            s.translationSize = (high << 16) | bits.Read(16);
        } else {
            s.translationSize = 0;
        }
    }
    if (s.blockKind == kBlockUncompressed) {
        // An odd-sized uncompressed block is followed by one pad byte.
        if ((s.blockSize & 1) != 0 && uint64_t{s.rawPosition} < uint64_t{s.inputCount} + 4)
            ++s.rawPosition;
        s.blockKind = kBlockNone;
        RetireReader(s);
        s.bits.Prime(s.input, s.inputCount, s.rawPosition);
    }

    s.blockKind = bits.Read(3);
    uint32_t size = bits.Read(8) << 16;
    size |= bits.Read(8) << 8;
    size |= bits.Read(8);
    s.blockSize = size;
    s.blockRemaining = size;

    switch (s.blockKind) {
        case kBlockAligned:
            for (uint8_t& len : s.alignedLengths) len = static_cast<uint8_t>(bits.Read(3));
            if (Overrun(s) || !s.alignedTable.Build(s.alignedLengths, kAlignedSymbols))
                return false;
            [[fallthrough]];
        case kBlockVerbatim:
            std::memcpy(s.previousMainLengths, s.mainLengths, s.mainSymbols);
            std::memcpy(s.previousLengthLengths, s.lengthLengths, kLengthSymbols);
            if (!ReadTreeLengths(s, s.mainLengths, s.previousMainLengths, kNumChars) ||
                !ReadTreeLengths(s, s.mainLengths + kNumChars, s.previousMainLengths + kNumChars,
                                 s.mainSymbols - kNumChars) ||
                !s.mainTable.Build(s.mainLengths, s.mainSymbols) ||
                !ReadTreeLengths(s, s.lengthLengths, s.previousLengthLengths, kLengthSymbols) ||
                !s.lengthTable.Build(s.lengthLengths, kLengthSymbols))
                return false;
            break;
        case kBlockUncompressed: {
            // Back to the first word boundary after the header: 1 to 16 padding bits.
            uint64_t at = s.bits.WordAheadPosition() - 2;
            if (at >= s.inputCount) return false;
            s.r0 = InputLe32(s, at);
            s.r1 = InputLe32(s, at + 4);
            s.r2 = InputLe32(s, at + 8);
            at += 12;
            s.rawPosition =
                static_cast<uint32_t>(std::min<uint64_t>(at, uint64_t{s.inputCount} + 4));
            break;
        }
        default:
            return false;
    }
    s.phase = kPhaseBlock;
    return true;
}

// Copies 2 to 257 bytes between regions that do not overlap, writing
// exactly the destination bytes.
inline void CopyDisjoint(uint8_t* dst, const uint8_t* src, uint32_t length) {
    if (length > 16) {
        std::memcpy(dst, src, length);
    } else if (length >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + length - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + length - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + length - 4, &tail, 4);
    } else {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[length - 1] = src[length - 1];
    }
}

// A match whose source lies at or after its destination (p at least 257):
// older bytes round the window's end, all read before any is overwritten.
// Window bytes no call has written yet read as zeros.
inline void CopyWrapped(const LzxState& s, uint32_t p, uint32_t src, uint32_t length) {
    uint8_t* const window = s.window;
    const uint32_t unwritten = std::max(s.unwrittenFrom, p);
    if (src + length <= unwritten || unwritten >= s.windowSize) {
        std::memmove(window + p, window + src, length);
        return;
    }
    // In source order: written bytes up to `unwritten`, zeros up to the
    // window's end, then the mirror's bytes past it.
    uint8_t bytes[kMaxMatch];
    const uint32_t end = src + length;
    const uint32_t zerosFrom = std::clamp(unwritten, src, end);
    const uint32_t mirrorFrom = std::clamp(s.windowSize, zerosFrom, end);
    std::memcpy(bytes, window + src, zerosFrom - src);
    std::memset(bytes + (zerosFrom - src), 0, mirrorFrom - zerosFrom);
    std::memcpy(bytes + (mirrorFrom - src), window + mirrorFrom, end - mirrorFrom);
    std::memcpy(window + p, bytes, length);
}

// Copies a match of `length` bytes from `distance` back to window position p,
// byte by byte in effect, so overlapping matches repeat their pattern.
inline void CopyMatch(const LzxState& s, uint32_t p, uint32_t distance, uint32_t length) {
    uint8_t* const window = s.window;
    const uint32_t size = s.windowSize;
    const uint32_t mask = s.windowMask;
    uint32_t src = (p - distance) & mask;
    uint8_t* dst = window + p;
    if (p < kMirrorSize) {
        // Every source index wraps and the bytes below 257 go to the mirror
        // too. A byte no call has written yet (at or after both the old
        // writes and this copy's own) reads as zero.
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t at = (src + i) & mask;
            uint8_t b = at >= std::max(s.unwrittenFrom, p + i) ? 0 : window[at];
            dst[i] = b;
            if (p + i < kMirrorSize) window[size + p + i] = b;
        }
        return;
    }
    // From 257 on the destination never touches the mirror, and the mirror
    // supplies the source bytes that run past the window's end.
    if (src < p) {
        uint32_t gap = p - src;
        const uint8_t* from = window + src;
        if (gap >= length) {
            CopyDisjoint(dst, from, length);
        } else if (gap == 1) {
            std::memset(dst, *from, length);
        } else if (gap >= 8) {
            // Each 8-byte chunk reads only bytes already final; the last one
            // overlaps the previous chunk instead of running past the end.
            uint32_t i = 0;
            for (; i + 8 <= length; i += 8) std::memcpy(dst + i, from + i, 8);
            if (i < length) std::memcpy(dst + length - 8, from + length - 8, 8);
        } else {
            for (uint32_t i = 0; i < length; ++i) dst[i] = from[i];
        }
    } else if (src > p) {
        CopyWrapped(s, p, src, length);
    }
    // src == p: a distance of a whole window leaves the bytes as they are.
}

// A match copy within the window whose source starts before its
// destination (at or past 257, never wrapping), or 16 or more bytes after it
// (a source wrapped round the window's end). Writes exactly the match's
// bytes, because the bytes after it are history a later match may still read.
[[gnu::always_inline]] inline void CopyBackward(uint8_t* window, uint32_t dst, uint32_t src,
                                                uint32_t length) {
    uint8_t* const to = window + dst;
    const uint8_t* const from = window + src;
    const uint32_t gap = dst - src;
    if (gap >= length || gap >= 16) {
        if (length <= 16) {
#if defined(__SSE2__)
            // Without a branch on the length: the 16 bytes at the
            // destination, the first `length` of them replaced. Both loads
            // come before the store, and the source bytes taken lie before
            // the destination or 16 and more bytes after it.
            static constexpr uint8_t kLanes[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                   8, 9, 10, 11, 12, 13, 14, 15};
            const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanes));
            const __m128i take = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), lanes);
            const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(to),
                _mm_or_si128(_mm_and_si128(take, source), _mm_andnot_si128(take, kept)));
#else
            CopyDisjoint(to, from, length);
#endif
            return;
        }
        // Each 16-byte chunk reads only bytes already final; the last one
        // overlaps the previous chunk instead of running past the end.
        uint32_t i = 0;
        for (; i + 16 <= length; i += 16) Copy16(to + i, from + i);
        if (i < length) Copy16(to + length - 16, from + length - 16);
    } else if (gap == 1) {
        if (length < 8) {
            for (uint32_t i = 0; i < length; ++i) to[i] = *from;
            return;
        }
        const uint64_t repeated = 0x0101010101010101ull * *from;
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(to + i, &repeated, 8);
        if (i < length) std::memcpy(to + length - 8, &repeated, 8);
    } else if (gap >= 8) {
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
        if (i < length) std::memcpy(to + length - 8, from + length - 8, 8);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// The bulk of a compressed run, while the input holds this pass's refills
// and the output two literals and a longest match: no per-symbol checks, up
// to three literals per refill, and a match's slot and extra bits straight
// from the main table's entry. It stops short of the limits and leaves the
// rest to the careful loop, in exactly the state that loop would have
// reached; it also leaves positions below 257 (which the mirror shadows) to
// that loop.
template <bool kAligned>
[[gnu::always_inline]] inline uint32_t FastRun(LzxState& s, BitReader& reader, uint32_t p,
                                               uint32_t target, uint32_t& r0Out, uint32_t& r1Out,
                                               uint32_t& r2Out) {
    constexpr uint32_t kInputMargin = 32;  // three refills of at most 8 bytes each, and spare
    constexpr uint32_t kOutputMargin = kMaxMatch + 2;
    constexpr uint32_t kNotLiteral = MainTable::kMatch | MainTable::kLongCode;
    if (p < kMirrorSize) return p;
    uint8_t* const window = s.window;
    const uint32_t mask = s.windowMask;
    const uint32_t size = s.windowSize;
    const uint32_t unwritten = std::max(s.unwrittenFrom, p);
    const MainTable& mainTable = s.mainTable;
    if (!s.swapped) {
        // Once per call, and only for a call with compressed data.
        s.swappedCount = SwapWordBytes(s.input, s.inputCount, s.swappedInput, kSwappedInputSize);
        s.swapped = true;
    }
    const uint8_t* const inputLimit =
        BitReader::Local::FastLimit(reader, s.swappedInput, s.swappedCount, kInputMargin);
    // The run stops short of the mirror after the window's end (other
    // positions' bytes), which an overrun would write over.
    const uint32_t runEnd = std::min({target, size - kOverrun, p + kRunCapacity});
    if (inputLimit == nullptr || runEnd < p || runEnd - p < kOutputMargin) return p;
    const uint32_t outputLimit = runEnd - kOutputMargin;
    // A match copy may write kOverrun bytes past its end, over bytes
    // the run writes later anyway; but until then they may be history that
    // a match reaching back nearly a whole window reads, just ahead of the
    // run. So each overrun first keeps aside the older bytes it is the first
    // to write over, and they are put back before such a match and when
    // the run stops. [p, overrunEnd) is what the overruns wrote over.
    const uint32_t runStart = p;
    uint8_t* const save = s.overrunSave;
    uint32_t overrunEnd = p;
    const auto putBack = [&] {
        if (overrunEnd > p) std::memcpy(window + p, save + (p - runStart), overrunEnd - p);
        overrunEnd = p;
    };
    // The bit reader's state and the repeated distances in locals for the
    // whole loop, written back at its end.
    BitReader::Local bits(reader, s.swappedInput);
    uint32_t r0 = r0Out, r1 = r1Out, r2 = r2Out;
    const auto literal = [&](uint32_t entry) {
        bits.Consume(MainTable::CodeLength(entry));
        window[p++] = static_cast<uint8_t>(MainTable::Literal(entry));
    };
    // Each pass ends with at least 11 bits held, so the next pass's first
    // entry is looked up before its refill (which leaves those bits as
    // they are), and the lookup does not wait for the refill or the copy.
    bits.Refill();
    uint32_t entry = mainTable.DirectEntry(bits.Top());
    while (p <= outputLimit && bits.Before(inputLimit)) {
        bits.Refill();  // at least 56 bits: three main codes and the next lookup
        if (!(entry & kNotLiteral)) {
            literal(entry);
            entry = mainTable.DirectEntry(bits.Top());
            if (!(entry & kNotLiteral)) {
                literal(entry);
                entry = mainTable.DirectEntry(bits.Top());
                if (!(entry & kNotLiteral)) {
                    literal(entry);
                    entry = mainTable.DirectEntry(bits.Top());  // 23 bits or more left
                    continue;
                }
            }
            if (!kAligned) bits.Refill();  // a match after literals: see below
        }
        if ((entry & kNotLiteral) == MainTable::kLongCode) [[unlikely]] {
            entry = mainTable.LongEntry(bits.Top());
            if (!(entry & MainTable::kMatch)) {
                literal(entry);
                bits.Refill();
                entry = mainTable.DirectEntry(bits.Top());
                continue;
            }
            if (!kAligned) {
                // Its code taken now, the refill after it (see below).
                bits.Consume(MainTable::CodeLength(entry));
                bits.Refill();
                entry &= ~0xFFu;
            }
        }
        // A verbatim match then holds at least 45 bits after its main
        // code: a length code of up to 16, 17 extra bits and the next
        // lookup's 11. An aligned match needs 48 (a length code, 14 extra
        // bits, an aligned code of up to 7 and the next lookup) and
        // refills after its main code.
        bits.Consume(MainTable::CodeLength(entry));
        if (kAligned) bits.Refill();
        uint32_t length = MainTable::LengthHeader(entry);
        if (length == 7) {
            uint32_t codeLength;
            length += s.lengthTable.Decode(bits.Peek16(), &codeLength);
            bits.Consume(codeLength);
        }
        length += kMinMatch;

        // Slots 0 to 2 take no extra bits; their base is never used.
        const uint32_t slot = MainTable::Slot(entry);
        const uint32_t extraBits = MainTable::ExtraBits(entry);
        uint32_t distance = kPositionBase[slot];
        if (!kAligned || extraBits < 3) {
            distance += bits.TakeAny(extraBits);
        } else {
            distance += bits.TakeAny(extraBits - 3) << 3;
            uint32_t codeLength;
            distance += s.alignedTable.Decode(bits.Peek16(), &codeLength);
            bits.Consume(codeLength);
        }
        // The repeated distances: slot 0 keeps them, 1 and 2 swap r0 with r1
        // or r2, a new distance shifts them down. The compiler makes
        // branches of these selections; they predict well enough, and
        // nothing waits on them but the copy (masks instead were slower).
        const bool fresh = slot >= 3;
        const uint32_t repeated = slot == 0 ? r0 : slot == 1 ? r1 : r2;
        distance = fresh ? distance : repeated;
        r2 = slot == 2 ? r0 : fresh ? r1 : r2;
        r1 = slot == 1 || fresh ? r0 : r1;
        r0 = distance;
        entry = mainTable.DirectEntry(bits.Top());

        const uint32_t src = (p - distance) & mask;
        // Copied at once: deferring copies (to prefetch their sources
        // first) cost more in bookkeeping than it saved in waiting.
        if (src < p) [[likely]] {
            if (p - src >= 16) [[likely]] {
                // Whole 16-byte chunks (two at least), writing up to
                // kOverrun bytes past the end: the older bytes there that
                // it is the first to write over are kept first.
                const uint32_t end = p + length;
                const uint32_t clean = std::max(end, overrunEnd);
                Copy16(save + (clean - runStart), window + clean);
                Copy16(save + (clean - runStart) + 16, window + clean + 16);
                CopyChunksOverrun(window + p, window + src, length);
                overrunEnd = end + kOverrun;
            } else {
                // Shorter distances exactly: repeating a short pattern in
                // words was slower here.
                CopyBackward(window, p, src, length);
            }
        } else {
            // From just ahead of the run, round the window's end: the older
            // bytes there first.
            putBack();
            if (src >= p + 16 && (src + length <= unwritten || unwritten >= size)) {
                // Onto bytes already written; a source 16 or more bytes
                // after the destination is never overwritten by the copy's
                // own forward chunks.
                CopyBackward(window, p, src, length);
            } else if (src > p) {
                CopyWrapped(s, p, src, length);
            }
        }
        // src == p: a distance of a whole window leaves the bytes as they are.
        p += length;
    }
    putBack();
    bits.Store(reader);
    r0Out = r0;
    r1Out = r1;
    r2Out = r2;
    return p;
}

template <bool kAligned>
bool CompressedRun(LzxState& s, uint32_t p, uint32_t target) {
    BitReader bits = s.bits;
    uint8_t* const window = s.window;
    const uint32_t size = s.windowSize;
    uint32_t r0 = s.r0, r1 = s.r1, r2 = s.r2;

    // The careful loop: every check on every symbol, up to `stop` (a match
    // may pass it, but not the target).
    const auto careful = [&](uint32_t stop) {
        while (p < stop) {
            if (!bits.SymbolAllowed()) return false;
            bits.Ensure();
            const uint32_t entry = s.mainTable.WideEntry(bits.Top());
            bits.Consume(MainTable::CodeLength(entry));
            if (!(entry & MainTable::kMatch)) {
                const auto literal = static_cast<uint8_t>(MainTable::Literal(entry));
                if (p < kMirrorSize) window[size + p] = literal;
                window[p++] = literal;
                continue;
            }
            uint32_t length = MainTable::LengthHeader(entry);
            const uint32_t slot = MainTable::Slot(entry);
            uint32_t codeLength;
            if (length == 7) {
                uint32_t extra = s.lengthTable.Decode(bits.Peek16(), &codeLength);
                bits.Consume(codeLength);
                length += extra;
            }
            length += kMinMatch;

            uint32_t distance;
            if (slot == 0) {
                distance = r0;
            } else if (slot == 1) {
                std::swap(r0, r1);
                distance = r0;
            } else if (slot == 2) {
                std::swap(r0, r2);
                distance = r0;
            } else {
                if (slot == 3) {
                    distance = 1;
                } else {
                    const uint32_t extraBits = kExtraBits[slot];
                    distance = kPositionBase[slot];
                    bits.Ensure();
                    if (!kAligned || extraBits < 3) {
                        distance += bits.Take(extraBits);
                    } else {
                        if (extraBits > 3) distance += bits.Take(extraBits - 3) << 3;
                        bits.Ensure();
                        distance += s.alignedTable.Decode(bits.Peek16(), &codeLength);
                        bits.Consume(codeLength);
                    }
                }
                r2 = r1;
                r1 = r0;
                r0 = distance;
            }
            if (length > target - p)
                return false;  // a match may not pass the block's or the call's end
            CopyMatch(s, p, distance, length);
            p += length;
        }
        return true;
    };

    bool ok;
    if (s.mainTable.Empty()) {
        // Every symbol is the literal 0 and takes no bits: the run is zeros,
        // decoded in one go as the careful loop would, symbol by symbol, if
        // a symbol may start at all.
        ok = p == target || bits.SymbolAllowed();
        if (ok) {
            std::memset(window + p, 0, target - p);
            if (p < kMirrorSize)
                std::memset(window + size + p, 0, std::min(target, kMirrorSize) - p);
            p = target;
        }
    } else {
        // Positions below 257 (the mirror's) carefully, then the fast loop, then
        // the rest carefully.
        ok = careful(std::min(target, kMirrorSize));
        if (ok) {
            p = FastRun<kAligned>(s, bits, p, target, r0, r1, r2);
            ok = careful(target);
        }
    }
    s.unwrittenFrom = std::max(s.unwrittenFrom, p);
    s.bits = bits;
    s.r0 = r0;
    s.r1 = r1;
    s.r2 = r2;
    return ok;
}

bool UncompressedRun(LzxState& s, uint32_t p, uint32_t n) {
    const uint64_t inputEnd = uint64_t{s.inputCount} + 4;  // bytes past the data are zeros
    uint64_t at = s.rawPosition;
    uint64_t available = inputEnd > at ? inputEnd - at : 0;
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, available));
    uint32_t real =
        at < s.inputCount ? static_cast<uint32_t>(std::min<uint64_t>(take, s.inputCount - at)) : 0;
    if (real > 0) std::memcpy(s.window + p, s.input + at, real);
    std::memset(s.window + p + real, 0, take - real);
    if (p < kMirrorSize)
        std::memcpy(s.window + s.windowSize + p, s.window + p, std::min(take, kMirrorSize - p));
    s.rawPosition = static_cast<uint32_t>(at + take);
    s.unwrittenFrom = std::max(s.unwrittenFrom, p + take);
    return take == n;
}

bool DecodeFrame(LzxState& s, uint32_t wanted) {
    if (uint64_t{s.windowPosition} + wanted > s.windowSize) return false;  // frames must not wrap
    uint32_t p = s.windowPosition;
    while (wanted > 0) {
        if (s.phase == kPhaseHeader && !ReadBlockHeader(s)) return false;
        while (s.blockRemaining > 0 && wanted > 0) {
            uint32_t n = std::min(s.blockRemaining, wanted);
            bool ok;
            switch (s.blockKind) {
                case kBlockVerbatim:
                    ok = CompressedRun<false>(s, p, p + n);
                    break;
                case kBlockAligned:
                    ok = CompressedRun<true>(s, p, p + n);
                    break;
                default:
                    ok = UncompressedRun(s, p, n);
                    break;
            }
            if (!ok) return false;
            p += n;
            wanted -= n;
            s.blockRemaining -= n;
            s.windowPosition = p & s.windowMask;
        }
        if (s.blockRemaining == 0) s.phase = kPhaseHeader;
    }
    return true;
}

}  // namespace

void ResetState(LzxState& s) {
    std::memset(s.mainLengths, 0, sizeof s.mainLengths);
    std::memset(s.previousMainLengths, 0, sizeof s.previousMainLengths);
    std::memset(s.lengthLengths, 0, sizeof s.lengthLengths);
    std::memset(s.previousLengthLengths, 0, sizeof s.previousLengthLengths);
    s.r0 = s.r1 = s.r2 = 1;
    s.windowPosition = 0;
    s.phase = kPhaseHeader;
    s.blockRemaining = 0;
    s.blockSize = 0;
    s.blockKind = kBlockNone;
    s.e8HeaderPending = true;
    s.translationSize = 0;
    s.overrun = false;
    s.translationPosition = 0;
    s.frames = 0;
    s.bits = BitReader{};
}

void TranslateE8Frame(uint8_t* frame, uint32_t size, uint32_t translationSize,
                      uint32_t frameOffset) {
    if (size < 6) return;
    // The last 6 bytes read as 0xE8 during the scan: the scan needs no bounds
    // test, and an E8 among the last 10 bytes sees 0xE8 in its operand where
    // the operand reaches them. Compressors rely on exactly this.
    uint8_t saved[6];
    uint8_t* tail = frame + size - 6;
    std::memcpy(saved, tail, 6);
    std::memset(tail, 0xE8, 6);
    const auto translate = [&](uint8_t* e8) {
        const uint32_t current = frameOffset + static_cast<uint32_t>(e8 - frame);
        // Without branches (which operand a call has is anyone's guess),
        // storing the operand back even where it stays.
        const uint32_t value = LoadLe32(e8 + 1);
        const uint32_t unchangedOrBack = 0u - value <= current ? value + translationSize : value;
        StoreLe32(e8 + 1, value < translationSize ? value - current : unchangedOrBack);
    };
    uint8_t* at = frame;
#if defined(__SSE2__)
    // 16 bytes at a time while they lie inside the frame; a call per E8 (in
    // machine code, one byte in a hundred or so) costs more than the search.
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
    while (frame + size - at >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, e8)));
        if (found == 0) {
            at += 16;
            continue;
        }
        uint8_t* const next = at + __builtin_ctz(found);
        if (next >= tail) break;
        translate(next);
        at = next + 5;
    }
#endif
    for (;;) {
        at = static_cast<uint8_t*>(std::memchr(at, 0xE8, static_cast<size_t>(frame + size - at)));
        if (at >= tail) break;
        translate(at);
        at += 5;
    }
    std::memcpy(tail, saved, 6);
}

bool DecodeCall(LzxState& s, const uint8_t* input, uint32_t inputCount, uint8_t* output,
                uint32_t wanted) {
    s.input = input;
    s.inputCount = inputCount;
    s.swapped = false;
    const uint32_t start = s.windowPosition;
    if (s.blockKind == kBlockUncompressed) {
        // An uncompressed block in progress continues at the start of this input.
        s.rawPosition = 0;
    } else {
        RetireReader(s);
        s.bits.Prime(input, inputCount, 0);
    }
    bool ok = DecodeFrame(s, wanted);
    RetireReader(s);
    if (ok && wanted > 0) {
        std::memcpy(output, s.window + start, wanted);
        if (s.translationSize != 0 && s.frames < kE8FrameLimit) {
            TranslateE8Frame(output, wanted, s.translationSize, s.translationPosition);
            s.translationPosition += wanted;
        }
    }
    ++s.frames;
    return ok;
}

}  // namespace lzx
