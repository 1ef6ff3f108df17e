#include "decoders/mszip_inflate.h"

#include <algorithm>
#include <cstring>

#include "decoders/match_copy.h"

namespace mszip::detail {

namespace {

using decoders::CopyMatchOverrun;

constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
// The fast loop runs while the three literals decoded after a refill fit in
// the output and a full 8-byte refill fits in the input; each pass of the
// loop refills once. Its match copies may write up to 31 bytes past the
// match; a match without that room is copied exactly.
constexpr auto kCopyOverrun = static_cast<ptrdiff_t>(decoders::kMatchOverrun);
constexpr ptrdiff_t kFastOutputMargin = 3;
constexpr ptrdiff_t kFastInputMargin = 8;

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host
}

// Bits an entry drops: codeword plus extra bits.
inline uint32_t EntryBits(uint32_t entry) {
    return entry & 0xFF;
}
// Codeword length alone, or a sub-table's size in bits. Bits 12-13 are
// clear in every entry this is asked of, and a shift by it then needs no mask.
inline uint32_t EntryCodeLength(uint32_t entry) {
    return (entry >> 8) & 63;
}
inline uint32_t EntryValue(uint32_t entry) {
    return (entry >> 16) & 0x7FFF;
}
inline uint64_t LowBits(uint64_t bits, uint32_t n) {
    return bits & ((uint64_t{1} << n) - 1);
}
// The base of a length or distance entry plus its extra bits, which follow
// the codeword in `before` (the buffer before the entry's bits were dropped).
// The low byte is at most 28, so masking it to 6 bits (free in a shift)
// gives it unchanged.
inline size_t EntryAmount(uint32_t entry, uint64_t before) {
    return EntryValue(entry) +
           static_cast<size_t>(LowBits(before, entry & 63) >> EntryCodeLength(entry));
}
// For an exceptional entry: end of block rather than an invalid code.
inline bool IsEndOfBlock(uint32_t entry) {
    return (entry & kEntryEndOfBlockFlag) != 0;
}

// Copies a match whose source lies before out: in this block's output or in
// the window before it. Writes exactly `length` bytes, for the end of the
// output, past which nothing may be written.
[[gnu::always_inline]] inline void CopyMatch(uint8_t* out, size_t distance, size_t length) {
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= length || distance >= 16) {
        // Every byte read was final before this copy started, or lies at
        // least one chunk behind the write position.
        if (length >= 16) {
            while (end - out > 16) {
                std::memcpy(out, src, 16);
                out += 16;
                src += 16;
            }
            std::memcpy(end - 16, end - 16 - distance, 16);
        } else if (length >= 8) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, end - 8 - distance, 8);
            std::memcpy(out, &a, 8);
            std::memcpy(end - 8, &b, 8);
        } else if (length >= 4) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, end - 4 - distance, 4);
            std::memcpy(out, &a, 4);
            std::memcpy(end - 4, &b, 4);
        } else {
            while (out < end) *out++ = *src++;
        }
    } else if (distance >= 8) {
        while (end - out > 8) {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
        }
        std::memcpy(end - 8, end - 8 - distance, 8);
    } else if (distance == 1) {
        std::memset(out, out[-1], length);
    } else {
        while (out < end) *out++ = *src++;
    }
}

enum class Outcome { kBlockEnd, kOutputFull, kFailed };

class Inflater {
  public:
    Inflater(DynamicTables& tables, const InflateJob& job)
        : tables_(tables),
          inBegin_(job.input),
          in_(job.input),
          inEnd_(job.input + job.inputSize),
          outBegin_(job.output),
          out_(job.output),
          outEnd_(job.output + job.space),
          history_(job.history) {}

