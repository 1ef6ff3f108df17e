// What guards an installation against other runs, links and a full disk,
// through the real program: one run at a time, nothing followed through a
// link at the extraction folder's name, every cabinet of a set removed after
// success, and a disk too small for the package refused before writing.
#include <cstdlib>
#include <future>

#include "e2e_fixture.h"
#include "platform/ipc.h"

namespace {

class UpdateGuards : public EndToEnd {
  protected:
    void PrepareInstallation() {
        install_ = client_ / "Bin";
        WriteFile(install_ / "Game.dll", "old game");
        WriteFile(install_ / "Plugins" / "a.dll", "old plugin");
        WriteFile(install_ / "readme.txt", "old readme");
        fs::permissions(install_ / "readme.txt", fs::perms::owner_read);
        files_ = PackageFiles();
        newInstallation_ = {{"Game.dll", files_[1].bytes},
                            {"Plugins/a.dll", "new plugin"},
                            {"Data/Maps/new.dat", files_[3].bytes},
                            {"readme.txt", "new readme"}};
    }

    fs::path install_;
    std::vector<PackageFile> files_;
    std::map<std::string, std::string> newInstallation_;
};

TEST_P(UpdateGuards, ARunThatCannotGetTheRunLockTouchesNothingAndReportsFailure) {
    PrepareInstallation();
    BuildCabinet("patch.cab", files_);
    const auto before = Snapshot(client_);
    // Another run holds the lock for the whole test.
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1), 0);
    bool exists = false;
    const platform::NamedMutex held = platform::CreateNamedMutex("Morrowgate.Update.Run", &exists);
    ASSERT_TRUE(held.IsHeld());

    record_ = root_ / "record.txt";
    const RunResult run = RunNotify("^7^Game^patch.cab^Bin^");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("result -1"), std::string::npos) << run.output;
    EXPECT_EQ(Snapshot(client_), before);
    EXPECT_FALSE(fs::exists(client_ / "DownTemp" / "patch.cab.Folder"));
}

TEST_P(UpdateGuards, TwoRunsStartedTogetherInstallOnceAndTheOtherTouchesNothing) {
    PrepareInstallation();
    BuildCabinet("patch.cab", files_);
    record_ = root_ / "record.txt";
    auto first =
        std::async(std::launch::async, [&] { return RunNotify("^7^Game^patch.cab^Bin^"); });
    auto second =
        std::async(std::launch::async, [&] { return RunNotify("^8^Game^patch.cab^Bin^"); });
    const RunResult a = first.get();
    const RunResult b = second.get();
    // One installs; the other either waited in vain for the lock or found
    // the package gone: both ways it reports failure and changes nothing.
    EXPECT_EQ(a.exitCode + b.exitCode, 1) << a.output << b.output;
    EXPECT_EQ(Snapshot(install_), newInstallation_);
    EXPECT_FALSE(fs::exists(client_ / "Update.journal"));
    EXPECT_TRUE(fs::is_empty(client_ / "DownTemp"));
}

TEST_P(UpdateGuards, EveryCabinetOfTheSetIsRemovedAfterSuccess) {
    PrepareInstallation();
    cabbuild::SetOptions options;
    options.maxCabinetSize = 60000;
    options.cabinetName = cabbuild::SetNamer("patch");
    cabbuild::CabinetWriter writer(options);
    std::string error;
    ASSERT_TRUE(writer.StartFolder("none", &error)) << error;
    for (const PackageFile& f : files_)
        writer.AddFile(f.storedName, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()), 0x5A21,
                       0x6000);
    std::vector<cabbuild::CabinetImage> images;
    ASSERT_TRUE(writer.Build(&images, &error)) << error;
    ASSERT_GE(images.size(), 3u);
    ASSERT_TRUE(cabbuild::WriteCabinetFiles(images, (client_ / "DownTemp").string(), &error))
        << error;
    WriteFile(client_ / "DownTemp" / "other.bin", "other download");

    record_ = root_ / "record.txt";
    const RunResult run = RunNotify("^7^Game^" + images[0].name + "^Bin^");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Snapshot(install_), newInstallation_);
    EXPECT_EQ(Snapshot(client_ / "DownTemp"),
              (std::map<std::string, std::string>{{"other.bin", "other download"}}));
}

TEST_P(UpdateGuards, ALinkAtTheExtractionFolderNameIsNeverFollowed) {
    PrepareInstallation();
    BuildCabinet("patch.cab", files_);
    const fs::path outside = root_ / "outside";
    WriteFile(outside / "pkg" / "Game.dll", "not ours");
    fs::create_directory_symlink(outside, client_ / "DownTemp" / "patch.cab.Folder");

    record_ = root_ / "record.txt";
    ASSERT_EQ(RunNotify("^7^Game^patch.cab^Bin^").exitCode, 0);
    EXPECT_EQ(Snapshot(install_), newInstallation_);
    EXPECT_EQ(Snapshot(outside),
              (std::map<std::string, std::string>{{"pkg/Game.dll", "not ours"}}));
}

// The client folder (some 11 MB of programs) on a 24 MB file system of its own (a private mount
// namespace; needs the right to mount, so skipped where that is missing).
TEST_P(UpdateGuards, APackageLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    PrepareInstallation();
    std::vector<PackageFile> files = files_;
    files[3].bytes = std::string(40 << 20, 'm');  // compresses to some 40 KB, unpacks to 40 MB
    BuildCabinet("patch.cab", files);
    const fs::path small = root_ / "small";
    const fs::path after = root_ / "after";
    fs::create_directories(small);
    fs::create_directories(after);
    const fs::path script = root_ / "small-disk.sh";
    WriteFile(script,
              "set -e\n"
              "mount -t tmpfs -o size=24m tmpfs \"$1\" || exit 77\n"
              "cp -a \"$2/.\" \"$1/\"\n"
              "\"$1/Update\" '^-1^Game^patch.cab^' || true\n"
              "cp -a \"$1/.\" \"$3/\"\n");
    record_ = root_ / "record.txt";
    const RunResult run = Run("unshare -m sh '" + script.string() + "' '" + small.string() + "' '" +
                                  client_.string() + "' '" + after.string() + "'",
                              "confirm");
    if (run.exitCode == 77 || run.output.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> messages = MessageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("磁盘空间不足,无法安装更新:", 0), 0u) << messages[0];
    // Nothing was unpacked, nothing installed; the download waits for room.
    EXPECT_EQ(Snapshot(after / "Bin"), Snapshot(install_));
    EXPECT_TRUE(fs::exists(after / "DownTemp" / "patch.cab"));
    EXPECT_FALSE(fs::exists(after / "DownTemp" / "patch.cab.Folder"));
}

INSTANTIATE_TEST_SUITE_P(Mszip, UpdateGuards, ::testing::Values("mszip"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
