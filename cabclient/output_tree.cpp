/*
 * Maps a cabinet's stored path components to files below one destination folder, creating the
 * intermediate folders on the way. Each folder is entered by descriptor from an opened root, one
 * component at a time, and links found in the way are refused. Unless lookup is exact-case, each
 * name reuses an existing entry's spelling when exactly one entry matches it case-insensitively;
 * each folder's listing is read once and kept up to date by later creations. Files are written
 * either in place (CreateFile) or under a temporary name that CommitPending later renames
 * (CreatePending). Folders made along the way are recorded so that RemoveFoldersMadeSince can
 * remove them in reverse order.
 */
#include "cabclient/output_tree.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/crt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace cabclient {
namespace {

// Joins a folder key and a name: "" and "x" give "x"; "a/b" and "x" give "a/b/x".
std::string Below(const std::string& dirKey, const std::string& name) {
    return dirKey.empty() ? name : dirKey + "/" + name;
}

std::string ErrnoText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

}  // namespace

// A lone separator is kept, so "/" stays the root: "out//" becomes "out", while "///" becomes "/".
std::string TrimTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

OutputTree::OutputTree(std::string destination, NameLookup lookup)
    : m_destination(TrimTrailingSeparators(std::move(destination))), m_lookup(lookup) {}

OutputTree::~OutputTree() = default;

// Display path only, never used to open anything: with destination "out", components {"a",
// "b.txt"} give "out/a/b.txt". With destination "/", the empty prefix gives "/a/b.txt" rather than
// "//a/b.txt".
std::string OutputTree::OutputPath(const std::vector<std::string>& components) const {
    std::string path = m_destination == "/" ? std::string() : m_destination;
    for (const auto& part : components) {
        path += '/';
        path += part;
    }
    return path;
}

// Opened at most once per tree; every later open starts from a duplicate of this root descriptor.
bool OutputTree::OpenRoot(std::string& error) {
    if (m_root.IsOpen()) return true;
    // Descriptors 0 to 2 are never handed out: the engine reads 0 as "skip".
    platform::EnsureStandardDescriptors();
    // An empty destination means the working folder. Without exact-case lookup, the destination's
    // own spelling is matched to what is on disk first.
    const std::string root = m_destination.empty() ? std::string(".")
                             : m_lookup == NameLookup::ExactCase
                                 ? m_destination
                                 : platform::ResolveCase(m_destination);
    m_root = platform::Folder::CreateAndOpenTrusted(root);
    if (!m_root.IsOpen()) error = ErrnoText("cannot open " + m_destination, errno);
    return m_root.IsOpen();
}

// Returns the spelling to use for name inside the folder dirKey. An exact match wins; otherwise a
// single case-insensitive match gives its spelling, so "README.txt" becomes "Readme.TXT" if that
// is the only such entry. With none, or with several matches, the stored name is returned
// unchanged.
std::string OutputTree::ExistingName(const platform::Folder& folder, const std::string& dirKey,
                                     const std::string& name) {
    if (m_lookup == NameLookup::ExactCase) return name;
    auto found = m_listings.find(dirKey);
    if (found == m_listings.end()) {
        // First visit of this folder in this extraction: list it once, later
        // creations are remembered, so a large cabinet costs no rescans. A
        // listing cut short leaves the names read so far.
        auto& listing = m_listings[dirKey];
        std::vector<std::string> names;
        folder.PeekNames(names);
        for (auto& entryName : names)
            listing[platform::AsciiLower(entryName)].push_back(std::move(entryName));
        found = m_listings.find(dirKey);
    }
    const auto candidates = found->second.find(platform::AsciiLower(name));
    if (candidates == found->second.end()) return name;
    for (const auto& candidate : candidates->second)
        if (candidate == name) return name;
    return candidates->second.size() == 1 ? candidates->second.front() : name;
}

// Records a name created in a folder that has already been listed, skipping duplicates. A folder
// not yet listed is skipped, because its first listing will include the name anyway.
void OutputTree::Remember(const std::string& dirKey, const std::string& name) {
    auto found = m_listings.find(dirKey);
    if (found == m_listings.end()) return;
    auto& names = found->second[platform::AsciiLower(name)];
    for (const auto& known : names)
        if (known == name) return;
    names.push_back(name);
}

