// Helpers of "cabtool keygen", "cabtool sign" and "cabtool verify" that other
// commands use too (create --sign, list). The signature block and its rules
// are in cabsign/.
#pragma once

#include <string>

namespace cabtool {

// verify: the cabinet or its set does not carry valid signatures by the keys.
inline constexpr int kExitNotVerified = 12;

// True when `path` holds a usable secret key.
bool CheckSecretKeyFile(const std::string& path, std::string* error);

// Signs the cabinet at `firstCabinet` and every following cabinet of its set
// in place with the secret key in `keyPath`. False with *error.
bool SignSetInPlace(const std::string& keyPath, const std::string& firstCabinet,
                    std::string* error);

// For "cabtool list": "not signed", or the signing key's identifier and the
// cabinet's place in its set (the signature itself is not checked there);
// empty when the cabinet can't be read.
std::string DescribeSignature(const std::string& cabinetPath);

}  // namespace cabtool
