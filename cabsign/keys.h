// Ed25519 keys as this system stores them.
//
//   NAME.pub     one line: "ed25519 " and the public key as 64 hex digits
//   NAME.key     one line: "ed25519-secret " and the 32-byte seed as 64 hex
//                digits (the whole key pair follows from the seed)
//   Update.keys  public-key lines; '#' starts a comment, blank lines are
//                skipped
//
// A key is named by its key identifier: the first 8 bytes of the BLAKE2b
// hash of the public key, shown as 16 hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cabsign {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kKeyIdSize = 8;

using KeyId = std::array<uint8_t, kKeyIdSize>;

struct PublicKey {
    std::array<uint8_t, kPublicKeySize> bytes{};
    KeyId Id() const;
};

// Holds the secret key in memory that is wiped when the object goes.
class SecretKey {
  public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // Derives the key pair; false if libsodium cannot start.
    bool FromSeed(const uint8_t (&seed)[kSeedSize]);
    // A fresh random key pair.
    bool Generate();

    const PublicKey& Public() const { return public_; }
    const uint8_t* SecretBytes() const { return secret_; }  // libsodium's 64-byte form
    const uint8_t* Seed() const { return seed_; }

  private:
    uint8_t seed_[kSeedSize] = {};
    uint8_t secret_[64] = {};
    PublicKey public_;
};

// False when libsodium cannot be started (no randomness source).
bool StartSodium();

std::string HexOf(const uint8_t* bytes, size_t size);
std::string KeyIdText(const KeyId& id);

std::string FormatPublicKey(const PublicKey& key);  // without the line end
std::string FormatSecretKey(const SecretKey& key);  // with the line end

// One public-key line (no comment); surrounding blanks are allowed.
bool ParsePublicKey(std::string_view line, PublicKey& key);
// The whole text of a NAME.key file.
bool ParseSecretKey(std::string_view text, SecretKey& key);

// The text of a trusted-keys file. A line that is neither blank, a comment
// nor a key makes the whole file invalid: a typing error there must not
// quietly trust fewer keys, nor none. On failure *error names the line.
bool ParseTrustedKeys(std::string_view text, std::vector<PublicKey>& keys, std::string* error);

}  // namespace cabsign