// Walks every component except the last, opening or creating each folder in turn. On return dirKey
// holds the path of the parent below the destination, such as "a/b", and the result is that
// parent. An empty result means error has been set.
platform::Folder OutputTree::OpenParent(const std::vector<std::string>& components,
                                        std::string& dirKey, std::string& error) {
    if (!OpenRoot(error)) return {};
    platform::Folder folder = m_root.Duplicate();
    if (!folder.IsOpen()) {
        error = ErrnoText("cannot open " + m_destination, errno);
        return {};
    }
    dirKey.clear();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string name = ExistingName(folder, dirKey, components[i]);
        // As with CreateDirectory, a failed creation is not an error by
        // itself: entering the folder decides.
        bool made = false;
        platform::Folder next = folder.MakeAndOpenChild(name, &made);
        // Only folders this call actually created are recorded. m_made drives the later removal.
        // When tracking is on, the parent's descriptor is kept the first time a child is made
        // under it.
        if (made) {
            m_made.emplace_back(dirKey, name);
            Remember(dirKey, name);
            if (m_trackNewSubfolders && m_withNewSubfolders.count(dirKey) == 0)
                m_withNewSubfolders.emplace(dirKey, folder.Duplicate());
        }
        if (!next.IsOpen()) {
            const int err = errno;
            platform::EntryKind kind;
            // The errno is read before Peek so that the message reports the failure of the enter
            // itself.
            const bool link = folder.Peek(name, &kind) && kind == platform::EntryKind::Link;
            const std::string shown = OutputPath({Below(dirKey, name)});
            error = link ? "refusing to follow symbolic link " + shown
                         : ErrnoText("cannot enter folder " + shown, err);
            return {};
        }
        folder = std::move(next);
        dirKey = Below(dirKey, name);
    }
    return folder;
}

// Returns the descriptor of a newly created or truncated file, or -1 with error set. *below
// receives the path of the file below the destination, which is what the digests are keyed by.
int OutputTree::CreateFile(const std::vector<std::string>& components, std::string& error,
                           std::string* below) {
    if (components.empty()) {
        error = "empty file name";
        return -1;
    }
    std::string dirKey;
    const platform::Folder folder = OpenParent(components, dirKey, error);
    if (!folder.IsOpen()) return -1;

    const std::string leaf = ExistingName(folder, dirKey, components.back());
    const std::string shown = OutputPath({Below(dirKey, leaf)});
    platform::EntryKind kind;
    bool readOnly = false;
    // An existing entry is only truncated when it is a writable regular file; anything else ends
    // the call before it is touched.
    if (folder.Peek(leaf, &kind, &readOnly)) {
        std::string refusal;
        if (kind == platform::EntryKind::Link)
            refusal = "refusing to write through symbolic link " + shown;
        else if (kind == platform::EntryKind::Folder)
            refusal = "a folder is in the way: " + shown;
        else if (kind != platform::EntryKind::File)
            refusal = "not a regular file: " + shown;
        // Read-only is refused even for root, as on Windows.
        else if (readOnly)
            refusal = "existing file is read-only: " + shown;
        if (!refusal.empty()) {
            error = refusal;
            return -1;
        }
    }
    const int fd = folder.CreateOrTruncateFile(leaf);
    if (fd < 0) {
        error = ErrnoText("cannot create " + shown, errno);
        return -1;
    }
    Remember(dirKey, leaf);
    if (below != nullptr) *below = Below(dirKey, leaf);
    return fd;
}

// Resets file, then fills it with the parent folder and the final, shown and key names. Only a
// folder occupying the name is refused at this stage. The leaf is remembered before any file
// exists under that name.
bool OutputTree::PrepareFolder(const std::vector<std::string>& components, PendingFile& file,
                               std::string& error) {
    file = PendingFile{};
    if (components.empty()) {
        error = "empty file name";
        return false;
    }
    std::string dirKey;
    platform::Folder folder = OpenParent(components, dirKey, error);
    if (!folder.IsOpen()) return false;
    const std::string leaf = ExistingName(folder, dirKey, components.back());
    const std::string shown = OutputPath({Below(dirKey, leaf)});
    platform::EntryKind kind;
    if (folder.Peek(leaf, &kind) && kind == platform::EntryKind::Folder) {
        error = "a folder is in the way: " + shown;
        return false;
    }
    file.folder = std::move(folder);
    file.finalName = leaf;
    file.shownPath = shown;
    file.dirKey = dirKey;
    Remember(dirKey, leaf);
    return true;
}

