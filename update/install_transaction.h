// The two-phase install of an update run, and its recovery.
//
// Phases, each durable before the next begins:
//   Plan        every target checked (no link on its way, no folder at its
//               name), staging and backup names chosen; nothing changes.
//   Begin       the journal (install_journal.h) written and flushed.
//   Stage       each new file complete and flushed beside its target (moved
//               from the extraction folder when it is on the same file
//               system, else copied; a checked one always copied and its
//               bytes compared with what was unpacked), new folders created
//               and flushed.
//   MoveOldAside, PlaceNew
//               renames only: old file to its backup name, staged file to
//               the target's name; the folders flushed.
//   Commit      the commit record appended and flushed: the point of no
//               return. Before it an interruption ends in exactly the old
//               installation, after it in exactly the new one.
//   Finish      backups, leftovers, the package and the extraction folder
//               removed, then the journal.
// Undo takes a run back before its commit. RecoverUnfinishedRun does Undo or
// Finish for a run that died, from the journal alone; both are idempotent,
// so an interrupted recovery is completed by the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cabsign/content_digest.h"
#include "platform/folder.h"
#include "update/install_journal.h"
#include "update/relative_path.h"

namespace install {

struct FileRequest {
    std::string source;  // full path of the new file
    std::string target;  // full path of the installed file, below the client folder
    // Signed packages: source lies where other programs can write, so it
    // must still hold the bytes unpacked from the checked cabinets, whose
    // digest is `unpacked` (none when the unpacking wrote no such file).
    // Such a source is always copied, never moved, and refused unless the
    // bytes copied have that digest.
    bool checked = false;
    std::optional<cabsign::ContentDigest> unpacked{};
};

enum class FailureKind {
    None,
    Blocked,        // a link or folder in the way, or the target can't be looked at
    JournalFailed,  // the journal could not be written (nothing changed)
    StageFailed,    // a new file could not be put beside its target
    MoveFailed,     // an old file could not be moved aside
    PlaceFailed,    // a new file could not take the target's name
    CommitFailed,   // the commit record could not be made durable
};

struct Failure {
    FailureKind kind = FailureKind::None;
    size_t request = 0;  // index into the requests, where one is concerned
    int error = 0;       // errno of the failing operation
};

// Starts the registration of one installed file (full path).
using Registrar = std::function<void(const std::string& fullPath)>;
// Records the installed version (as the journal keeps it).
using VersionRecorder = std::function<void(const std::string& version)>;

class Transaction {
  public:
    explicit Transaction(std::string clientDir);

    // registrations: full paths of installed files to register after the
    // commit; package: every cabinet of the set; extractionFolder: where the
    // package was unpacked. All below the client folder.
    bool Plan(const std::vector<FileRequest>& requests,
              const std::vector<std::string>& registrations,
              const std::vector<std::string>& package, const std::string& extractionFolder);
    // The installed version to record once committed (kept in the journal,
    // so recovery records it too); before Begin.
    void SetVersionToRecord(const std::string& version) { m_journal.installedVersion = version; }
    bool Begin();
    bool Stage();
    bool MoveOldAside();
    bool PlaceNew();
    bool Commit();
    // Starts the registrations and records that they were started.
    void Register(const Registrar& registrar);
    // After the commit: removes what is no longer needed, the journal last;
    // the package and the extraction folder stay with keepPackage.
    bool Finish(bool keepPackage = false);
    // Before the commit: back to exactly the old installation. False when
    // something could not be put back (the journal then stays for the next
    // start to try again).
    bool Undo();

    const Failure& failure() const { return m_failure; }

    bool committed() const { return m_journal.committed; }

  private:
    struct Planned {
        size_t request;      // index into m_requests
        std::string folder;  // relative folder of the target ("" = client folder)
        std::string name;    // target name as on disk (or as it will be)
        std::string stagedName;
        std::string backupName;  // empty when there is no old file
        uint32_t oldAttributes = 0;
        bool moveSource = false;  // the source is renamed into place rather than copied
    };

    // Targets and new folders planned so far, by their ASCII-folded path
    // (as Windows compares names).
    struct PlanIndex {
        std::unordered_map<std::string, std::string> newFolders;  // -> path as spelled
        std::unordered_map<std::string, size_t> targets;          // -> index in m_planned
    };

    bool Fail(FailureKind kind, size_t request, int error);
    bool PlanOne(size_t index, PlanIndex& known);
    bool StageOne(const Planned& planned);
    bool FlushFolders(const std::vector<std::string>& folders);

    std::string m_clientDir;
    platform::Folder m_root;
    std::unique_ptr<FolderCache> m_folders;  // below m_root, from Plan on
    std::vector<FileRequest> m_requests;
    std::vector<Planned> m_planned;
    journal::Journal m_journal;
    Failure m_failure;
    bool m_begun = false;
    bool m_commitUncertain = false;  // the commit failed, and whether the disk holds its record is unknown
};

enum class RecoveryOutcome { NothingToDo, RolledBack, Finished, Failed };

// Looks for an unfinished run's journal in the client folder and completes
// it: undone before its commit record, finished after it (registrations that
// were not started yet are started with registrar, and the version the run
// was to record is recorded again with recordVersion).
RecoveryOutcome RecoverUnfinishedRun(const std::string& clientDir, const Registrar& registrar,
                                     const VersionRecorder& recordVersion = {});

}  // namespace install
