// Steps 1 and 2 of an update run: unpack the downloaded cabinet into an
// extraction folder beside it, then find the package's top folder and the
// manifest in there.

#include <cstdint>
#include <string>
#include <vector>

#include "cabclient/cab_extractor.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/message_box.h"
#include "platform/path_probe.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "update/package_survey.h"
#include "update/package_trust.h"
#include "update/process_values.h"
#include "update/relative_path.h"
#include "update/run_progress.h"
#include "update/run_texts.h"
#include "update/update_steps.h"

namespace {

// The manifest name holds 99 characters at most.
constexpr size_t kMaxManifestName = 99;
// Room beyond the declared size: a file system block per file, and some for
// the journal and folders.
constexpr uint64_t kBlockSlack = 4096;
constexpr uint64_t kFixedSlack = 1u << 20;

// A failed extraction ran out of space when a write said so, or when the
// disk holding the cabinet is (nearly) full now.
bool IsDiskFull(int writeError, const std::string& cabinetPath) {
    if (platform::IsOutOfSpaceError(writeError)) return true;
    const platform::Folder folder =
        platform::Folder::OpenTrusted(cabinetPath.substr(0, cabinetPath.rfind('/')));
    uint64_t freeBytes = 0;
    return folder.IsOpen() && folder.SpaceAvailable(freeBytes) && freeBytes < kBlockSlack * 16;
}

size_t CountCharacters(const std::string& utf8) {
    size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string WithPath(const char* before, const std::string& path, const char* after) {
    return std::string(before) + path + after;
}

}  // namespace

const cabsign::ContentDigest* CUpdateSteps::UnpackedDigest(const std::string& fullPath) const {
    std::string below;
    if (!install::ToRelative(g_strInstallDir, fullPath, below)) return nullptr;
    const auto found = m_unpackedDigests.find(platform::AsciiLower(below));
    return found == m_unpackedDigests.end() ? nullptr : &found->second;
}

int CUpdateSteps::UnpackPackage() {
    if (platform::_access(g_strCabinetPath.c_str(), platform::kAccessExists) != 0) {
        platform::ShowMessageBox(WithPath("待解压的文件", g_strCabinetPath, "不存在!"));
        return UPDATE_ERROR;
    }
    g_strInstallDir = g_strCabinetPath + ".Folder";
    m_checkUnpacked = false;
    m_unpackedDigests.clear();

    const size_t slash = g_strCabinetPath.rfind('/');
    if (slash == std::string::npos) return UPDATE_ERROR;
    std::string name = g_strCabinetPath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return UPDATE_ERROR;
    // Both the cabinet's name and the manifest name made from it must fit.
    if (CountCharacters(name) > kMaxManifestName) return UPDATE_ERROR;
    name = name.substr(0, dot) + ".update";
    if (CountCharacters(name) > kMaxManifestName) return UPDATE_ERROR;
    m_szManifestName = name;

    // Signed packages are checked before anything changes and unpacked from
    // the checked copies while `signature` lives.
    PackageSignatureCheck signature;
    if (const int r = signature.VerifyPackageSignature(); r != UPDATE_OK) return r;

    const std::string badDownload =
        WithPath("解压下载的文件失败【", g_strCabinetPath, "】,请确认下载的文件是否正确!");
    // A folder left by an earlier failed run could hold files of an older
    // package that the new cabinet doesn't overwrite; they must not be
    // installed. DeleteTree never follows links (a link there, even a
    // dangling one, is removed as a link).
    platform::DeleteTree(g_strInstallDir);
    const bool clean = !platform::AnythingAt(platform::ResolveCase(g_strInstallDir));
    PackageSurvey survey;
    if (!clean || !SurveyPackage(g_strCabinetPath, survey)) {
        platform::ShowMessageBox(badDownload);
        return UPDATE_ERROR;
    }
    m_packageCabinets = survey.cabinets;
    if (!EnoughSpaceFor(survey.unpackedBytes, survey.fileCount)) return UPDATE_ERROR;

    cabclient::CCabExtractor extractor;
    // The unpacked files lie in DownTemp/ too, open to the same programs as
    // the cabinets: what they hold is compared again when they are staged.
    extractor.m_recordDigests = signature.Checked();
    ResetRunProgress();
    extractor.m_onProgress = [](const cabclient::ExtractProgress& p) {
        ReportUnpackProgress({p.filesDone, p.bytesDone}, {p.filesTotal, p.bytesTotal});
    };
    if (!extractor.Extract(g_strCabinetPath, g_strInstallDir)) {
        // Nothing half-unpacked is left filling the disk or waiting to be
        // mistaken for a package.
        platform::DeleteTree(g_strInstallDir);
        if (IsDiskFull(extractor.m_nWriteError, g_strCabinetPath)) {
            platform::ShowMessageBox(texts::DiskFullWhileExtracting(g_strCabinetPath));
        } else {
            platform::ShowMessageBox(badDownload);
        }
        return UPDATE_ERROR;
    }
    m_checkUnpacked = signature.Checked();
    for (const auto& [below, digest] : extractor.m_digests)
        m_unpackedDigests.insert_or_assign(platform::AsciiLower(below), digest);
    return UPDATE_OK;
}

// Unpacking needs the declared size (plus a block per file for rounding) on
// the file system of DownTemp/; staging needs it again on the installation's
// when that is another file system (the new files are then copied, not moved).
bool CUpdateSteps::EnoughSpaceFor(uint64_t unpackedBytes, uint64_t fileCount) {
    const uint64_t needed = unpackedBytes + fileCount * kBlockSlack + kFixedSlack;
    const std::string downTemp = g_strCabinetPath.substr(0, g_strCabinetPath.rfind('/'));
    const platform::Folder extractFs = platform::Folder::OpenTrusted(downTemp);
    const platform::Folder installFs = platform::Folder::OpenTrusted(m_szInstallDir);
    struct Check {
        const platform::Folder* folder;
        std::string path;
        uint64_t bytes;
    };
    std::vector<Check> checks = {{&extractFs, downTemp, needed}};
    if (installFs.IsOpen() && extractFs.IsOpen() &&
        installFs.FileSystemId() != extractFs.FileSystemId()) {
        checks.push_back({&installFs, m_szInstallDir, needed});
    }
    for (const Check& check : checks) {
        uint64_t freeBytes = 0;
        if (!check.folder->IsOpen() || !check.folder->SpaceAvailable(freeBytes)) continue;
        if (freeBytes >= check.bytes) continue;
        constexpr uint64_t kMb = 1u << 20;
        platform::ShowMessageBox(
            texts::NotEnoughSpace(check.path, (check.bytes + kMb - 1) / kMb, freeBytes / kMb));
        return false;
    }
    return true;
}

int CUpdateSteps::LocatePackageRoot() {
    // Sorted by name without regard to case, as Windows lists a folder, so
    // the choice never depends on the file system's own order.
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDirectory(g_strInstallDir, entries)) return UPDATE_BAD_PACKAGE;
    for (const auto& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        // Plain files (archive, perhaps read-only) are passed over; folders
        // and anything else qualify.
        if (entry.attributes == 0x20 || entry.attributes == 0x21) continue;
        std::string root = g_strInstallDir;
        if (!root.empty() && root.back() != '/') root += '/';
        m_strPackageRoot = root + entry.name;
        m_strManifestPath = m_strPackageRoot + "/" + m_szManifestName;
        return UPDATE_OK;
    }
    return UPDATE_BAD_PACKAGE;
}
