#include <functional>

#include "update/install_journal.h"
#include "update_fixture.h"

namespace {

class ReplaceStep : public UpdateFixture {
  protected:
    int LoadAndBackUp() {
        int r = steps_.LoadManifest();
        if (r == 0) r = steps_.BackupTargets();
        return r;
    }
    int LoadBackUpInstall() {
        int r = LoadAndBackUp();
        if (r == 0) r = steps_.InstallFiles();
        return r;
    }
    int FullRun() {
        int r = LoadBackUpInstall();
        if (r == 0) r = steps_.RegisterAndCleanUp();
        return r;
    }
    // Staging or backup names, or a journal, left anywhere in the client folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            const std::string name = item.path().filename().string();
            if (name.find(".mgnew-") != std::string::npos ||
                name.find(".mgold-") != std::string::npos ||
                name.rfind(journal::kJournalName, 0) == 0) {
                found.push_back(fs::relative(item.path(), root_).string());
            }
        }
        return found;
    }
};

TEST_F(ReplaceStep, InstallsNewAndReplacedFilesAndLeavesNothingBehind) {
    AddPackageFile("Game.dll", "new game");
    AddPackageFile("Plugins/New/a.dll", "new a");
    AddPackageFile("ro.dat", "new ro");
    SetReadOnlyOnDisk(package_ / "ro.dat", true);
    AddInstalledFile("Game.dll", "old game");
    AddInstalledFile("old-ro.dat", "old read-only, not in the update", true);
    AddInstalledFile("ro.dat", "old ro", true);
    WriteManifest(
        MakeManifest({{"\\", "Game.dll"}, {"\\Plugins\\New\\", "a.dll"}, {"\\", "ro.dat"}}));

    ASSERT_EQ(FullRun(), UPDATE_OK);
    EXPECT_TRUE(Messages().empty());
    // New files carry the package's attributes.
    EXPECT_EQ(SnapshotWithAttributes(install_),
              (std::map<std::string, std::string>{
                  {"Game.dll", "new game"},
                  {"Plugins/", ""},
                  {"Plugins/New/", ""},
                  {"Plugins/New/a.dll", "new a"},
                  {"old-ro.dat", "old read-only, not in the update [read-only]"},
                  {"ro.dat", "new ro [read-only]"}}));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(fs::exists(cabinet_));
    EXPECT_FALSE(fs::exists(extract_));
}

TEST_F(ReplaceStep, ReplacesInstalledFilesWhateverTheCaseOfTheirNames) {
    AddPackageFile("plugins/a.dll", "new a");
    AddPackageFile("plugins/New/b.dll", "new b");
    AddPackageFile("plugins/new/c.dll", "new c");
    AddInstalledFile("Plugins/A.DLL", "old a");
    WriteManifest(MakeManifest(
        {{"\\plugins\\", "a.dll"}, {"\\plugins\\New\\", "b.dll"}, {"\\PLUGINS\\new\\", "c.dll"}}));
    ASSERT_EQ(FullRun(), UPDATE_OK);
    // One file under its existing name in the existing folder, as Windows
    // finds it; one new folder for two spellings of it.
    EXPECT_EQ(Snapshot(install_),
              (std::map<std::string, std::string>{{"Plugins/A.DLL", "new a"},
                                                  {"Plugins/New/b.dll", "new b"},
                                                  {"Plugins/New/c.dll", "new c"}}));
}

