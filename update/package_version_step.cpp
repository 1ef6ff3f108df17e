// No downgrades: a package must not be older than what was installed last.
//
// Installing an older, validly signed package would bring back the holes the
// newer one closed. The last installed version is kept beside the program and
// replaced atomically, so a power cut leaves either the old or the new record.
#include <cerrno>
#include <string>
#include <vector>

#include "ini/ini_file.h"
#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/package_trust.h"
#include "update/process_values.h"
#include "update/update_steps.h"

namespace {

constexpr char kLowerVersionText[] = "更新包的版本低于已安装的版本,已拒绝安装!";
constexpr size_t kMaxVersionParts = 16;
constexpr size_t kMaxPartDigits = 18;  // stays below 2^63
constexpr uint32_t kMaxRecordSize = 256;

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool ManifestVersion(const CIniFile& manifest, std::vector<uint64_t>& version) {
    char value[128];
    const uint32_t length = manifest.GetString("VerInfo", "Version", value, sizeof value, "");
    if (length == 0 || length >= sizeof value - 1) return false;
    return ParseVersion(std::string(value, length), version);
}

enum class Record { Absent, Read, Unreadable };

Record ReadInstalledVersion(std::vector<uint64_t>& version) {
    const std::string path = platform::GetModuleDir() + kInstalledVersionFileName;
    const int fd = platform::_open(path.c_str(), platform::kO_RDONLY | platform::kO_BINARY, 0);
    if (fd == -1) return errno == ENOENT ? Record::Absent : Record::Unreadable;
    std::string text(kMaxRecordSize + 1, '\0');
    uint32_t used = 0;
    bool failed = false;
    while (used <= kMaxRecordSize) {
        const uint32_t n = platform::_read(fd, text.data() + used, kMaxRecordSize + 1 - used);
        if (n == 0xFFFFFFFFu) failed = true;
        if (n == 0 || failed) break;
        used += n;
    }
    platform::_close(fd);
    text.resize(used);
    if (failed || used > kMaxRecordSize || !ParseVersion(Trimmed(text), version))
        return Record::Unreadable;
    return Record::Read;
}

int Refuse() {
    if (g_nResultWndId == -1) platform::ShowMessageBox(kLowerVersionText);
    return UPDATE_ERROR;
}

}  // namespace

bool ParseVersion(const std::string& text, std::vector<uint64_t>& parts) {
    std::vector<uint64_t> parsed;
    size_t pos = 0;
    const std::string trimmed = Trimmed(text);
    while (true) {
        size_t digits = 0;
        uint64_t value = 0;
        while (pos < trimmed.size() && trimmed[pos] >= '0' && trimmed[pos] <= '9') {
            if (++digits > kMaxPartDigits) return false;
            value = value * 10 + static_cast<uint64_t>(trimmed[pos++] - '0');
        }
        if (digits == 0 || parsed.size() == kMaxVersionParts) return false;
        parsed.push_back(value);
        if (pos == trimmed.size()) break;
        if (trimmed[pos++] != '.') return false;
    }
    parts = std::move(parsed);
    return true;
}

int CompareVersions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t x = i < a.size() ? a[i] : 0;
        const uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int CheckPackageVersion(const CIniFile& manifest) {
    const TrustedKeys trust = LoadTrustedKeys();
    if (trust.state == TrustedKeys::State::NotConfigured) return UPDATE_OK;
    std::vector<uint64_t> offered, installed;
    // Without a version the package could be anything, older included.
    if (!ManifestVersion(manifest, offered)) return Refuse();
    switch (ReadInstalledVersion(installed)) {
        case Record::Absent:
            return UPDATE_OK;
        // A damaged record must not switch the protection off.
        case Record::Unreadable:
            return Refuse();
        case Record::Read:
            break;
    }
    return CompareVersions(offered, installed) < 0 ? Refuse() : UPDATE_OK;
}

std::string VersionToRecord(const CIniFile& manifest) {
    if (LoadTrustedKeys().state == TrustedKeys::State::NotConfigured) return {};
    std::vector<uint64_t> version;
    if (!ManifestVersion(manifest, version)) return {};
    std::string text;
    for (size_t i = 0; i < version.size(); ++i) text += (i ? "." : "") + std::to_string(version[i]);
    return text;
}

void RecordInstalledVersion(const CIniFile& manifest) {
    RecordInstalledVersionText(VersionToRecord(manifest));
}

void RecordInstalledVersionText(const std::string& version) {
    std::vector<uint64_t> parts;
    if (!ParseVersion(version, parts)) return;
    const std::string text = version + "\n";

    const std::string folder = platform::GetModuleDir();
    const std::string finalPath = folder + kInstalledVersionFileName;
    const std::string tempPath = finalPath + ".new";
    // A leftover of an interrupted run (or anything planted there) goes
    // first; the new file is then created, never opened through a link.
    platform::_unlink(tempPath.c_str());
    const int fd = platform::_open(
        tempPath.c_str(),
        platform::kO_WRONLY | platform::kO_CREAT | platform::kO_EXCL | platform::kO_BINARY,
        platform::kS_IREAD | platform::kS_IWRITE);
    if (fd == -1) return;
    const auto size = static_cast<uint32_t>(text.size());
    const bool written = platform::_write(fd, text.data(), size) == size && platform::FlushFile(fd);
    const bool closed = platform::_close(fd) == 0;
    // The record takes its name only when its bytes are on disk.
    if (!written || !closed || !platform::MoveFileReplacing(tempPath, finalPath)) {
        platform::_unlink(tempPath.c_str());
        return;
    }
    platform::FlushFolder(
        folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder);
}
