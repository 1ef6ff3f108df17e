#include "update/install_transaction.h"

#include <cerrno>
#include <map>
#include <set>

#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/file_size.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "update/journal_files.h"
#include "update/relative_path.h"
#include "update/run_progress.h"

namespace install {
namespace {

using platform::EntryKind;
using platform::Folder;

// The staging and backup names of a target: its own name with the run's id,
// so they sort beside it and never collide with another run's.
std::string TempName(const std::string& name, const char* kind, const std::string& runId,
                     int attempt) {
    std::string result = name + kind + runId;
    if (attempt > 0) result += "-" + std::to_string(attempt);
    return result;
}

}  // namespace

Transaction::Transaction(std::string clientDir) : m_clientDir(std::move(clientDir)) {
    while (m_clientDir.size() > 1 && m_clientDir.back() == '/') m_clientDir.pop_back();
}

bool Transaction::Fail(FailureKind kind, size_t request, int error) {
    m_failure = {kind, request, error};
    return false;
}

bool Transaction::Plan(const std::vector<FileRequest>& requests,
                       const std::vector<std::string>& registrations,
                       const std::vector<std::string>& package,
                       const std::string& extractionFolder) {
    m_requests = requests;
    // Package names are found as Windows finds them, like the manifest step does.
    for (FileRequest& request : m_requests) request.source = platform::ResolveCase(request.source);
    m_planned.clear();
    m_journal = journal::Journal();
    m_journal.runId = journal::NewRunId();
    m_root = Folder::OpenTrusted(m_clientDir);
    if (!m_root.IsOpen()) return Fail(FailureKind::Blocked, 0, errno);
    m_folders = std::make_unique<FolderCache>(m_root);

    PlanIndex index;
    for (size_t i = 0; i < m_requests.size(); ++i) {
        if (!PlanOne(i, index)) return false;
    }

    // A source renamed into place must be used by this one target only; it
    // is copied when the rename finds another file system after all.
    std::map<std::string, int> uses;
    for (const Planned& p : m_planned) ++uses[m_requests[p.request].source];
    // A checked source is never moved: the bytes are compared as they are
    // copied, and a rename would take whatever lies there by then.
    for (Planned& p : m_planned) {
        const FileRequest& request = m_requests[p.request];
        p.moveSource = uses[request.source] == 1 && !request.checked;
    }

    for (const Planned& p : m_planned) {
        journal::Target t;
        t.path = JoinRelative(p.folder, p.name);
        t.staged = JoinRelative(p.folder, p.stagedName);
        t.backup = p.backupName.empty() ? std::string() : JoinRelative(p.folder, p.backupName);
        t.oldAttributes = p.oldAttributes;
        m_journal.targets.push_back(t);
    }
    for (const std::string& path : registrations) {
        std::string rel;
        if (ToRelative(m_clientDir, path, rel)) m_journal.registrations.push_back(rel);
    }
    for (const std::string& path : package) {
        std::string rel;
        if (ToRelative(m_clientDir, path, rel)) m_journal.package.push_back(rel);
    }
    std::string rel;
    if (ToRelative(m_clientDir, extractionFolder, rel)) m_journal.extractionFolder = rel;
    return true;
}

// Walks the target's folders from the client folder: an existing one must be
// a real folder (no link), a missing one is created by this run. Then looks
// at the target's own name.
bool Transaction::PlanOne(size_t index, PlanIndex& known) {
    std::string rel;
    if (!ToRelative(m_clientDir, m_requests[index].target, rel))
        return Fail(FailureKind::Blocked, index, EXDEV);
    const std::vector<std::string> parts = SplitRelative(rel);
    if (parts.empty()) return Fail(FailureKind::Blocked, index, EINVAL);

    Folder current = m_root.Reopen();
    std::string folder;
    bool creating = false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name = parts[i];
        if (!creating) {
            name = current.FindName(name);
            const platform::EntryInfo info = current.Inspect(name);
            if (info.kind == EntryKind::Folder) {
                Folder child = current.OpenChild(name);
                if (!child.IsOpen()) return Fail(FailureKind::Blocked, index, errno);
                current = std::move(child);
                folder = JoinRelative(folder, name);
                continue;
            }
            if (info.kind != EntryKind::Missing) {
                return Fail(FailureKind::Blocked, index,
                            info.kind == EntryKind::Link ? ELOOP : ENOTDIR);
            }
            creating = true;
        }
        // A folder this run creates: two entries spelling it differently
        // mean one folder, as they would on Windows.
        const std::string path = JoinRelative(folder, name);
        const auto [spelled, added] = known.newFolders.emplace(platform::AsciiLower(path), path);
        if (added) m_journal.newFolders.push_back(path);
        folder = spelled->second;
    }

