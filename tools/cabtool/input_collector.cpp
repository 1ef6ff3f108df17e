#include "tools/cabtool/input_collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "fdi/fdi.h"
#include "platform/text.h"

namespace cabtool {
namespace {

constexpr size_t kMaxStoredName = 255;  // the entry holds 256 bytes with the NUL

std::string Reason(int err) {
    return std::strerror(err);
}

// Modes that extraction gives back as they were (under the usual umask).
bool ModeKept(mode_t mode) {
    const mode_t bits = mode & 07777;
    return bits == 0644 || bits == 0444 || bits == 0755 || bits == 0555;
}

}  // namespace

bool ToDosDateTime(int64_t when, uint16_t& date, uint16_t& time) {
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(when);
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
        date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        time = 0;
        return false;
    }
    if (local.tm_year > 80 + 127) {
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
    ++m_skipped;
    std::fprintf(m_err, "cabtool: create: %s; not stored\n", what.c_str());
}

void InputCollector::AddPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Skip(path + ": " + Reason(errno));
    if (S_ISDIR(st.st_mode)) return AddTree(path, "");
    if (!S_ISREG(st.st_mode)) return Skip(path + ": not a regular file or a folder");
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    AddFile(path, name, st);
}

void InputCollector::AddTree(const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Skip(dir + ": " + Reason(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    if (names.empty() && !prefix.empty()) {
        // A cabinet lists files only; a folder exists through its files.
        if (m_emptyFolders++ == 0) m_emptyExample = dir;
        return;
    }
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            Skip(path + ": " + Reason(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Linked files are packed as files; linked folders are not
            // followed, so a link cannot lead the walk in circles.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fprintf(m_err, "cabtool: create: %s: symbolic link to no file; not stored\n",
                             path.c_str());
                continue;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            // In a stored name a backslash separates folders.
            if (name.find('\\') != std::string::npos) {
                Skip(path + ": a folder name with a backslash cannot be stored");
                continue;
            }
            AddTree(path, prefix + name + "\\");
        } else if (S_ISREG(st.st_mode)) {
            AddFile(path, prefix + name, st);
        } else {
            std::fprintf(m_err, "cabtool: create: %s: not a regular file; not stored\n",
                         path.c_str());
        }
    }
}

void InputCollector::AddFile(const std::string& path, const std::string& storedName,
                             const struct stat& st) {
    if (path.substr(path.find_last_of('/') + 1).find('\\') != std::string::npos)
        return Skip(path + ": a name with a backslash cannot be stored");
    if (storedName.size() > kMaxStoredName)
        return Skip(path + ": stored name longer than 255 bytes");
    const bool ascii = std::all_of(storedName.begin(), storedName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !platform::IsValidUtf8(storedName))
        return Skip(path + ": name is not valid UTF-8");
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return Skip(path + ": larger than 4 GB");
    // Unreadable files are found now, before the cabinet's tables are laid
    // out, so they can be left out.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return Skip(path + ": " + Reason(errno));
    if (!m_names.insert(storedName).second)
        return Skip(path + ": a file is already stored as " + storedName);

    InputFile file;
    file.storedName = storedName;
    file.path = path;
    file.size = static_cast<uint64_t>(st.st_size);
    if (!ToDosDateTime(st.st_mtime, file.date, file.time) && m_clampedTimes++ == 0)
        m_timeExample = path;
    if (!ModeKept(st.st_mode) && m_lostModes++ == 0) m_modeExample = path;
    file.attribs = _A_ARCH;
    if ((st.st_mode & S_IWUSR) == 0) file.attribs |= _A_RDONLY;
    if ((st.st_mode & S_IXUSR) != 0) file.attribs |= _A_EXEC;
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