    bool Run() {
        while (out_ < outEnd_) {
            EnsureBits(3);
            const bool final = TakeBits(1) != 0;
            const uint32_t type = static_cast<uint32_t>(TakeBits(2));
            Outcome outcome = Outcome::kFailed;
            if (type == 0) {
                outcome = StoredBlock();
            } else if (type == 1) {
                const FixedTables& fixed = GetFixedTables();
                outcome = HuffmanBlock(fixed.litLen, fixed.distance);
            } else if (type == 2) {
                outcome = ReadDynamicTables() ? HuffmanBlock(tables_.litLen, tables_.distance)
                                              : Outcome::kFailed;
            }
            if (outcome == Outcome::kFailed) return false;
            if (outcome == Outcome::kOutputFull || final) break;
        }
        return true;
    }

    uint32_t Produced() const { return static_cast<uint32_t>(out_ - outBegin_); }

  private:
    // Fills the bit buffer to at least 56 bits. Past the end of the input it
    // appends zero bytes: lookahead beyond the payload reads zeros. Bits
    // above the count may already hold the input's next bits; ORing the same
    // bytes in again leaves them as they are.
    void RefillSlow() {
        if (bitCount_ > 56) return;
        if (inEnd_ - in_ >= 8) {
            // The same word refill as the fast loop's: 56 to 63 bits.
            bits_ |= Load64(in_) << bitCount_;
            in_ += (63 - bitCount_) >> 3;
            bitCount_ |= 56;
            return;
        }
        while (bitCount_ <= 56) {
            uint64_t byte = 0;
            if (in_ < inEnd_) {
                byte = *in_++;
            } else {
                ++overrun_;
            }
            bits_ |= byte << bitCount_;
            bitCount_ += 8;
        }
    }
    void EnsureBits(uint32_t n) {
        if (bitCount_ < n) RefillSlow();
    }
    uint64_t TakeBits(uint32_t n) {
        const uint64_t v = LowBits(bits_, n);
        bits_ >>= n;
        bitCount_ -= n;
        return v;
    }

    Outcome StoredBlock() {
        TakeBits(bitCount_ & 7);
        // Byte position of the first unused bit; the buffer holds whole bytes now.
        const size_t inputSize = static_cast<size_t>(inEnd_ - inBegin_);
        size_t pos = static_cast<size_t>(in_ - inBegin_) + overrun_ - bitCount_ / 8;
        // LEN and NLEN must be real input: if any of their bytes lay past the
        // end, NLEN's high byte would read as zero and LEN would claim more
        // bytes than remain, so the block fails either way.
        if (pos + 4 > inputSize) return Outcome::kFailed;
        const uint32_t len = inBegin_[pos] | (uint32_t{inBegin_[pos + 1]} << 8);
        const uint32_t nlen = inBegin_[pos + 2] | (uint32_t{inBegin_[pos + 3]} << 8);
        pos += 4;
        if (nlen != (~len & 0xFFFF)) return Outcome::kFailed;
        const size_t copy = std::min<size_t>(len, static_cast<size_t>(outEnd_ - out_));
        if (copy > inputSize - pos) return Outcome::kFailed;  // would read past the payload
        std::memcpy(out_, inBegin_ + pos, copy);
        out_ += copy;
        if (copy < len) return Outcome::kOutputFull;
        in_ = inBegin_ + pos + len;
        bits_ = 0;
        bitCount_ = 0;
        overrun_ = 0;
        return out_ == outEnd_ ? Outcome::kOutputFull : Outcome::kBlockEnd;
    }

