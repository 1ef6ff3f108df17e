// Makes the n-th file-system operation of an update run fail, for every n
// from the first to the last, and checks each run (followed by the recovery
// the next start does) against what the install promises: exactly the old
// installation or exactly the new one, attributes included, nothing left
// behind, and the download kept whenever the update did not install.
#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/durability.h"
#include "tests/support/sweep_stride.h"
#include "update/install_journal.h"
#include "update/install_transaction.h"
#include "update_fixture.h"

namespace {

struct SweepFile {
    std::string filePath;  // manifest form
    std::string fileName;
    bool hadOld;
    bool oldReadOnly;
    bool packageReadOnly;
    int regFlag;
};

const SweepFile kFiles[] = {
    {"\\", "Game.dll", true, false, false, 0},
    {"\\", "ro.dat", true, true, false, 0},
    {"\\Plugins\\", "a.dll", true, false, false, 1},
    {"\\Plugins\\", "b.dll", false, false, false, 0},
    {"\\Plugins\\Deep\\Er\\", "c.dll", false, false, false, 0},
    {"\\Data\\", "d.bin", true, true, false, 0},
    {"\\Data\\", "e.bin", false, false, false, 0},
    {"\\Data\\Sub\\", "f.bin", false, false, false, 0},
    {"\\", "readme.txt", true, false, false, 0},
    {"\\", "config.ini", true, false, false, 0},
    {"\\Plugins\\", "g.dll", false, false, true, 0},
    {"\\", "Tool.exe", true, false, false, 0},
};

// Without a failure of its own the run succeeds; in CopyFails the last
// entry can't be staged, so the sweep also reaches every operation of the
// undo; in NoSpace every injected failure is a full disk.
enum class Scenario { Clean, CopyFails, NoSpace };

const char* ScenarioName(Scenario s) {
    switch (s) {
        case Scenario::Clean:
            return "Clean";
        case Scenario::CopyFails:
            return "CopyFails";
        case Scenario::NoSpace:
            return "NoSpace";
    }
    return "";
}

std::string Rel(const SweepFile& f) {
    std::string rel = (f.filePath + f.fileName).substr(1);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    return rel;
}

class FaultSweep : public UpdateFixture, public ::testing::WithParamInterface<Scenario> {
  protected:
    // Lays out a fresh installation and download.
    void Prepare() {
        fs::remove_all(install_);
        fs::remove_all(downTemp_);
        fs::remove(root_ / journal::kJournalName);
        fs::create_directories(install_);
        fs::create_directories(package_);
        WriteFile(cabinet_, "cabinet bytes");
        WriteFile(install_ / "untouched.cfg", "not in the update");
        std::vector<ManifestEntry> entries;
        for (const SweepFile& f : kFiles) {
            AddPackageFile(Rel(f), "new " + Rel(f));
            if (f.packageReadOnly) SetReadOnlyOnDisk(package_ / Rel(f), true);
            if (f.hadOld) AddInstalledFile(Rel(f), "old " + Rel(f), f.oldReadOnly);
            entries.push_back({f.filePath, f.fileName, f.regFlag});
        }
        if (GetParam() == Scenario::CopyFails) {
            fs::create_directories(package_ / "zz" / "broken.dll");  // a folder: it can't be staged
            AddInstalledFile("zz/broken.dll", "old zz/broken.dll");
            entries.push_back({"\\zz\\", "broken.dll"});
        }
        WriteManifest(MakeManifest(entries));
    }

    struct Outcome {
        int result;
        std::vector<std::string> messages;
    };

    // One run from the manifest step on, with operation failAt failing (0:
    // none), then the recovery that the next start of the program does.
    Outcome Run(uint64_t failAt, std::vector<uint64_t>* stepEnds = nullptr) {
        Prepare();
        platform::ScriptedFrontEnd ui;
        platform::InstallFrontEnd(&ui);
        CUpdateSteps steps;
        steps.m_tStart = kStart;
        steps.m_szSystemDir = system_.string();
        steps.m_strPackageRoot = package_.string();
        steps.m_strManifestPath = (package_ / "patch.update").string();
        steps.m_szInstallDir = install_.string();
        steps.m_strClientDir = root_.string();
        g_strInstallDir = extract_.string();

        // Durability is the power-loss tests' business; here only the order
        // and the outcome of operations matter, so the flushes are skipped.
        platform::SkipFlushesForTests(true);
        platform::FailFsOpAt(failAt, GetParam() == Scenario::NoSpace ? ENOSPC : EIO);
        int r = steps.LoadManifest();
        if (stepEnds) stepEnds->push_back(platform::FsOpCount());
        if (r == 0) r = steps.BackupTargets();
        if (stepEnds) stepEnds->push_back(platform::FsOpCount());
        if (r == 0) r = steps.InstallFiles();
        if (stepEnds) stepEnds->push_back(platform::FsOpCount());
        if (r == 0) r = steps.RegisterAndCleanUp();
        if (stepEnds) stepEnds->push_back(platform::FsOpCount());
        platform::FailFsOpAt(0);

        recovery_ = install::RecoverUnfinishedRun(root_.string(), [](const std::string&) {});
        Outcome outcome{r, {}};
        for (const platform::UiRecord& rec : ui.Records("msgbox"))
            outcome.messages.push_back(rec.fields.at(1));
        platform::InstallFrontEnd(&ui_);
        platform::SkipFlushesForTests(false);
        return outcome;
    }

