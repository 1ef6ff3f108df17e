// Match copies for the decoders' fast loops, where the bytes just past a
// match may be written: whole words, with branches on the distance only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace decoders {

// The copies below write (and read) at most this many bytes past the end.
inline constexpr size_t kMatchOverrun = 31;

inline void Copy8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

inline void Copy16(uint8_t* to, const uint8_t* from) {
    uint8_t v[16];
    std::memcpy(v, from, 16);
    std::memcpy(to, v, 16);
}

// Copies `length` bytes in 16-byte chunks, the first two whatever the
// length, reading and writing up to kMatchOverrun bytes past the end: from
// another buffer, or from 16 or more bytes back (each chunk then reads only
// bytes written before it).
[[gnu::always_inline]] inline void CopyChunksOverrun(uint8_t* out, const uint8_t* src,
                                                     size_t length) {
    uint8_t* const end = out + length;
    Copy16(out, src);
    Copy16(out + 16, src + 16);
    out += 32;
    src += 32;
    while (out < end) {
        Copy16(out, src);
        out += 16;
        src += 16;
    }
}

// Copies the `length` bytes `distance` back (at least 1, and all of them
// before out) to out, byte by byte in effect, so that an overlapping match
// repeats its pattern. The first 32 bytes are copied whatever the length, so
// that most matches take no branch on their length at all. Every word read
// lies before the write position, or (distances 2 to 31) was written in full
// by a step before; bytes read past that are written over later.
[[gnu::always_inline]] inline void CopyMatchOverrun(uint8_t* out, size_t distance, size_t length) {
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) {
        CopyChunksOverrun(out, src, length);
    } else if (distance >= 8) {
        Copy8(out, src);
        Copy8(out + 8, src + 8);
        Copy8(out + 16, src + 16);
        Copy8(out + 24, src + 24);
        out += 32;
        src += 32;
        while (out < end) {
            Copy8(out, src);
            out += 8;
            src += 8;
        }
    } else if (distance == 1) {
        const uint64_t repeated = 0x0101010101010101ull * *src;
        do {
            std::memcpy(out, &repeated, 8);
            out += 8;
        } while (out < end);
    } else {
        do {
            Copy8(out, src);
            out += distance;
            src += distance;
        } while (out < end);
    }
}

}  // namespace decoders
