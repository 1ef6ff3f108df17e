/*
 * Converts a SignatureBlock to and from its fixed kBlockSize-byte layout, which starts with a
 * four-byte tag. EncodeBlock writes the current layout version and algorithm and zeroes every byte
 * it does not set. DecodeBlock accepts only that exact size, tag, version, algorithm and zero
 * field, and a member below the count.
 */
#include "cabsign/signature_block.h"

#include <cstring>

namespace cabsign {
namespace {
constexpr uint8_t kTag[4] = {'M', 'G', 'S', 'G'};
}

void EncodeBlock(const SignatureBlock& block, uint8_t* out) {
    // Zeroing first leaves bytes 10 and 11 zero, which DecodeBlock demands.
    std::memset(out, 0, kBlockSize);
    std::memcpy(out, kTag, sizeof kTag);
    out[4] = kLayoutVersion;
    out[5] = kAlgorithmEd25519Ph;
    Put16(out + 6, block.member);
    Put16(out + 8, block.memberCount);
    std::memcpy(out + 12, block.keyId.data(), block.keyId.size());
    std::memcpy(out + 20, block.setDigest.data(), block.setDigest.size());
    std::memcpy(out + kSignatureOffsetInBlock, block.signature.data(), block.signature.size());
}

// Checks the tag only, so a block with an unknown version or bad fields still counts as one of
// ours.
bool LooksLikeBlock(const uint8_t* reserve, size_t size) {
    return size >= sizeof kTag && std::memcmp(reserve, kTag, sizeof kTag) == 0;
}

bool DecodeBlock(const uint8_t* reserve, size_t size, SignatureBlock& block) {
    if (size != kBlockSize || !LooksLikeBlock(reserve, size)) return false;
    if (reserve[4] != kLayoutVersion || reserve[5] != kAlgorithmEd25519Ph) return false;
    if (Get16(reserve + 10) != 0) return false;
    SignatureBlock parsed;
    parsed.member = Get16(reserve + 6);
    parsed.memberCount = Get16(reserve + 8);
    if (parsed.memberCount == 0 || parsed.member >= parsed.memberCount) return false;
    std::memcpy(parsed.keyId.data(), reserve + 12, parsed.keyId.size());
    std::memcpy(parsed.setDigest.data(), reserve + 20, parsed.setDigest.size());
    std::memcpy(parsed.signature.data(), reserve + kSignatureOffsetInBlock,
                parsed.signature.size());
    // block is assigned only after every check has passed, so it is untouched when false is
    // returned.
    block = parsed;
    return true;
}

}  // namespace cabsign
