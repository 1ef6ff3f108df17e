/*
 * Gathers the files for "cabtool create". It walks each given path, going into folders in sorted
 * name order, and checks every file against the cabinet's limits before any table is laid out.
 * Stored names join folders with backslashes and carry DOS dates, times and attributes. Each file
 * that cannot be stored is counted and printed as "not stored". Losses that do not drop a file
 * (empty folders, clamped times, lost permission bits) are counted with a first example and
 * printed once by ReportLosses.
 */
#include "tools/cabtool/input_collector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "fdi/fdi.h"
#include "platform/folder.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace cabtool {
namespace {

constexpr size_t kMaxStoredName = 255;  // the entry holds 256 bytes with the NUL

using platform::EntryKind;
using platform::LinkAtPath;

// Callers pass errno straight after the call that failed.
std::string Reason(int err) {
    return std::strerror(err);
}

}  // namespace

// Packs the local time in DOS form: date = (year-1980)<<9 | month<<5 | day and time = hour<<11 |
// minute<<5 | second/2. For example, 2001-03-04 05:06:08 gives date 10852 and time 10436.
bool ToDosDateTime(int64_t when, uint16_t& date, uint16_t& time) {
    std::tm local{};
    // A time that cannot be converted, or one before 1980, becomes 1980-01-01 00:00:00, and false
    // lets the caller count the clamp.
    if (!platform::ToLocalTime(when, &local) || local.tm_year < 80) {
        date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        time = 0;
        return false;
    }
    if (local.tm_year > 80 + 127) {
        // After 2107 (tm_year 207) the time is clamped to 2107-12-31 23:59:58, the latest one the
        // format can hold.
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return false;
    }
    date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday);
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return true;
}

void InputCollector::Skip(const std::string& what) {
    // Each skip is counted, and the count can later end the run with status 1.
    ++m_skipped;
    std::fprintf(m_err, "cabtool: create: %s; not stored\n", what.c_str());
}

void InputCollector::AddPath(const std::string& path) {
    platform::PathInfo info;
    // A path named directly is followed through links; links met inside a tree are handled in
    // AddTree.
    if (!platform::LookAtPath(path, LinkAtPath::Follow, &info))
        return Skip(path + ": " + Reason(errno));
    // An empty prefix puts a named folder's contents at the top level, and an empty top folder is
    // not counted as dropped.
    if (info.kind == EntryKind::Folder) return AddTree(path, "");
    if (info.kind != EntryKind::File) return Skip(path + ": not a regular file or a folder");
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    AddFile(path, name, info);
}

void InputCollector::AddTree(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    {
        // Closed before the walk goes deeper: a deep tree holds no handles.
        const platform::Folder folder = platform::Folder::OpenTrusted(dir);
        if (!folder.IsOpen()) return Skip(dir + ": " + Reason(errno));
        // A listing cut short: what it gave is packed, the rest is warned
        // about (and the run ends with status 1), never silently missing.
        if (!folder.PeekNames(names))
            Skip(dir + ": listing stopped part way (" + Reason(errno) + "), the rest of it");
    }
    // Sorting makes the order of stored files the same on every run.
    std::sort(names.begin(), names.end());
    if (names.empty() && !prefix.empty()) {
        // A cabinet lists files only; a folder exists through its files.
        if (m_emptyFolders++ == 0) m_emptyExample = dir;
        return;
    }
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        platform::PathInfo info;
        // The entry is examined first without following links, so links can be told apart from
        // other entries.
        if (!platform::LookAtPath(path, LinkAtPath::Look, &info)) {
            Skip(path + ": " + Reason(errno));
            continue;
        }
        if (info.kind == EntryKind::Link) {
            // Linked files are packed as files; linked folders are not
            // followed, so a link cannot lead the walk in circles.
            if (!platform::LookAtPath(path, LinkAtPath::Follow, &info) ||
                info.kind != EntryKind::File) {
                std::fprintf(
                    m_err, "cabtool: create: %s: symbolic link to %s; not stored\n", path.c_str(),
                    info.kind == EntryKind::Folder ? "a folder (not followed)" : "no file");
                continue;
            }
        }
        if (info.kind == EntryKind::Folder) {
            // In a stored name a backslash separates folders.
            if (name.find('\\') != std::string::npos) {
                Skip(path + ": a folder name with a backslash cannot be stored");
                continue;
            }
            // The prefix grows by one folder at a time, such as "a\" and then "a\b\".
            AddTree(path, prefix + name + "\\");
        } else if (info.kind == EntryKind::File) {
            AddFile(path, prefix + name, info);
        } else {
            std::fprintf(m_err, "cabtool: create: %s: not a regular file; not stored\n",
                         path.c_str());
        }
    }
}

void InputCollector::AddFile(const std::string& path, const std::string& storedName,
                             const platform::PathInfo& info) {
    // Only the file's own last path component is checked here; backslashes in folder names were
    // already refused by AddTree.
    if (path.substr(path.find_last_of('/') + 1).find('\\') != std::string::npos)
        return Skip(path + ": a name with a backslash cannot be stored");
    if (storedName.size() > kMaxStoredName)
        return Skip(path + ": stored name longer than 255 bytes");
    // ASCII names are stored as they are; any other name must be valid UTF-8 and is marked with
    // _A_NAME_IS_UTF.
    const bool ascii = std::all_of(storedName.begin(), storedName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !platform::IsValidUtf8(storedName))
        return Skip(path + ": name is not valid UTF-8");
    if (info.size > UINT32_MAX) return Skip(path + ": larger than 4 GB");
    if (info.size > m_maxFileSize)
        return Skip(path + ": larger than " + std::to_string(m_maxFileSize) +
                    " bytes, the most one folder of a cabinet holds");
    // Unreadable files are found now, before the cabinet's tables are laid
    // out, so they can be left out.
    if (!platform::MayReadPath(path)) return Skip(path + ": " + Reason(errno));
    // Two paths with the same stored name, for example two named files with the same last
    // component, keep only the first.
    if (!m_names.insert(storedName).second)
        return Skip(path + ": a file is already stored as " + storedName);

    InputFile file;
    file.storedName = storedName;
    file.path = path;
    file.size = info.size;
    // Every clamped time is counted, but only the first such path is kept as the example.
    if (!ToDosDateTime(info.modified, file.date, file.time) && m_clampedTimes++ == 0)
        m_timeExample = path;
    if (!info.usualAccess && m_lostModes++ == 0) m_modeExample = path;
    // Every stored file gets the archive attribute; read-only and executable are the only
    // permissions carried over.
    file.attribs = _A_ARCH;
    if (info.readOnly) file.attribs |= _A_RDONLY;
    if (info.runnable) file.attribs |= _A_EXEC;
    if (!ascii) file.attribs |= _A_NAME_IS_UTF;
    m_files.push_back(std::move(file));
}

void InputCollector::ReportLosses() {
    auto report = [this](uint64_t count, const char* what, const std::string& example) {
        if (count == 0) return;
        std::fprintf(m_err, "cabtool: create: warning: %llu %s (first: %s)\n",
                     static_cast<unsigned long long>(count), what, example.c_str());
    };
    report(m_emptyFolders, "empty folder(s) dropped: a cabinet stores files only", m_emptyExample);
    report(m_clampedTimes, "file time(s) outside 1980-2107 stored as the nearest one",
           m_timeExample);
    report(m_lostModes, "file(s) with permission bits beyond read-only and executable",
           m_modeExample);
}

}  // namespace cabtool
