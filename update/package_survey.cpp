#include "update/package_survey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cabclient/cab_extractor.h"
#include "cabclient/stored_name.h"
#include "cabsign/header_area.h"
#include "platform/paths.h"

namespace {

// The header area: fixed fields, the largest reserve and four names.
constexpr uint32_t kHeaderAreaMax = 36 + 4 + 65535 + 4 * 256;
// A file entry: 16 bytes of fields and its name.
constexpr uint32_t kFileEntryMax = 16 + 256;
// Files continued from an earlier cabinet were counted there.
constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
constexpr uint16_t kContinuedBothWays = 0xFFFF;
// A set longer than this is not a real one (and ends a loop of names).
constexpr size_t kMaxCabinets = 1000;

// Reads up to `count` bytes at `offset` through the engine's file callbacks,
// so a checked package is read from its checked copies.
bool ReadAt(int fd, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
    out.resize(count);
    if (cabclient::CabSeek(fd, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset))
        return false;
    const uint32_t got = cabclient::CabRead(fd, out.data(), count);
    if (got == 0xFFFFFFFFu) return false;
    out.resize(got);
    return true;
}

// Adds the sizes of the files that begin in this cabinet.
bool CountFiles(int fd, const cabsign::HeaderArea& header, PackageSurvey& survey) {
    if (header.coffFiles >= header.cbCabinet) return header.cFiles == 0;
    const uint64_t wanted = static_cast<uint64_t>(header.cFiles) * kFileEntryMax;
    const uint32_t available = header.cbCabinet - header.coffFiles;
    std::vector<uint8_t> table;
    if (!ReadAt(fd, header.coffFiles, static_cast<uint32_t>(std::min<uint64_t>(wanted, available)),
                table))
        return false;
    size_t pos = 0;
    for (uint16_t i = 0; i < header.cFiles; ++i) {
        if (table.size() - pos < 17) return false;
        const uint8_t* entry = table.data() + pos;
        const uint32_t size = cabsign::Get32(entry);
        const uint16_t folder = cabsign::Get16(entry + 8);
        const void* nul =
            std::memchr(entry + 16, 0, std::min<size_t>(table.size() - pos - 16, 256));
        if (nul == nullptr) return false;
        pos = static_cast<const uint8_t*>(nul) - table.data() + 1;
        if (folder == kContinuedFromPrevious || folder == kContinuedBothWays) continue;
        survey.unpackedBytes += size;
        ++survey.fileCount;
    }
    return true;
}

}  // namespace

bool SurveyPackage(const std::string& cabinetPath, PackageSurvey& survey) {
    survey = PackageSurvey();
    const size_t slash = cabinetPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : cabinetPath.substr(0, slash + 1);
    std::string path = cabinetPath;
    while (survey.cabinets.size() < kMaxCabinets) {
        for (const std::string& known : survey.cabinets)
            if (known == platform::ResolveCase(path)) return true;  // a loop of names ends the set
        // Spelled as on disk, so the clean-up after the install finds it.
        survey.cabinets.push_back(platform::ResolveCase(path));
        const int fd = cabclient::CabOpen(path.c_str(), 0x8000 /* binary, read only */, 0);
        if (fd == -1) return survey.cabinets.size() > 1;  // a later one may be missing
        std::vector<uint8_t> head;
        cabsign::HeaderArea header;
        const bool ok = ReadAt(fd, 0, kHeaderAreaMax, head) &&
                        cabsign::ParseHeaderArea(head.data(), head.size(), header) ==
                            cabsign::HeaderStatus::Ok &&
                        CountFiles(fd, header, survey);
        cabclient::CabClose(fd);
        if (!ok) return false;
        if (!header.HasNext()) return true;
        char name[256] = {};
        std::strncpy(name, header.nextCabinet.c_str(), sizeof name - 1);
        if (!cabclient::PrepareNextCabinetName(name, sizeof name)) return true;
        path = folder + name;
    }
    return true;
}