    Planned planned;
    planned.request = index;
    planned.folder = folder;
    planned.name = parts.back();
    if (!creating) {
        planned.name = current.FindName(planned.name);
        if (folder.empty() && (planned.name == journal::kJournalName ||
                               planned.name.rfind(journal::kJournalTempPrefix, 0) == 0)) {
            return Fail(FailureKind::Blocked, index, EEXIST);
        }
        const platform::EntryInfo info = current.Inspect(planned.name);
        switch (info.kind) {
            case EntryKind::Missing:
                break;
            case EntryKind::File:
                planned.oldAttributes = info.attributes;
                planned.backupName = "-";  // chosen below
                break;
            case EntryKind::Link:
                return Fail(FailureKind::Blocked, index, ELOOP);
            case EntryKind::Folder:
                return Fail(FailureKind::Blocked, index, EISDIR);
            case EntryKind::Other:
                return Fail(FailureKind::Blocked, index, errno != 0 ? errno : EPERM);
        }
    }

    // A later entry for the same target wins, as its copy would overwrite;
    // it keeps the earlier entry's place and old file.
    const auto [slot, first] = known.targets.emplace(
        platform::AsciiLower(JoinRelative(planned.folder, planned.name)), m_planned.size());
    if (!first) {
        planned.backupName = m_planned[slot->second].backupName;
        planned.oldAttributes = m_planned[slot->second].oldAttributes;
    }

    // Names nothing else uses: checked now, and the renames refuse to
    // replace anything should one appear meanwhile.
    for (int attempt = 0;; ++attempt) {
        planned.stagedName = TempName(planned.name, ".mgnew-", m_journal.runId, attempt);
        if (creating || current.KindOf(planned.stagedName) == EntryKind::Missing) break;
        if (attempt > 8) return Fail(FailureKind::Blocked, index, EEXIST);
    }
    if (!planned.backupName.empty()) {
        for (int attempt = 0;; ++attempt) {
            planned.backupName = TempName(planned.name, ".mgold-", m_journal.runId, attempt);
            if (current.KindOf(planned.backupName) == EntryKind::Missing) break;
            if (attempt > 8) return Fail(FailureKind::Blocked, index, EEXIST);
        }
    }
    if (first)
        m_planned.push_back(planned);
    else
        m_planned[slot->second] = planned;
    return true;
}

bool Transaction::Begin() {
    // A journal that took its name is this run's even when the final flush
    // failed: the undo then removes it. One that didn't (another run's is
    // there) must never be touched by this run.
    const bool written = WriteJournal(m_root, m_journal, &m_begun);
    if (!written) return Fail(FailureKind::JournalFailed, 0, errno);
    return true;
}

