// Helpers of "cabtool keygen", "cabtool sign" and "cabtool verify" that other
// commands use too (create --sign, list). The signature block and its rules
// are in cabsign/.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cabtool {

// verify: the cabinet or its set does not carry valid signatures by the keys.
inline constexpr int kExitNotVerified = 12;

// True when `path` holds a usable secret key.
bool CheckSecretKeyFile(const std::string& path, std::string* error);

// Signs, with the secret key in `keyPath`, the cabinets read from `sources`
// as one set in that order, and gives the signed copies the names `targets`
// (one each, all in one folder). Every signed copy is complete on the disk
// before any of them takes its name, and the folder is flushed after the
// renames. `beforeNaming`, when given, runs in between, once nothing more
// is read from the sources; when it fails (false with *error) the targets
// stay as they were, as they do when signing fails. False with *error.
bool SignCabinetsAs(const std::string& keyPath, const std::vector<std::string>& sources,
                    const std::vector<std::string>& targets,
                    const std::function<bool(std::string*)>& beforeNaming, std::string* error);

// For "cabtool list": "not signed", or the signing key's identifier and the
// cabinet's place in its set (the signature itself is not checked there);
// empty when the cabinet can't be read.
std::string DescribeSignature(const std::string& cabinetPath);

}  // namespace cabtool
