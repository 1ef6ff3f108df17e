// Undoing or finishing a journaled run. Each step looks at what is on disk
// now, so it is right whatever part of the run (or of an earlier replay)
// reached the disk.
#include <cerrno>
#include <set>

#include "platform/durability.h"
#include "platform/files.h"
#include "update/journal_files.h"
#include "update/relative_path.h"

namespace install {
namespace {

using platform::EntryKind;
using platform::Folder;

// Removes a file or link of ours at name; true when nothing is there now.
bool RemoveIfPresent(const Folder& folder, const std::string& name) {
    const EntryKind kind = folder.KindOf(name);
    if (kind == EntryKind::Missing) return true;
    if (kind != EntryKind::File && kind != EntryKind::Link) return false;
    return folder.RemoveFile(name) || errno == ENOENT;
}

// Opens the folder of a target. A folder that does not exist holds nothing
// of the run (it was to be created): `absent` is then set.
const Folder* OpenTargetFolder(FolderCache& folders, const std::string& rel, bool& absent) {
    const Folder* folder = folders.Get(rel);
    absent = folder == nullptr && errno == ENOENT;
    return folder;
}

// Puts one target back: the staged file removed, then the old file moved
// back over whatever the run put there, or the new file removed when there
// was no old one.
bool UndoTarget(const Folder& folder, const journal::Target& target) {
    std::string dir, name, stagedName, backupName;
    SplitRelativePath(target.path, dir, name);
    SplitRelativePath(target.staged, dir, stagedName);
    const EntryKind staged = folder.KindOf(stagedName);
    if (staged != EntryKind::Missing && staged != EntryKind::File && staged != EntryKind::Link)
        return false;  // the lookup failed, or a folder stands there
    bool ok = staged == EntryKind::Missing || folder.RemoveFile(stagedName) || errno == ENOENT;
    if (target.backup.empty()) {
        // Taking the target's name moves the new file away from its staged
        // name. Still there, it never took it: what stands at the target's
        // name now is another program's file, which stays.
        if (staged != EntryKind::Missing) return ok;
        return RemoveIfPresent(folder, name) && ok;
    }
    SplitRelativePath(target.backup, dir, backupName);
    const EntryKind backup = folder.KindOf(backupName);
    if (backup == EntryKind::Missing) return ok;  // the old file is at its name
    if (backup != EntryKind::File) return false;
    if (!RemoveIfPresent(folder, name)) return false;
    return folder.MoveTo(backupName, folder, name) && ok;
}

bool FlushAll(FolderCache& cache, const std::set<std::string>& folders) {
    bool ok = true;
    for (const std::string& rel : folders) {
        bool absent = false;
        const Folder* folder = OpenTargetFolder(cache, rel, absent);
        if (absent) continue;
        ok = folder != nullptr && platform::FlushFolderFd(folder->Handle()) && ok;
    }
    return ok;
}

// The extraction folder is ours alone; the tree delete never follows links.
// True when it is gone.
bool DeleteExtractionFolder(FolderCache& cache, const journal::Journal& journal) {
    if (journal.extractionFolder.empty()) return true;
    std::string parent, name;
    SplitRelativePath(journal.extractionFolder, parent, name);
    bool absent = false;
    const Folder* folder = OpenTargetFolder(cache, parent, absent);
    if (absent) return true;
    if (folder == nullptr) return false;
    // Deleted through the folder already opened without following links, so
    // a link put in place of any folder on the way is never followed.
    if (!folder->DeleteTree(name)) return false;
    return platform::FlushFolderFd(folder->Handle());
}

}  // namespace

bool UndoJournal(const Folder& root, const journal::Journal& journal) {
    FolderCache cache(root);
    bool ok = true;
    std::set<std::string> touched;
    for (const journal::Target& target : journal.targets) {
        std::string dir, name;
        SplitRelativePath(target.path, dir, name);
        bool absent = false;
        const Folder* folder = OpenTargetFolder(cache, dir, absent);
        if (absent) continue;
        if (folder == nullptr || !UndoTarget(*folder, target)) {
            ok = false;
            continue;
        }
        touched.insert(dir);
    }
    ok = FlushAll(cache, touched) && ok;

    // Folders the run created, deepest first; one that holds something not
    // of this run is left alone.
    std::set<std::string> parents;
    for (auto it = journal.newFolders.rbegin(); it != journal.newFolders.rend(); ++it) {
        std::string parent, name;
        SplitRelativePath(*it, parent, name);
        bool absent = false;
        const Folder* folder = OpenTargetFolder(cache, parent, absent);
        if (absent) continue;
        if (folder == nullptr) {
            ok = false;
            continue;
        }
        const EntryKind kind = folder->KindOf(name);
        if (kind == EntryKind::Other ||
            (kind == EntryKind::Folder && !folder->RemoveEmptyFolder(name) && errno != ENOENT &&
             errno != ENOTEMPTY && errno != EEXIST)) {
            ok = false;
        }
        parents.insert(parent);
    }
    ok = FlushAll(cache, parents) && ok;
    ok = DeleteExtractionFolder(cache, journal) && ok;
    if (!ok) return false;
    return RemoveJournal(root);
}

bool FinishJournal(const Folder& root, const journal::Journal& journal, bool keepPackage) {
    FolderCache cache(root);
    bool ok = true;
    std::set<std::string> touched;
    for (const journal::Target& target : journal.targets) {
        std::string dir, stagedName, backupName;
        SplitRelativePath(target.staged, dir, stagedName);
        bool absent = false;
        const Folder* folder = OpenTargetFolder(cache, dir, absent);
        if (absent) continue;
        if (folder == nullptr) {
            ok = false;
            continue;
        }
        ok = RemoveIfPresent(*folder, stagedName) && ok;
        if (!target.backup.empty()) {
            SplitRelativePath(target.backup, dir, backupName);
            ok = RemoveIfPresent(*folder, backupName) && ok;
        }
        touched.insert(dir);
    }
    // Every cabinet of the set goes; a missing one was removed already.
    for (const std::string& cabinet : keepPackage ? std::vector<std::string>() : journal.package) {
        std::string dir, name;
        SplitRelativePath(cabinet, dir, name);
        bool absent = false;
        const Folder* folder = OpenTargetFolder(cache, dir, absent);
        if (absent) continue;
        ok = folder != nullptr && RemoveIfPresent(*folder, name) && ok;
        touched.insert(dir);
    }
    ok = FlushAll(cache, touched) && ok;
    if (!keepPackage) ok = DeleteExtractionFolder(cache, journal) && ok;
    if (!ok) return false;
    return RemoveJournal(root);
}

void StartRegistrations(const std::string& clientDir, const Folder& root, journal::Journal& journal,
                        const Registrar& registrar) {
    if (journal.registered || journal.registrations.empty()) return;
    for (const std::string& rel : journal.registrations) {
        if (registrar) registrar(clientDir + "/" + rel);
    }
    if (AppendJournalRecord(root, journal::RegisteredRecord(journal.runId)))
        journal.registered = true;
}

}  // namespace install
