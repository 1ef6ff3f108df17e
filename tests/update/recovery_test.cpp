// A run that stops dead after any phase (the process killed: no undo, no
// destructor doing anything) is completed by the recovery of the next start:
// exactly the old installation before the commit, exactly the new one after
// it, and a second recovery finds nothing to do.
#include <functional>
#include <memory>
#include <optional>

#include "platform/fault.h"
#include "tests/support/sweep_stride.h"
#include "update/file_table.h"
#include "update/install_journal.h"
#include "update/install_transaction.h"
#include "update/journal_files.h"
#include "update_fixture.h"

namespace {

enum class StopAfter { Begin, Stage, MoveOldAside, PlaceNew, Commit, Register };

// The client folder after the install (SnapshotWithAttributes).
const std::map<std::string, std::string> kNewInstallation = {
    {"Game.dll", "new game"}, {"Plugins/", ""},
    {"Plugins/Deep/", ""},    {"Plugins/Deep/a.dll", "new a"},
    {"Tool.exe", "new tool"}, {"keep.cfg", "not in the update [read-only]"},
    {"ro.dat", "new ro"}};

class Recovery : public UpdateFixture {
  protected:
    // A fresh client folder with its installation, download and manifest read.
    void Prepare() {
        TearDown();
        UpdateFixture::SetUp();
        AddPackageFile("Game.dll", "new game");
        AddPackageFile("ro.dat", "new ro");
        AddPackageFile("Plugins/Deep/a.dll", "new a");
        AddPackageFile("Tool.exe", "new tool");
        AddInstalledFile("Game.dll", "old game");
        AddInstalledFile("ro.dat", "old ro", true);
        AddInstalledFile("Tool.exe", "old tool");
        AddInstalledFile("keep.cfg", "not in the update", true);
        WriteManifest(MakeManifest({{"\\", "Game.dll"},
                                    {"\\", "ro.dat"},
                                    {"\\Plugins\\Deep\\", "a.dll"},
                                    {"\\", "Tool.exe", 1}}));
        // A manifest reader remembers its first file: each client folder
        // gets steps of its own.
        steps = std::make_unique<CUpdateSteps>();
        steps->m_szSystemDir = system_.string();
        steps->m_strPackageRoot = package_.string();
        steps->m_strManifestPath = (package_ / "patch.update").string();
        steps->m_szInstallDir = install_.string();
        steps->m_strClientDir = root_.string();
        ASSERT_EQ(steps->LoadManifest(), UPDATE_OK);
    }

    // Runs the install up to and including `last`, then drops it as a kill would.
    void RunUntil(StopAfter last) {
        const FileTable& table = GetFileTable();
        std::vector<install::FileRequest> requests;
        std::vector<std::string> registrations;
        for (int k = 0; k < steps->m_nFileCount; ++k) {
            requests.push_back({table.source[k].FullPath, table.target[k].FullPath});
            if (table.target[k].RegFlag != 0) registrations.push_back(table.target[k].FullPath);
        }
        auto run = std::make_unique<install::Transaction>(root_.string());
        ASSERT_TRUE(run->Plan(requests, registrations, {cabinet_.string()}, extract_.string()));
        run->SetVersionToRecord("2.14.3");
        const std::vector<std::function<bool()>> phases = {
            [&] { return run->Begin(); },
            [&] { return run->Stage(); },
            [&] { return run->MoveOldAside(); },
            [&] { return run->PlaceNew(); },
            [&] { return run->Commit(); },
            [&] {
                run->Register([&](const std::string& path) { registered_.push_back(path); });
                return true;
            }};
        for (size_t i = 0; i <= static_cast<size_t>(last); ++i) ASSERT_TRUE(phases[i]());
        // Dropped: the object undoes nothing on the way out, so the disk stays
        // as the phases left it, as after a kill.
        run.reset();
    }

    // The install's requests, without registrations: then nothing appends
    // to the journal after the commit.
    std::vector<install::FileRequest> Requests() {
        const FileTable& table = GetFileTable();
        std::vector<install::FileRequest> requests;
        for (int k = 0; k < steps->m_nFileCount; ++k)
            requests.push_back({table.source[k].FullPath, table.target[k].FullPath});
        return requests;
    }

    // Plans `run`, arms a power cut that loses all that was not flushed, and
    // takes the run up to the switch: the new files in place, no commit yet.
    void SwitchUnderPowerLoss(install::Transaction& run) {
        ASSERT_TRUE(run.Plan(Requests(), {}, {cabinet_.string()}, extract_.string()));
        ASSERT_TRUE(platform::ArmPowerLoss(platform::PowerLossMode::kAllLost, root_.string()));
        ASSERT_TRUE(run.Begin() && run.Stage() && run.MoveOldAside() && run.PlaceNew());
    }