bool OutputTree::CreatePending(const std::vector<std::string>& components, PendingFile& file,
                               std::string& error) {
    if (!PrepareFolder(components, file, error)) return false;
    // A short name of our own: the final name may already use all 255 bytes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = ".cabtool-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                 std::to_string(++m_tempCounter) + ".part";
        const int fd = file.folder.CreateNewFile(temp, platform::NewFileReaders::Everyone);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = ErrnoText("cannot create " + file.shownPath, errno);
            break;
        }
        file.fd = platform::MoveAboveStandardDescriptors(fd);
        if (file.fd < 0) {
            error = ErrnoText("cannot create " + file.shownPath, errno);
            file.folder.RemoveFile(temp);
            break;
        }
        file.tempName = temp;
        return true;
    }
    // Reached after 100 collisions or a break; the folder is dropped so the pending file holds
    // nothing open.
    if (error.empty()) error = "cannot create " + file.shownPath + ": no free temporary name";
    file.folder = platform::Folder();
    return false;
}

// Clearing tempName after success makes DiscardPending only close the descriptor, leaving the
// renamed file in place. On failure DiscardPending removes the temporary file. Exists leaves error
// untouched, so the caller can decide how to handle the name that is already taken.
CommitResult OutputTree::CommitPending(PendingFile& file, bool noReplace, std::string& error) {
    bool done = false;
    int err = 0;
    if (noReplace) {
        // A second name, then the temporary one goes: never replaces.
        done = file.folder.LinkNoReplace(file.tempName, file.folder, file.finalName);
        err = errno;
        if (done) file.folder.RemoveFile(file.tempName);
    } else {
        done = file.folder.MoveReplacing(file.tempName, file.folder, file.finalName);
        err = errno;
    }
    if (done) {
        file.tempName.clear();
        DiscardPending(file);
        return CommitResult::Done;
    }
    DiscardPending(file);
    if (noReplace && err == EEXIST) return CommitResult::Exists;
    error = ErrnoText("cannot create " + file.shownPath, err);
    return CommitResult::Failed;
}

void OutputTree::DiscardPending(PendingFile& file) {
    if (file.fd >= 0) platform::CloseHandle(file.fd);
    if (file.folder.IsOpen() && !file.tempName.empty()) file.folder.RemoveFile(file.tempName);
    file.fd = -1;
    file.folder = platform::Folder();
    file.tempName.clear();
}

// Hands over the collected parent folders and leaves the map empty for the next batch.
std::map<std::string, platform::Folder> OutputTree::TakeFoldersWithNewSubfolders() {
    return std::exchange(m_withNewSubfolders, {});
}

// Pops records newest first, so children go before their parents. Each parent is re-entered from
// the root one component at a time: "a/b" opens "a", then "b", and an empty key stays at the root.
// A parent that can no longer be entered is skipped.
void OutputTree::RemoveFoldersMadeSince(size_t count) {
    std::string error;
    for (; m_made.size() > count; m_made.pop_back()) {
        const auto& [parentKey, name] = m_made.back();
        if (!OpenRoot(error)) return;
        // Entered again from the destination, never following a link.
        platform::Folder folder = m_root.Duplicate();
        for (size_t at = 0; folder.IsOpen() && at < parentKey.size();) {
            const size_t slash = std::min(parentKey.find('/', at), parentKey.size());
            folder = folder.OpenChild(parentKey.substr(at, slash - at));
            at = slash + 1;
        }
        if (folder.IsOpen()) folder.RemoveEmptyFolder(name);
        // The cached listing may still name the removed folder, so it is dropped.
        m_listings.erase(parentKey);  // listed again if ever needed
    }
}

bool OutputTree::FinalExists(const PendingFile& file) {
    platform::EntryKind kind;
    return file.folder.Peek(file.finalName, &kind);
}

}  // namespace cabclient