// Anything in a target's way stops the run before a single file changes,
// with the message naming the target; nothing outside the installation is
// touched.
TEST_F(ReplaceStep, LinksAndFoldersInATargetsWayStopTheRunBeforeAnyChange) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& install, const fs::path& outside)> plant;
        ManifestEntry entry;
    };
    const Case cases[] = {
        {"dangling link at the target",
         [](const fs::path& install, const fs::path& outside) {
             fs::create_symlink(outside / "created-through-link", install / "b.dll");
         },
         {"\\", "b.dll"}},
        {"link to an outside file at the target",
         [](const fs::path& install, const fs::path& outside) {
             WriteFile(outside / "victim", "outside bytes");
             fs::create_symlink(outside / "victim", install / "b.dll");
         },
         {"\\", "b.dll"}},
        {"linked subfolder",
         [](const fs::path& install, const fs::path& outside) {
             WriteFile(outside / "sub" / "b.dll", "outside bytes");
             fs::create_directory_symlink(outside / "sub", install / "Sub");
         },
         {"\\Sub\\", "b.dll"}},
        {"folder at the target",
         [](const fs::path& install, const fs::path&) {
             WriteFile(install / "b.dll" / "inner", "a folder's content");
         },
         {"\\", "b.dll"}},
        {"file where a folder is needed",
         [](const fs::path& install, const fs::path&) { WriteFile(install / "Sub", "a file"); },
         {"\\Sub\\", "b.dll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install_);
        fs::create_directories(install_);
        const fs::path outside = root_ / "outside";
        fs::remove_all(outside);
        fs::create_directories(outside);
        platform::ScriptedFrontEnd ui;
        platform::InstallFrontEnd(&ui);
        AddInstalledFile("a.dll", "old a", true);
        AddPackageFile("a.dll", "new a");
        std::string rel = c.entry.filePath.substr(1) + c.entry.fileName;
        for (char& ch : rel)
            if (ch == '\\') ch = '/';
        AddPackageFile(rel, "new b");
        c.plant(install_, outside);
        const auto installBefore = SnapshotWithAttributes(install_);
        const auto outsideBefore = SnapshotWithAttributes(outside);
        WriteManifest(MakeManifest({{"\\", "a.dll"}, c.entry}));

        EXPECT_EQ(LoadBackUpInstall(), UPDATE_ERROR);
        const std::vector<platform::UiRecord> boxes = ui.Records("msgbox");
        platform::InstallFrontEnd(&ui_);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].fields.at(1),
                  "文件" + (install_ / rel).string() + "无法更新,如果Game正在运行,请先关闭!");
        EXPECT_EQ(SnapshotWithAttributes(install_), installBefore);
        EXPECT_EQ(SnapshotWithAttributes(outside), outsideBefore);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ReplaceStep, TwoEntriesForOneTargetInstallTheLaterOne) {
    AddPackageFile("a.dll", "first a");
    AddPackageFile("Other/a.dll", "second a");
    AddInstalledFile("a.dll", "old a");
    WriteManifest(MakeManifest({{"\\", "a.dll"}, {"\\", "A.DLL"}}));
    // Both entries name the same package file and the same target.
    ASSERT_EQ(FullRun(), UPDATE_OK);
    EXPECT_EQ(Snapshot(install_), (std::map<std::string, std::string>{{"a.dll", "first a"}}));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ReplaceStep, FailedStagingPutsBackExactlyTheOldInstallation) {
    AddPackageFile("one.dll", "new 1");
    AddPackageFile("Plugins/new.dll", "new file");
    fs::create_directories(package_ / "two.dll");  // a folder: it can't be staged
    AddPackageFile("three.dll", "new 3");
    AddInstalledFile("one.dll", "old 1");
    AddInstalledFile("two.dll", "old 2");
    AddInstalledFile("three.dll", "old 3", true);
    const auto before = SnapshotWithAttributes(install_);
    WriteManifest(MakeManifest(
        {{"\\", "one.dll"}, {"\\Plugins\\", "new.dll"}, {"\\", "two.dll"}, {"\\", "three.dll"}}));

    EXPECT_EQ(LoadBackUpInstall(), UPDATE_ERROR);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"更新文件失败:文件【" + (package_ / "two.dll").string() +
                                       "】覆盖【" + (install_ / "two.dll").string() + "】失败!"});
    // Byte for byte, read-only staying read-only, the new folder gone.
    EXPECT_EQ(SnapshotWithAttributes(install_), before);
    EXPECT_TRUE(Leftovers().empty());
    // The download is kept for another try; the half-used unpacked copy is not.
    EXPECT_TRUE(fs::exists(cabinet_));
    EXPECT_FALSE(fs::exists(extract_));
}

}  // namespace
