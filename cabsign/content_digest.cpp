/*
 * Computes a ContentDigest with libsodium's generic hash, unkeyed, at kContentDigestSize bytes,
 * keeping the hash state in the builder's own aligned buffer.
 */
#include "cabsign/content_digest.h"

#include <sodium.h>

#include "cabsign/keys.h"

namespace cabsign {

ContentDigestBuilder::ContentDigestBuilder() {
    // Fails the build if libsodium's state outgrows state_; StartSodium runs before the first hash
    // call.
    static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
    StartSodium();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                            kContentDigestSize);
}

void ContentDigestBuilder::Add(const void* data, size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

ContentDigest ContentDigestBuilder::Finish() {
    ContentDigest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(),
                             digest.size());
    return digest;
}

}  // namespace cabsign
