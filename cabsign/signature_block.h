// The signature block: the whole header reserve of a signed cabinet.
//
//   offset size
//    0      4   tag "MGSG"
//    4      1   layout version, 1
//    5      1   algorithm, 1 = Ed25519 over the SHA-512 of the cabinet
//    6      2   this cabinet's position in its set, from 0
//    8      2   number of cabinets in the set
//   10      2   zero
//   12      8   key identifier of the signing key
//   20     16   set digest: the same in every cabinet signed together
//   36     64   signature
//
// The signature covers every byte of the cabinet file, this block included,
// with the 64 signature bytes taken as zero. The header reserve sits right
// after the reserve fields, so the block always starts at file offset 40 and
// the signature at 76.
#pragma once

#include <array>
#include <cstdint>

#include "cabsign/header_area.h"
#include "cabsign/keys.h"

namespace cabsign {

inline constexpr uint16_t kBlockSize = 100;
// What signing adds to a cabinet written without a header reserve: the
// reserve fields and the block.
inline constexpr size_t kGrowthOfUnreservedCabinet = kReserveOffset + kBlockSize - kFixedHeaderSize;
inline constexpr size_t kSetDigestSize = 16;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kSignatureOffsetInBlock = 36;
inline constexpr size_t kSignatureOffset = kReserveOffset + kSignatureOffsetInBlock;
inline constexpr uint8_t kLayoutVersion = 1;
inline constexpr uint8_t kAlgorithmEd25519Ph = 1;
// The most a signed cabinet's header area can take: fixed header, reserve
// fields, the block and four names.
inline constexpr size_t kMaxSignedHeaderArea = kReserveOffset + kBlockSize + 4 * kMaxNameBytes;

using SetDigest = std::array<uint8_t, kSetDigestSize>;
using Signature = std::array<uint8_t, kSignatureSize>;

struct SignatureBlock {
    uint16_t member = 0;
    uint16_t memberCount = 0;
    KeyId keyId{};
    SetDigest setDigest{};
    Signature signature{};
};

// The block's bytes (kBlockSize of them).
void EncodeBlock(const SignatureBlock& block, uint8_t* out);

// True when the header reserve is a signature block of this layout: exact
// size, tag, version, algorithm, zero field and a position inside the set.
bool DecodeBlock(const uint8_t* reserve, size_t size, SignatureBlock& block);

// True when a header reserve of this size starting with these bytes carries
// our tag, whatever else it holds.
bool LooksLikeBlock(const uint8_t* reserve, size_t size);

}  // namespace cabsign