    std::map<std::string, std::string> OldInstallation() const {
        std::map<std::string, std::string> files{{"untouched.cfg", "not in the update"}};
        if (GetParam() == Scenario::CopyFails) {
            files["zz/"] = "";
            files["zz/broken.dll"] = "old zz/broken.dll";
        }
        for (const SweepFile& f : kFiles) {
            if (!f.hadOld) continue;
            files[Rel(f)] = "old " + Rel(f) + (f.oldReadOnly ? " [read-only]" : "");
            const size_t slash = Rel(f).rfind('/');
            if (slash != std::string::npos) files[Rel(f).substr(0, slash + 1)] = "";
        }
        return files;
    }

    std::map<std::string, std::string> NewInstallation() const {
        std::map<std::string, std::string> files{{"untouched.cfg", "not in the update"}};
        for (const SweepFile& f : kFiles) {
            files[Rel(f)] = "new " + Rel(f) + (f.packageReadOnly ? " [read-only]" : "");
            std::string rel = Rel(f);
            for (size_t slash = rel.find('/'); slash != std::string::npos;
                 slash = rel.find('/', slash + 1))
                files[rel.substr(0, slash + 1)] = "";
        }
        return files;
    }

    install::RecoveryOutcome recovery_ = install::RecoveryOutcome::NothingToDo;
};

TEST_P(FaultSweep, EveryFailurePointEndsInExactlyTheOldOrTheNewInstallation) {
    std::vector<uint64_t> ends;
    ASSERT_EQ(Run(0, &ends).result, GetParam() == Scenario::CopyFails ? UPDATE_ERROR : UPDATE_OK);
    const uint64_t total = ends[3];
    ASSERT_GT(total, 40u);
    const auto oldInstallation = OldInstallation();
    const auto newInstallation = NewInstallation();

    int tried = 0, succeeded = 0, restored = 0, recovered = 0, newAfterFailure = 0,
        diskFullShown = 0;
    for (uint64_t n = 1; n <= total; n += testsupport::kSweepStride) {
        SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(total));
        ++tried;
        const Outcome outcome = Run(n);
        const auto installed = SnapshotWithAttributes(install_);
        // Nothing of the run is left anywhere: no journal, no staged or old copies.
        EXPECT_FALSE(fs::exists(root_ / journal::kJournalName));
        EXPECT_NE(recovery_, install::RecoveryOutcome::Failed);
        for (const std::string& text : outcome.messages)
            if (text.find("磁盘空间不足") != std::string::npos) ++diskFullShown;

        if (outcome.result == UPDATE_OK) {
            ++succeeded;
            EXPECT_EQ(installed, newInstallation);
            continue;
        }
        if (installed == newInstallation) {
            // Failed after the commit (registration or clean-up): installed.
            ++newAfterFailure;
            continue;
        }
        EXPECT_EQ(installed, oldInstallation);
        // The download survives every run that did not install.
        EXPECT_EQ(ReadFile(cabinet_), "cabinet bytes");
        if (recovery_ == install::RecoveryOutcome::RolledBack)
            ++recovered;
        else
            ++restored;
    }
    std::printf(
        "fault sweep (%s): tried %d of %llu failure points: %d installed, %d put back by the run, "
        "%d put back at the next start, %d installed though a later step failed\n",
        ScenarioName(GetParam()), tried, static_cast<unsigned long long>(total), succeeded,
        restored, recovered, newAfterFailure);
    EXPECT_GT(restored, 0);
    if (GetParam() == Scenario::CopyFails) {
        EXPECT_EQ(succeeded, 0);
    } else {
        EXPECT_GT(succeeded, 0);
    }
    if (GetParam() == Scenario::NoSpace) {
        EXPECT_GT(diskFullShown, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Values(Scenario::Clean, Scenario::CopyFails, Scenario::NoSpace),
                         [](const ::testing::TestParamInfo<Scenario>& p) {
                             return std::string(ScenarioName(p.param));
                         });

}  // namespace