bool Transaction::Stage() {
    // New folders, parents first; each parent flushed so the folder's name
    // is as durable as the files that will be put in it.
    std::vector<std::string> dirty;
    for (const std::string& path : m_journal.newFolders) {
        std::string parent, name;
        SplitRelativePath(path, parent, name);
        const Folder* folder = m_folders->Get(parent);
        if (folder == nullptr || !folder->MakeFolder(name)) {
            return Fail(FailureKind::StageFailed, m_planned.empty() ? 0 : m_planned[0].request,
                        errno);
        }
        dirty.push_back(parent);
        dirty.push_back(path);
    }
    // Staging is where the bytes are copied and flushed: it is what the
    // user's progress line counts for the install.
    std::vector<uint64_t> sizes(m_planned.size(), 0);
    RunAmount total{m_planned.size(), 0};
    for (size_t i = 0; i < m_planned.size(); ++i) {
        platform::GetFileSize(m_requests[m_planned[i].request].source, &sizes[i]);
        total.bytes += sizes[i];
    }
    BeginInstallProgress(total);
    for (size_t i = 0; i < m_planned.size(); ++i) {
        const Planned& p = m_planned[i];
        if (!StageOne(p)) return Fail(FailureKind::StageFailed, p.request, errno);
        ReportInstalledFile(sizes[i]);
        dirty.push_back(p.folder);
    }
    if (!FlushFolders(dirty)) return Fail(FailureKind::StageFailed, 0, errno);
    return true;
}

bool Transaction::StageOne(const Planned& p) {
    const FileRequest& request = m_requests[p.request];
    if (request.checked && !request.unpacked) {
        // Nothing was unpacked there: the file came from elsewhere.
        errno = EBADMSG;
        return false;
    }
    const Folder* targetFolder = m_folders->Get(p.folder);
    if (targetFolder == nullptr) return false;
    const Folder& target = *targetFolder;
    std::string sourceFolderPath, sourceName;
    SplitFullPath(request.source, sourceFolderPath, sourceName);
    const Folder sourceFolder = Folder::OpenTrusted(sourceFolderPath);
    if (!sourceFolder.IsOpen()) return false;
    const int in = sourceFolder.OpenFileForReading(sourceName);
    if (in < 0) return false;

    if (p.moveSource) {
        // The extracted file becomes the staged one: its data made durable
        // first, then its name moved beside the target.
        const bool moved =
            platform::FlushFile(in) && sourceFolder.MoveTo(sourceName, target, p.stagedName);
        const int error = errno;
        if (moved || error != EXDEV) {
            platform::CloseHandle(in);
            errno = error;
            return moved;
        }
    }
    const int out = target.CreateNewFile(p.stagedName);
    if (out < 0) {
        const int error = errno;
        platform::CloseHandle(in);
        errno = error;
        return false;
    }
    // The bytes are hashed as they are copied, so the staged file holds
    // exactly the bytes compared, whatever happens to the source meanwhile.
    std::optional<cabsign::ContentDigestBuilder> copied;
    if (request.checked) copied.emplace();
    bool ok = platform::CopyFileContents(in, out, [&copied](const void* data, size_t size) {
        if (copied) copied->Add(data, size);
    });
    if (ok && copied && copied->Finish() != *request.unpacked) {
        errno = EBADMSG;
        ok = false;
    }
    ok = ok && platform::CopyFileTimeOfHandle(in, out);
    ok = ok && platform::CopyFileAttributesOfHandle(in, out);
    ok = ok && platform::FlushFile(out);
    const int error = errno;
    ok = platform::CloseHandle(out) && ok;
    platform::CloseHandle(in);
    if (!ok) errno = error;
    return ok;
}

bool Transaction::MoveOldAside() {
    for (const Planned& p : m_planned) {
        if (p.backupName.empty()) continue;
        const Folder* folder = m_folders->Get(p.folder);
        if (folder == nullptr || !folder->MoveTo(p.name, *folder, p.backupName))
            return Fail(FailureKind::MoveFailed, p.request, errno);
    }
    return true;
}

bool Transaction::PlaceNew() {
    std::vector<std::string> dirty;
    for (const Planned& p : m_planned) {
        const Folder* folder = m_folders->Get(p.folder);
        if (folder == nullptr || !folder->MoveTo(p.stagedName, *folder, p.name))
            return Fail(FailureKind::PlaceFailed, p.request, errno);
        dirty.push_back(p.folder);
    }
    if (!FlushFolders(dirty)) return Fail(FailureKind::PlaceFailed, 0, errno);
    return true;
}