    bool ReadDynamicTables() {
        EnsureBits(14);
        const uint32_t litLenCount = static_cast<uint32_t>(TakeBits(5)) + 257;
        const uint32_t distanceCount = static_cast<uint32_t>(TakeBits(5)) + 1;
        const uint32_t codeLengthCount = static_cast<uint32_t>(TakeBits(4)) + 4;
        if (litLenCount > 286 || distanceCount > 30) return false;

        uint8_t codeLengthLengths[kCodeLengthSymbols] = {};
        for (uint32_t i = 0; i < codeLengthCount; ++i) {
            EnsureBits(3);
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(TakeBits(3));
        }
        if (BuildTable(codeLengthLengths, kCodeLengthSymbols, SymbolKind::kCodeLength,
                       kCodeLengthRootBits, tables_.codeLength,
                       kCodeLengthTableSize) != BuildResult::kOk)
            return false;

        // Literal/length and distance lengths form one sequence; repeats may
        // cross from one into the other.
        uint8_t lengths[286 + 30];
        const uint32_t total = litLenCount + distanceCount;
        uint32_t i = 0;
        uint8_t previous = 0;
        while (i < total) {
            EnsureBits(kCodeLengthRootBits + 7);
            const uint32_t entry = tables_.codeLength[LowBits(bits_, kCodeLengthRootBits)];
            if (entry & kEntryExceptional) return false;
            TakeBits(EntryBits(entry));
            const uint32_t symbol = EntryValue(entry);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                previous = static_cast<uint8_t>(symbol);
                continue;
            }
            uint32_t repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                repeat = 3 + static_cast<uint32_t>(TakeBits(2));
                value = previous;
            } else if (symbol == 17) {
                repeat = 3 + static_cast<uint32_t>(TakeBits(3));
            } else {
                repeat = 11 + static_cast<uint32_t>(TakeBits(7));
            }
            if (repeat > total - i) return false;
            std::memset(lengths + i, value, repeat);
            i += repeat;
            previous = value;
        }
        return BuildTable(lengths, litLenCount, SymbolKind::kLitLen, kLitLenRootBits,
                          tables_.litLen, kLitLenTableSize) == BuildResult::kOk &&
               BuildTable(lengths + litLenCount, distanceCount, SymbolKind::kDistance,
                          kDistanceRootBits, tables_.distance,
                          kDistanceTableSize) == BuildResult::kOk;
    }

    // Whether a match `distance` back from out, `length` long, reads only
    // bytes this folder wrote: its own output, or the first history_
    // positions of the window before it. The part of a match before the
    // block's start ends at the window's end or sooner.
    bool Written(const uint8_t* out, size_t distance, size_t length) const {
        const size_t produced = static_cast<size_t>(out - outBegin_);
        if (distance <= produced || history_ == kWindowSize) return true;
        const size_t slot = produced + kWindowSize - distance;
        return slot + std::min(length, distance - produced) <= history_;
    }

    // Copies exactly `length` bytes of a match; false for a reference to
    // bytes this folder never wrote.
    bool CopyMatchExactly(uint8_t* out, size_t distance, size_t length) {
        if (!Written(out, distance, length)) return false;
        CopyMatch(out, distance, length);
        return true;
    }

    Outcome HuffmanBlock(const uint32_t* litLen, const uint32_t* distance) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // Variable shifts without the count register and one-instruction
        // masks shorten the chain from one symbol to the next.
        static const bool bmi2 = __builtin_cpu_supports("bmi2");
        if (bmi2) return HuffmanBlockBmi2(litLen, distance);
#endif
        return HuffmanBlockGeneric(litLen, distance);
    }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    [[gnu::target("bmi2")]] Outcome HuffmanBlockBmi2(const uint32_t* litLen,
                                                     const uint32_t* distance) {
        return DecodeHuffmanBlock(litLen, distance);
    }
#endif
    Outcome HuffmanBlockGeneric(const uint32_t* litLen, const uint32_t* distance) {
        return DecodeHuffmanBlock(litLen, distance);
    }
    // Compiled into each of the two above, for the instructions each may use.
    [[gnu::always_inline]] inline Outcome DecodeHuffmanBlock(const uint32_t* litLen,
                                                             const uint32_t* distance);

    DynamicTables& tables_;
    const uint8_t* const inBegin_;
    const uint8_t* in_;
    const uint8_t* const inEnd_;
    uint8_t* const outBegin_;
    uint8_t* out_;
    uint8_t* const outEnd_;
    const uint32_t history_;
    uint64_t bits_ = 0;
    uint32_t bitCount_ = 0;
    size_t overrun_ = 0;  // zero bytes appended past the end of the input
};

