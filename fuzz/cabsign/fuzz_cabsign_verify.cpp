// Signature checking on any bytes: the input is a trusted-keys text and a
// cabinet. Nothing may crash, and "valid" must only ever come out for a
// cabinet whose signature really is this target's own key's signature over
// exactly these bytes (a fuzzer cannot forge one for any other key).
// Signing the same bytes must either be refused or give a cabinet that
// verifies.
//
// Input: 2 bytes (little-endian) length L, then L bytes of Update.keys text,
// then the cabinet.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cabsign/byte_stream.h"
#include "cabsign/keys.h"
#include "cabsign/sign.h"
#include "cabsign/verify.h"

namespace {

const cabsign::SecretKey& OwnKey() {
    static const auto* key = [] {
        auto* k = new cabsign::SecretKey;
        uint8_t seed[cabsign::kSeedSize];
        for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(i * 3 + 1);
        if (!k->FromSeed(seed)) std::abort();
        return k;
    }();
    return *key;
}

// The one way a cabinet may be valid: the own key's signature over the
// bytes with the signature taken as zero.
void ExpectGenuine(const std::vector<uint8_t>& cabinet, const cabsign::CabinetCheck& check) {
    if (check.block.keyId != OwnKey().Public().Id()) std::abort();
    if (cabinet.size() != check.header.cbCabinet) std::abort();
    std::vector<uint8_t> zeroed = cabinet;
    std::memset(zeroed.data() + cabsign::kSignatureOffset, 0, cabsign::kSignatureSize);
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, zeroed.data(), zeroed.size());
    uint8_t signature[cabsign::kSignatureSize];
    crypto_sign_ed25519ph_final_create(&state, signature, nullptr, OwnKey().SecretBytes());
    if (std::memcmp(signature, check.block.signature.data(), sizeof signature) != 0) std::abort();
}

class OneCabinetReader : public cabsign::SetReader {
  public:
    explicit OneCabinetReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    std::unique_ptr<cabsign::ByteSource> Open(unsigned position, const std::string&,
                                              std::string& shown, std::string& error) override {
        shown = "fuzz.cab";
        if (position > 0) {
            error = "no next cabinet";
            return nullptr;
        }
        return std::make_unique<cabsign::MemorySource>(bytes_);
    }

  private:
    const std::vector<uint8_t>& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t keysLength = static_cast<size_t>(data[0] | data[1] << 8);
    if (keysLength > size - 2) keysLength = size - 2;
    const std::string keysText(reinterpret_cast<const char*>(data + 2), keysLength);
    const std::vector<uint8_t> cabinet(data + 2 + keysLength, data + size);

    std::vector<cabsign::PublicKey> keys;
    if (!cabsign::ParseTrustedKeys(keysText, keys, nullptr) && !keys.empty()) std::abort();
    const std::vector<cabsign::PublicKey> own{OwnKey().Public()};
    const std::vector<cabsign::PublicKey>* const lists[] = {&keys, &own};
    for (const auto* trusted : lists) {
        cabsign::MemorySource source(cabinet);
        cabsign::MemorySink copy;
        const cabsign::CabinetCheck check = cabsign::VerifyCabinet(source, *trusted, &copy);
        if (copy.bytes.size() > cabinet.size()) std::abort();
        if (check.verdict == cabsign::Verdict::Valid) {
            ExpectGenuine(cabinet, check);
            if (copy.bytes != cabinet) std::abort();
        }
        OneCabinetReader reader(cabinet);
        const cabsign::SetCheck set = cabsign::VerifySet(reader, *trusted, true);
        if (set.valid && check.verdict != cabsign::Verdict::Valid) std::abort();
    }

    cabsign::MemorySource source(cabinet);
    cabsign::MemorySink signedCopy;
    if (cabsign::WriteSignedCabinet(source, signedCopy, OwnKey(), {}, nullptr)) {
        cabsign::MemorySource again(signedCopy.bytes);
        if (cabsign::VerifyCabinet(again, own).verdict != cabsign::Verdict::Valid) std::abort();
    }
    return 0;
}
