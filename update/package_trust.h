// Signed packages and the protection against downgrades.
//
// Both are switched on by a file "Update.keys" beside the program that holds
// at least one trusted public key (see cabsign/keys.h for its form). Without
// it, packages are installed as they always were.
//
// With keys:
//  - every cabinet of the package's set must carry a valid signature by one
//    of the keys before anything is unpacked, and the engine then unpacks the
//    private copies made while checking, never the files by name again;
//  - every unpacked file is installed only when the bytes staged are the
//    bytes the unpacking wrote (a digest taken then, compared while copying);
//  - the manifest must state "Version=" in [VerInfo], not lower than the
//    version recorded in "Update.version" beside the program by the last
//    successful install.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cabsign/keys.h"

class CIniFile;

namespace cabclient {
class ScopedCabinetSource;
}

inline constexpr char kTrustedKeysFileName[] = "Update.keys";
inline constexpr char kInstalledVersionFileName[] = "Update.version";

struct TrustedKeys {
    enum class State {
        NotConfigured,  // no file, or one without keys
        Configured,     // keys holds at least one key
        Unusable,       // present but unreadable or malformed: nothing is trusted
    };
    State state = State::NotConfigured;
    std::vector<cabsign::PublicKey> keys;
};

// Reads Update.keys from the program's folder.
TrustedKeys LoadTrustedKeys();

// Checks the package named by g_strCabinetPath and the rest of its set.
// While the object lives, the cabinet engine reads the checked copies.
class PackageSignatureCheck {
  public:
    PackageSignatureCheck();
    ~PackageSignatureCheck();
    PackageSignatureCheck(const PackageSignatureCheck&) = delete;
    PackageSignatureCheck& operator=(const PackageSignatureCheck&) = delete;

    // 0 when no keys are configured or the package is signed by a trusted
    // key; otherwise UPDATE_ERROR, after telling the user (standalone mode).
    int VerifyPackageSignature();

    // Whether the package was found signed by a trusted key (and keys are
    // configured); its unpacked files are then checked again when used.
    bool Checked() const { return m_source != nullptr; }

    // Why the last check failed, for tests and diagnostics.
    const std::string& Reason() const { return m_reason; }

  private:
    std::map<std::string, int> m_copies;  // path the engine opens -> private copy
    std::unique_ptr<cabclient::ScopedCabinetSource> m_source;
    std::string m_reason;
};

// 0 when no keys are configured or the manifest's version may be installed;
// otherwise UPDATE_ERROR, after telling the user (standalone mode).
int CheckPackageVersion(const CIniFile& manifest);

// After an install has been committed: records the manifest's version as the
// installed one (only when keys are configured). Best effort: a failure keeps
// the earlier record.
void RecordInstalledVersion(const CIniFile& manifest);

// The version text that RecordInstalledVersion would record ("2.14.3"), or
// empty when it records nothing; the install journal keeps it, so a run that
// dies after its commit still gets its version recorded by the next start.
std::string VersionToRecord(const CIniFile& manifest);
// Records a version text (as VersionToRecord gives it) as the installed one.
void RecordInstalledVersionText(const std::string& version);

// "2.14.3" -> {2, 14, 3}; false for anything else than dot-separated
// decimal numbers.
bool ParseVersion(const std::string& text, std::vector<uint64_t>& parts);
// <0, 0, >0 as a is lower, equal, higher; missing parts count as 0.
int CompareVersions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);