bool Transaction::Commit() {
    if (AppendJournalRecord(m_root, journal::CommitRecord(m_journal.runId))) {
        m_journal.committed = true;
        return true;
    }
    const int error = errno;
    // A failed append may still have put the record into the file (a whole
    // write, then a failed flush). Recovery will act on what the file says,
    // so this run must too: undoing under a commit record that a later
    // recovery finishes would mix old and new.
    std::optional<journal::Journal> onDisk;
    const JournalState state = ReadJournal(m_root, onDisk);
    if (state == JournalState::Valid && !onDisk->committed)
        return Fail(FailureKind::CommitFailed, 0, error);
    // But a record read back may be only in the system's cache. Finishing
    // on it would remove the old files that a power cut's recovery, finding
    // no record on the disk, needs to undo. With the journal rewritten
    // whole, the record is on the disk; failing that, the run touches
    // nothing more and leaves the journal to the next start's recovery.
    if (state == JournalState::Valid && RewriteJournal(m_root, *onDisk)) {
        m_journal.committed = true;
        return true;
    }
    m_commitUncertain = true;
    return Fail(FailureKind::CommitFailed, 0, error);
}

void Transaction::Register(const Registrar& registrar) {
    StartRegistrations(m_clientDir, m_root, m_journal, registrar);
}

bool Transaction::Finish(bool keepPackage) {
    return FinishJournal(m_root, m_journal, keepPackage);
}

bool Transaction::Undo() {
    if (!m_begun) return true;
    // Whether the commit record is in the file could not be told: leave all
    // as it is for the next start's recovery, which reads it again.
    if (m_commitUncertain) return false;
    return UndoJournal(m_root, m_journal);
}

bool Transaction::FlushFolders(const std::vector<std::string>& folders) {
    std::set<std::string> done;
    for (const std::string& path : folders) {
        if (!done.insert(path).second) continue;
        const Folder* folder = m_folders->Get(path);
        if (folder == nullptr || !platform::FlushFolderFd(folder->Handle())) return false;
    }
    return true;
}

RecoveryOutcome RecoverUnfinishedRun(const std::string& clientDir, const Registrar& registrar,
                                     const VersionRecorder& recordVersion) {
    const Folder root = Folder::OpenTrusted(clientDir);
    if (!root.IsOpen()) return RecoveryOutcome::Failed;
    RemoveJournalTempFiles(root);
    std::optional<journal::Journal> found;
    const JournalState state = ReadJournal(root, found);
    if (state == JournalState::Absent) return RecoveryOutcome::NothingToDo;
    if (state == JournalState::Unreadable) return RecoveryOutcome::Failed;
    if (state == JournalState::Invalid) {
        // Written whole under another name and renamed only when durable, a
        // journal that does not parse was never acted upon.
        return RemoveJournal(root) ? RecoveryOutcome::NothingToDo : RecoveryOutcome::Failed;
    }
    journal::Journal& journal = *found;
    if (!journal.committed) {
        return UndoJournal(root, journal) ? RecoveryOutcome::RolledBack : RecoveryOutcome::Failed;
    }
    // The commit record may be only in the system's cache (the run was
    // killed before its flush, or the flush failed): put it on the disk
    // before finishing removes the old files, or a power cut during the
    // finish would leave a journal to undo with those files gone.
    if (!RewriteJournal(root, journal)) return RecoveryOutcome::Failed;
    StartRegistrations(clientDir, root, journal, registrar);
    // Recording again what the run may already have recorded changes nothing.
    if (recordVersion && !journal.installedVersion.empty()) recordVersion(journal.installedVersion);
    return FinishJournal(root, journal, false) ? RecoveryOutcome::Finished
                                               : RecoveryOutcome::Failed;
}

}  // namespace install