    install::RecoveryOutcome Recover() {
        return install::RecoverUnfinishedRun(
            root_.string(), [&](const std::string& path) { registered_.push_back(path); },
            [&](const std::string& version) { recordedVersions_.push_back(version); });
    }

    std::unique_ptr<CUpdateSteps> steps;
    std::vector<std::string> registered_;
    std::vector<std::string> recordedVersions_;
};

TEST_F(Recovery, EndsInExactlyTheOldOrTheNewInstallationAfterEveryPhase) {
    Prepare();
    const auto oldInstallation = SnapshotWithAttributes(install_);
    const auto& newInstallation = kNewInstallation;
    const struct {
        StopAfter last;
        install::RecoveryOutcome expected;
    } cases[] = {
        {StopAfter::Begin, install::RecoveryOutcome::RolledBack},
        {StopAfter::Stage, install::RecoveryOutcome::RolledBack},
        {StopAfter::MoveOldAside, install::RecoveryOutcome::RolledBack},
        {StopAfter::PlaceNew, install::RecoveryOutcome::RolledBack},
        {StopAfter::Commit, install::RecoveryOutcome::Finished},
        {StopAfter::Register, install::RecoveryOutcome::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stopped after phase " + std::to_string(static_cast<int>(c.last)));
        Prepare();
        registered_.clear();
        recordedVersions_.clear();

        RunUntil(c.last);
        ASSERT_TRUE(fs::exists(root_ / journal::kJournalName));
        EXPECT_EQ(Recover(), c.expected);
        const bool committed = c.expected == install::RecoveryOutcome::Finished;
        EXPECT_EQ(SnapshotWithAttributes(install_), committed ? newInstallation : oldInstallation);
        EXPECT_FALSE(fs::exists(root_ / journal::kJournalName));
        EXPECT_FALSE(fs::exists(extract_));
        // The package goes only with an installed update.
        EXPECT_EQ(fs::exists(cabinet_), !committed);
        // Registration is started once, by the run or else by the recovery;
        // the committed version is recorded (again: recording is idempotent).
        EXPECT_EQ(registered_.size(), committed ? 1u : 0u);
        EXPECT_EQ(recordedVersions_,
                  committed ? std::vector<std::string>{"2.14.3"} : std::vector<std::string>{});

        EXPECT_EQ(Recover(), install::RecoveryOutcome::NothingToDo);
        EXPECT_EQ(SnapshotWithAttributes(install_), committed ? newInstallation : oldInstallation);
    }
}

TEST_F(Recovery, AJournalThatNeverGotItsNameIsRemovedAndChangesNothing) {
    Prepare();
    const auto before = SnapshotWithAttributes(install_);
    WriteFile(root_ / (std::string(journal::kJournalTempPrefix) + "0011223344556677"),
              "MG-UPDATE-JOUR");
    WriteFile(root_ / journal::kJournalName, "MG-UPDATE-JOURNAL 1\nrun 00\ntarget Bin/Game.dll");
    EXPECT_EQ(Recover(), install::RecoveryOutcome::NothingToDo);
    EXPECT_EQ(SnapshotWithAttributes(install_), before);
    EXPECT_TRUE(fs::exists(cabinet_));
    for (const auto& item : fs::directory_iterator(root_))
        EXPECT_EQ(item.path().filename().string().rfind("Update.journal", 0), std::string::npos)
            << item.path();
}

TEST_F(Recovery, ANewRunCannotBeginOverAnUnfinishedOne) {
    Prepare();
    RunUntil(StopAfter::MoveOldAside);
    // Without recovery first (which the program always does), the new run's
    // journal can't take the name: it stops before changing anything.
    EXPECT_EQ(steps->BackupTargets(), UPDATE_ERROR);
    EXPECT_EQ(Recover(), install::RecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadFile(install_ / "Game.dll"), "old game");
    EXPECT_EQ(ReadFile(install_ / "ro.dat"), "old ro");
}

// A commit record whose flush failed is in the file but not on the disk: a
// power cut can still take it away. Whatever a failure at the commit makes
// the run do, a power cut during what follows (the clean-up meeting a
// failure of its own, so the journal stays) must end, after the recovery
// of the next start, in exactly the old installation or, when the run would
// report success, exactly the new one.
TEST_F(Recovery, AFailedCommitFlushNeverLetsAPowerCutMixOldAndNew) {
    Prepare();
    const auto oldInstallation = SnapshotWithAttributes(install_);
    const auto& newInstallation = kNewInstallation;
    int committedDespiteAFailure = 0;
    // commitFail: the operation of the commit made to fail; finishFail: the
    // operation of the clean-up made to fail before the cut.
    for (uint64_t commitFail = 1; commitFail <= 6; ++commitFail) {
        for (uint64_t finishFail = 1; finishFail <= 40; finishFail += testsupport::kSweepStride) {
            SCOPED_TRACE("commit operation " + std::to_string(commitFail) +
                         " failed, clean-up operation " + std::to_string(finishFail) + " failed");
            Prepare();
            install::Transaction run(root_.string());
            ASSERT_NO_FATAL_FAILURE(SwitchUnderPowerLoss(run));

            platform::FailFsOpAt(commitFail);
            const bool committed = run.Commit();
            const bool failureMet = platform::FsOpCount() >= commitFail;
            bool reportsSuccess = false;
            if (committed) {
                run.Register([](const std::string&) {});
                platform::FailFsOpAt(finishFail);
                run.Finish();
                // RegisterAndCleanUp reports success whatever Finish says.
                reportsSuccess = true;
                if (failureMet) ++committedDespiteAFailure;
            } else {
                platform::FailFsOpAt(finishFail);
                run.Undo();
            }
            platform::FailFsOpAt(0);
            ASSERT_TRUE(platform::SimulatePowerCut());
            platform::DisarmPowerLoss();

            Recover();
            const auto after = SnapshotWithAttributes(install_);
            if (reportsSuccess) {
                EXPECT_EQ(after, newInstallation) << "success would be reported";
            } else {
                EXPECT_TRUE(after == oldInstallation || after == newInstallation);
            }
            if (::testing::Test::HasFailure()) return;  // one case in full is enough
        }
    }
    // The sweep must meet the case it is about.
    EXPECT_GT(committedDespiteAFailure, 0);
}

// A run killed between writing its commit record and flushing it leaves the
// record in the system's cache only. The next start (no power cut yet)
// reads it and finishes; a power cut during that finish must still end, after
// one more recovery, in exactly the old installation or exactly the new one.
TEST_F(Recovery, AFinishOnACommitRecordNotYetOnTheDiskSurvivesAPowerCut) {
    Prepare();
    const auto oldInstallation = SnapshotWithAttributes(install_);
    int finishesCut = 0;
    for (uint64_t cutAt = 1; cutAt <= 40; cutAt += testsupport::kSweepStride) {
        SCOPED_TRACE("the recovery's operation " + std::to_string(cutAt) + " failed, then a cut");
        Prepare();
        install::Transaction run(root_.string());
        ASSERT_NO_FATAL_FAILURE(SwitchUnderPowerLoss(run));
        // The record written but not flushed, as the kill leaves it.
        const platform::Folder root = platform::Folder::OpenTrusted(root_.string());
        std::optional<journal::Journal> journal;
        ASSERT_EQ(install::ReadJournal(root, journal), install::JournalState::Valid);
        platform::FailFsOpAt(3);  // opened, written, then the flush fails
        ASSERT_FALSE(install::AppendJournalRecord(root, journal::CommitRecord(journal->runId)));

        platform::FailFsOpAt(cutAt);
        const install::RecoveryOutcome first = Recover();
        finishesCut += first == install::RecoveryOutcome::Failed;
        platform::FailFsOpAt(0);
        ASSERT_TRUE(platform::SimulatePowerCut());
        platform::DisarmPowerLoss();
        Recover();
        const auto after = SnapshotWithAttributes(install_);
        EXPECT_TRUE(after == oldInstallation || after == kNewInstallation);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(finishesCut, 0);
}

// A file that appears at a new target's name while the run goes on (another
// program writing into the installation) makes the switch fail, as the
// rename never replaces; the undo must then take away only what the run put
// there, never that file.
TEST_F(Recovery, TheUndoNeverRemovesAFileTheRunDidNotPutThere) {
    Prepare();
    install::Transaction run(root_.string());
    ASSERT_TRUE(run.Plan(Requests(), {}, {cabinet_.string()}, extract_.string()));
    ASSERT_TRUE(run.Begin() && run.Stage() && run.MoveOldAside());
    WriteFile(install_ / "Plugins/Deep/a.dll", "written by someone else");
    ASSERT_FALSE(run.PlaceNew());
    run.Undo();
    EXPECT_EQ(ReadFile(install_ / "Game.dll"), "old game");
    ASSERT_TRUE(fs::exists(install_ / "Plugins/Deep/a.dll"));
    EXPECT_EQ(ReadFile(install_ / "Plugins/Deep/a.dll"), "written by someone else");
}

}  // namespace