// Drops the bits of `entry`. The count's bits above the low byte may hold
// junk: subtracting the whole entry only ever changes its low byte by the
// entry's low byte, and every use of the count reads the low six bits.
#define MSZIP_DROP(entry)    \
    do {                     \
        bits >>= (entry)&63; \
        bitCount -= (entry); \
    } while (0)

// Follows a sub-table link in `entry` (already dropped) to the entry proper.
#define MSZIP_FOLLOW(table, entry) \
    entry = (table)[EntryValue(entry) + LowBits(bits, EntryCodeLength(entry))]

Outcome Inflater::DecodeHuffmanBlock(const uint32_t* litLen, const uint32_t* distanceTable) {
    // Locals, not members: stores through the byte pointers below could
    // otherwise alias them and force reloads in the hot loop.
    const uint8_t* in = in_;
    const uint8_t* const inEnd = inEnd_;
    uint8_t* out = out_;
    uint8_t* const outEnd = outEnd_;
    const bool wholeWindow = history_ == kWindowSize;
    uint64_t bits = bits_;
    uint32_t bitCount = bitCount_;
    Outcome outcome = Outcome::kFailed;
    constexpr uint64_t kLitLenMask = (uint64_t{1} << kLitLenRootBits) - 1;
    constexpr uint64_t kDistanceMask = (uint64_t{1} << kDistanceRootBits) - 1;

    // A branch-free refill: one 8-byte load ORed in above the bits held, the
    // input moved on by the whole bytes that fitted, the count set to 56-63.
    // Every bit of the buffer is then real input, the uncounted ones too, so
    // a table lookup made just before a refill reads the same bits after it.
#define MSZIP_REFILL()                         \
    do {                                       \
        bits |= Load64(in) << (bitCount & 63); \
        in += 7 - ((bitCount >> 3) & 7);       \
        bitCount |= 56;                        \
    } while (0)

    // Fast loop. Each pass starts with at least 56 bits and the entry of the
    // next literal/length symbol already looked up, and refills once: after
    // up to three literals (3 x 11 bits, and the lookup of the next one), or
    // after a whole match (15 + 5 + 15 + 13 bits), before its copy, so that
    // the next lookup overlaps the copy.
    if (inEnd - in >= kFastInputMargin && outEnd - out >= kFastOutputMargin) {
        // The last positions from which a pass may start.
        const uint8_t* const inLimit = inEnd - kFastInputMargin;
        uint8_t* const outLimit = outEnd - kFastOutputMargin;
        MSZIP_REFILL();
        // Every pass refills from where the last refill left `in`, so that
        // place must be checked too, not only the one the loop starts from.
        if (in > inLimit) goto slow;
        uint32_t entry = litLen[bits & kLitLenMask];
        do {
            uint64_t before = bits;
            MSZIP_DROP(entry);
            if (entry & kEntryLiteral) {
                // Two more literals straight from the root, each looked up
                // before the previous one is stored.
                uint32_t literal = entry >> 16;
                entry = litLen[bits & kLitLenMask];
                *out++ = static_cast<uint8_t>(literal);
                if (entry & kEntryLiteral) {
                    MSZIP_DROP(entry);
                    literal = entry >> 16;
                    entry = litLen[bits & kLitLenMask];
                    *out++ = static_cast<uint8_t>(literal);
                    if (entry & kEntryLiteral) {
                        MSZIP_DROP(entry);
                        literal = entry >> 16;
                        entry = litLen[bits & kLitLenMask];
                        *out++ = static_cast<uint8_t>(literal);
                    }
                }
                MSZIP_REFILL();
                continue;
            }
            if (entry & kEntryExceptional) {
                if (entry & kEntrySubtable) {
                    MSZIP_FOLLOW(litLen, entry);
                    before = bits;
                    MSZIP_DROP(entry);
                    if (entry & kEntryLiteral) {
                        *out++ = static_cast<uint8_t>(entry >> 16);
                        MSZIP_REFILL();
                        entry = litLen[bits & kLitLenMask];
                        continue;
                    }
                }
                if (entry & kEntryExceptional) {
                    outcome = IsEndOfBlock(entry) ? Outcome::kBlockEnd : Outcome::kFailed;
                    goto done;
                }
            }
            {
                const size_t length = EntryAmount(entry, before);
                entry = distanceTable[bits & kDistanceMask];
                if (entry & kEntryExceptional) {
                    if (entry & kEntrySubtable) {
                        MSZIP_DROP(entry);
                        MSZIP_FOLLOW(distanceTable, entry);
                    }
                    // An invalid distance code, or no distance code at all.
                    if (entry & kEntryExceptional) goto done;
                }
                before = bits;
                MSZIP_DROP(entry);
                const size_t distance = EntryAmount(entry, before);
                MSZIP_REFILL();
                entry = litLen[bits & kLitLenMask];
                const size_t room = static_cast<size_t>(outEnd - out);
                if (length + kCopyOverrun > room) [[unlikely]] {
                    // Near the output's end: exactly the bytes it takes.
                    const size_t take = std::min(length, room);
                    if (!CopyMatchExactly(out, distance, take)) goto done;
                    out += take;
                    if (out == outEnd) {
                        outcome = Outcome::kOutputFull;
                        goto done;
                    }
                    continue;
                }
                // The whole window is history once a folder's first block
                // is done, and then every distance is good.
                if (!wholeWindow && !Written(out, distance, length)) [[unlikely]]
                    goto done;
                CopyMatchOverrun(out, distance, length);
                out += length;
            }
        } while (in <= inLimit && out <= outLimit);
    }
#undef MSZIP_REFILL

    // Slow loop near the ends of the buffers: refills a byte at a time (zeros
    // past the input) and checks the output space on every byte.
slow:
    // The fast loop's literals may have filled the output to its end.
    if (out == outEnd) {
        outcome = Outcome::kOutputFull;
        goto done;
    }
    for (;;) {
        in_ = in;
        bits_ = bits;
        bitCount_ = bitCount & 0xFF;  // the low byte is the true count
        RefillSlow();
        in = in_;
        bits = bits_;
        bitCount = bitCount_;

        uint32_t entry = litLen[bits & kLitLenMask];
        uint64_t before = bits;
        MSZIP_DROP(entry);
        if (entry & kEntrySubtable) {
            MSZIP_FOLLOW(litLen, entry);
            before = bits;
            MSZIP_DROP(entry);
        }
        if (entry & kEntryLiteral) {
            *out++ = static_cast<uint8_t>(entry >> 16);
            if (out == outEnd) {
                outcome = Outcome::kOutputFull;
                goto done;
            }
        } else if (entry & kEntryExceptional) {
            outcome = IsEndOfBlock(entry) ? Outcome::kBlockEnd : Outcome::kFailed;
            goto done;
        } else {
            size_t length = EntryAmount(entry, before);
            entry = distanceTable[bits & kDistanceMask];
            if (entry & kEntrySubtable) {
                MSZIP_DROP(entry);
                MSZIP_FOLLOW(distanceTable, entry);
            }
            if (entry & kEntryExceptional) goto done;
            before = bits;
            MSZIP_DROP(entry);
            const size_t distance = EntryAmount(entry, before);

            // Only as much of the match as the output takes is copied.
            length = std::min(length, static_cast<size_t>(outEnd - out));
            if (!CopyMatchExactly(out, distance, length)) goto done;
            out += length;
            if (out == outEnd) {
                outcome = Outcome::kOutputFull;
                goto done;
            }
        }
    }

done:
    in_ = in;
    out_ = out;
    bits_ = bits;
    bitCount_ = bitCount & 0xFF;  // the low byte is the true count
    return outcome;
}

#undef MSZIP_FOLLOW
#undef MSZIP_DROP

}  // namespace

bool Inflate(DynamicTables& tables, const InflateJob& job, uint32_t* produced) {
    Inflater inflater(tables, job);
    const bool ok = inflater.Run();
    *produced = inflater.Produced();
    return ok;
}

}  // namespace mszip::detail
