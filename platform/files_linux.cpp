// Linux side of files.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/attributes_linux.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/folder_names_linux.h"
#include "platform/name_cache_linux.h"
#include "platform/paths.h"
#include "platform/readonly_linux.h"
#include "platform/remove_tree_linux.h"

namespace platform {
namespace {

using detail::kAttributeXattr;
using detail::kKeptBits;

// The attribute word comes from the stat result plus the 4-byte record kept in the extended
// attribute; a record of any other length, or none, counts as absent and ComposeAttributes then
// gets 0 as the kept bits.
uint32_t AttributesOf(const std::string& path, const struct stat& st) {
    unsigned char stored[4];
    const bool haveRecord =
        ::getxattr(path.c_str(), kAttributeXattr, stored, sizeof stored) == sizeof stored;
    return detail::ComposeAttributes(st, haveRecord,
                                     haveRecord ? detail::DecodeKeptBits(stored) : 0);
}

void StoreKeptBits(const std::string& path, uint32_t attributes) {
    // FILE_ATTRIBUTE_NORMAL is cleared and only the lowest byte of the masked bits is written into
    // stored[0]; the other three bytes are always zero.
    const uint32_t kept = attributes & kKeptBits & ~FILE_ATTRIBUTE_NORMAL;
    const unsigned char stored[4] = {static_cast<unsigned char>(kept), 0, 0, 0};
    ::setxattr(path.c_str(), kAttributeXattr, stored, sizeof stored, 0);  // best effort
}

// The target ends with the source's record when the source has a full 4-byte one; otherwise any
// record the target had is removed, so an overwritten target keeps no bits of its own. Neither
// call's result is checked.
void CopyKeptBits(const std::string& from, const std::string& to) {
    unsigned char stored[4];
    if (::getxattr(from.c_str(), kAttributeXattr, stored, sizeof stored) == sizeof stored) {
        ::setxattr(to.c_str(), kAttributeXattr, stored, sizeof stored, 0);
    } else {
        ::removexattr(to.c_str(), kAttributeXattr);
    }
}

// Only A to Z are folded (by adding 32); other bytes, including those above 127, compare as
// unsigned values. When one name is a prefix of the other the shorter sorts first, e.g. "ab"
// before "Abc".
int CompareIgnoringAsciiCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Reads until read returns 0; EINTR on either call retries, a short write resumes where it
// stopped, and a write of 0 bytes counts as failure so the loop cannot spin.
bool CopyBytes(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

// The fault point comes first, so an injected failure leaves both names untouched.
bool MoveFile(const std::string& from, const std::string& to) {
    if (!CountFsOp()) return false;
    const std::string source = ResolveCase(from);
    const std::string target = ResolveCase(to);
    struct stat st;
    // lstat lets a dangling link at the source be moved as the link itself.
    if (::lstat(source.c_str(), &st) != 0) return false;
    // renameat2(RENAME_NOREPLACE) would be atomic but is refused by some
    // file systems; the single thread makes the check-then-rename sound here.
    if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // Both folders' changes are opened before the rename and told its result after it; the second
    // argument of Done is true for the folder that gains the name and false for the one that loses
    // it.
    detail::FolderChange leaving(source);
    detail::FolderChange arriving(target);
    const bool moved = ::rename(source.c_str(), target.c_str()) == 0;
    leaving.Done(moved, false);
    arriving.Done(moved, true);
    // The old path names nothing after a successful rename, so it is passed to ForgetFolders.
    if (moved) detail::ForgetFolders(source);
    return moved;
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
    if (!CountFsOp()) return false;
    const std::string source = ResolveCase(from);
    const std::string target = ResolveCase(to);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    // The source is opened first, so a missing source fails before the target is looked at; a
    // folder opened for reading is refused here.
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return false;
    }
    struct stat existing;
    // stat follows a link at the target. An existing folder or read-only file at the target gives
    // EACCES; only failIfExists gives EEXIST.
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    if (targetExists &&
        (failIfExists || S_ISDIR(existing.st_mode) || detail::IsReadOnly(existing))) {
        ::close(in);
        errno = targetExists && failIfExists ? EEXIST : EACCES;
        return false;
    }
    detail::FolderChange change(target);
    // O_TRUNC empties an existing target; a new one starts at 0600 and gets the source's
    // permission bits only from the fchmod below.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Done is told of a change only when this call made a new name; truncating an existing file
    // leaves its folder's entries as they were.
    change.Done(!targetExists && out >= 0, true);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // Every later step runs even after an earlier one failed, and ok stays false once any fails;
    // close(out) is checked because a delayed write error can show up there.
    bool ok = CopyBytes(in, out);
    CopyKeptBits(source, target);
    ok = ::fchmod(out, st.st_mode & 07777) == 0 && ok;
    // UTIME_OMIT leaves the access time alone; the source's modification time is copied with its
    // nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ok = ::futimens(out, times) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

uint32_t GetFileAttributes(const std::string& path) {
    if (!CountFsOp()) return INVALID_FILE_ATTRIBUTES;
    const std::string resolved = ResolveCase(path);
    struct stat st;
    // stat follows links, so a dangling link reports INVALID_FILE_ATTRIBUTES like a missing name.
    if (::stat(resolved.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(resolved, st);
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
    if (!CountFsOp()) return false;
    const std::string resolved = ResolveCase(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) return false;
    // The extended attribute needs a writable file for users other than
    // root: store it while the file is writable.
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Only the read-only flag drives the mode: setting it clears all write bits, clearing it adds
    // only the owner's. Example: mode 0444 asked not read-only becomes 0644 before the record is
    // written; mode 0644 asked read-only gets the record first, then 0444.
    const mode_t mode = readOnly ? (st.st_mode & 07777 & static_cast<mode_t>(~0222))
                                 : ((st.st_mode & 07777) | S_IWUSR);
    bool ok = true;
    if (!readOnly && mode != (st.st_mode & 07777)) ok = ::chmod(resolved.c_str(), mode) == 0;
    StoreKeptBits(resolved, attributes);
    if (readOnly && mode != (st.st_mode & 07777)) ok = ::chmod(resolved.c_str(), mode) == 0;
    // The result reflects only the chmod; a failed StoreKeptBits is not reported.
    return ok;
}

bool FileExists(const std::string& path) {
    if (!CountFsOp()) return false;
    struct stat st;
    // Any kind of entry counts; stat follows links, so a dangling link reports false.
    return ::stat(ResolveCase(path).c_str(), &st) == 0;
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool includeDots) {
    // Cleared before the fault point, so every failure returns an empty list.
    entries.clear();
    if (!CountFsOp()) return false;
    const std::string resolved = ResolveCase(folder);
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> names;
    const bool listed = detail::ListNamesAt(fd, names);
    std::vector<DirEntry> found;
    for (const std::string& name : names) {
        struct stat st;
        // Flag 0 follows links, so a link is listed with its target's attributes; an entry gone
        // between listing and this stat is skipped too.
        if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;  // dangling link
        found.push_back({name, AttributesOf(resolved + "/" + name, st)});
    }
    ::close(fd);
    // The descriptor is closed before the listing result is checked, so a failed listing does not
    // leak it.
    if (!listed) return false;
    // Case-insensitive order with byte order breaking ties: "b", "A", "a" sort as "A", "a", "b".
    std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
        const int c = CompareIgnoringAsciiCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    if (includeDots) {
        // The dot entries are made up here, not read from disk, and always come before the sorted
        // names.
        entries.push_back({".", FILE_ATTRIBUTE_DIRECTORY});
        entries.push_back({"..", FILE_ATTRIBUTE_DIRECTORY});
    }
    entries.insert(entries.end(), found.begin(), found.end());
    return true;
}

bool CreateDirectory(const std::string& path) {
    if (!CountFsOp()) return false;
    const std::string resolved = ResolveCase(path);
    detail::FolderChange change(resolved);
    // mkdir fails when anything stands at the path; 0777 is narrowed by the process's umask.
    const bool made = ::mkdir(resolved.c_str(), 0777) == 0;
    change.Done(made, true);
    return made;
}

bool DeleteFile(const std::string& path) {
    if (!CountFsOp()) return false;
    const std::string resolved = ResolveCase(path);
    struct stat st;
    if (::lstat(resolved.c_str(), &st) != 0) return false;
    // lstat lets a link be removed whatever its mode; a folder, or a read-only file that is not a
    // link, gives EACCES.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && detail::IsReadOnly(st))) {
        errno = EACCES;
        return false;
    }
    detail::FolderChange change(resolved);
    const bool removed = ::unlink(resolved.c_str()) == 0;
    change.Done(removed, false);
    return removed;
}

bool DeleteTree(const std::string& path) {
    if (!CountFsOp()) return false;
    std::string resolved = ResolveCase(path);
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    if (resolved.empty() || resolved == "/") return false;
    const size_t slash = resolved.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : resolved.substr(0, slash));
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (name == "." || name == "..") return false;
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW means a link at the path is removed as a link; when nothing stands there
    // the call returns false without calling RemoveTreeAt.
    const bool existed = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    detail::FolderChange change(resolved);
    const bool ok = existed && detail::RemoveTreeAt(fd, name.c_str());
    ::close(fd);
    // The second argument is true only when the removal failed and something still stands at the
    // path.
    change.Done(existed, !ok && ::lstat(resolved.c_str(), &st) == 0);
    // Called whether or not the removal succeeded.
    detail::ForgetFolders(resolved);
    return ok;
}

bool SetFileTimeFromDos(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
    if (!CountFsOp()) return false;
    // DOS layout: day in bits 0 to 4, month 5 to 8, years after 1980 from bit 9; time in
    // two-second units in bits 0 to 4, minute 5 to 10, hour from bit 11. Example: dosTime 0x6C25
    // gives hour 13, minute 33, seconds2 5, that is 13:33:10.
    const int day = dosDate & 0x1F;
    const int month = (dosDate >> 5) & 0x0F;
    const int year = 1980 + (dosDate >> 9);
    const int seconds2 = dosTime & 0x1F;
    const int minute = (dosTime >> 5) & 0x3F;
    const int hour = dosTime >> 11;
    // February is given 29 days here; the leap test below refuses the 29th in other years.
    // seconds2 up to 29 allows up to 58 seconds.
    static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || seconds2 > 29) {
        errno = EINVAL;
        return false;
    }
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = seconds2 * 2;
    local.tm_isdst = -1;  // as the local rules say for that date
    // mktime reads the fields as local time; it returning -1 is taken as failure, with errno as
    // mktime left it.
    const time_t when = ::mktime(&local);
    if (when == static_cast<time_t>(-1)) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    // Flag 0 follows a link at the path; only the modification time changes.
    return ::utimensat(AT_FDCWD, ResolveCase(path).c_str(), times, 0) == 0;
}

std::string GetSystemDirectory() {
    const char* dir = std::getenv("MG_SYSTEM_DIR");
    // MG_SYSTEM_DIR overrides the built-in folder only when non-empty; this lookup is not counted
    // as an operation.
    std::string result = (dir != nullptr && *dir != '\0') ? dir : "/usr/lib/morrowgate/system";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace platform
