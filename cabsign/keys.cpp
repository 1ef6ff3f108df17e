/*
 * Reads and writes the key texts and derives key pairs and key identifiers through libsodium.
 * Parsing trims blanks, splits a line into prefix and hex digits, decodes the hex and, for public
 * keys, checks the point; ParseTrustedKeys applies that to each significant line of a file.
 * Secrets pass through local buffers that are wiped before returning, and SecretKey keeps the seed
 * beside the derived pair so the key can be written out again.
 */
#include "cabsign/keys.h"

#include <sodium.h>

#include <cstring>

namespace cabsign {
namespace {

constexpr std::string_view kPublicPrefix = "ed25519";
constexpr std::string_view kSecretPrefix = "ed25519-secret";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(std::string_view hex, uint8_t* out, size_t size) {
    // Exactly two digits per byte, high digit first, either case: "A5" and "a5" both give 0xA5;
    // any other length or character fails.
    if (hex.size() != size * 2) return false;
    for (size_t i = 0; i < size; ++i) {
        const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// "PREFIX <hex>" with one or more blanks between; the hex part is returned.
bool SplitKeyLine(std::string_view line, std::string_view prefix, std::string_view& hex) {
    line = Trim(line);
    // Using <= also refuses a line that is only the prefix, and keeps line[prefix.size()] below in
    // range.
    if (line.size() <= prefix.size() || line.substr(0, prefix.size()) != prefix) return false;
    // kPublicPrefix is itself a prefix of kSecretPrefix; requiring a blank right after it is what
    // keeps "ed25519-secret ..." from reading as a public key, since '-' follows there.
    if (line[prefix.size()] != ' ' && line[prefix.size()] != '\t') return false;
    hex = Trim(line.substr(prefix.size()));
    return true;
}

}  // namespace

bool StartSodium() {
    return sodium_init() >= 0;
}

KeyId PublicKey::Id() const {
    uint8_t hash[crypto_generichash_BYTES_MIN];
    // A 16-byte BLAKE2b digest whose first 8 bytes become the identifier; BLAKE2b's output length
    // enters the hash, so changing that length would change every identifier.
    crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
    KeyId id{};
    std::memcpy(id.data(), hash, id.size());
    return id;
}

SecretKey::~SecretKey() {
    sodium_memzero(seed_, sizeof seed_);
    sodium_memzero(secret_, sizeof secret_);
}

bool SecretKey::FromSeed(const uint8_t (&seed)[kSeedSize]) {
    if (!StartSodium()) return false;
    // Kept so Seed() and FormatSecretKey can write the key out again; the destructor wipes it
    // together with the derived secret.
    std::memcpy(seed_, seed, sizeof seed_);
    return crypto_sign_ed25519_seed_keypair(public_.bytes.data(), secret_, seed_) == 0;
}

bool SecretKey::Generate() {
    if (!StartSodium()) return false;
    uint8_t seed[kSeedSize];
    randombytes_buf(seed, sizeof seed);
    const bool ok = FromSeed(seed);
    // The local seed is wiped whether or not derivation succeeded.
    sodium_memzero(seed, sizeof seed);
    return ok;
}

std::string HexOf(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string KeyIdText(const KeyId& id) {
    return HexOf(id.data(), id.size());
}

std::string FormatPublicKey(const PublicKey& key) {
    return std::string(kPublicPrefix) + " " + HexOf(key.bytes.data(), key.bytes.size());
}

std::string FormatSecretKey(const SecretKey& key) {
    return std::string(kSecretPrefix) + " " + HexOf(key.Seed(), kSeedSize) + "\n";
}

bool ParsePublicKey(std::string_view line, PublicKey& key) {
    std::string_view hex;
    if (!SplitKeyLine(line, kPublicPrefix, hex)) return false;
    PublicKey parsed;
    if (!ParseHex(hex, parsed.bytes.data(), parsed.bytes.size())) return false;
    // A point that is not a valid public key can never verify anything;
    // refusing it at once makes a damaged key file show.
    if (!StartSodium() || crypto_core_ed25519_is_valid_point(parsed.bytes.data()) != 1)
        return false;
    // key is assigned only after every check, so on failure the caller's key is unchanged.
    key = parsed;
    return true;
}

bool ParseSecretKey(std::string_view text, SecretKey& key) {
    std::string_view hex;
    if (!SplitKeyLine(text, kSecretPrefix, hex)) return false;
    uint8_t seed[kSeedSize];
    // The && skips FromSeed when the hex is bad; the line end that FormatSecretKey writes is
    // removed by SplitKeyLine's trimming.
    const bool ok = ParseHex(hex, seed, sizeof seed) && key.FromSeed(seed);
    sodium_memzero(seed, sizeof seed);
    return ok;
}

bool ParseTrustedKeys(std::string_view text, std::vector<PublicKey>& keys, std::string* error) {
    // Editors on Windows (Notepad among them) may begin a saved text with a
    // byte-order mark; without this, such a file would trust nothing.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::vector<PublicKey> found;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        // Lines end at '\n' and a '\r' before it is dropped by Trim; a final line end leaves text
        // empty, so no extra line is counted.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Everything from '#' on is a comment, so a key line may carry one after its digits.
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        PublicKey key;
        if (!ParsePublicKey(line, key)) {
            if (error) *error = "line " + std::to_string(lineNumber) + " is not a public key";
            return false;
        }
        found.push_back(key);
    }
    // keys is replaced only once every line has parsed, so a failure leaves the caller's list as
    // it was.
    keys = std::move(found);
    return true;
}

}  // namespace cabsign
