// End to end: the real Update binary in a temporary client folder, started
// by the stand-in client (notify mode) or directly (standalone mode), with a
// real cabinet built by our cabinet writer. Checks the installed tree, the
// result message, the relaunch, the registration processes and the clean-up.
#include <algorithm>
#include <iterator>

#include "e2e_fixture.h"
#include "tests/support/sweep_stride.h"

namespace {

TEST_P(EndToEnd, NotifyModeInstallsRegistersCleansUpAndReports) {
    record_ = root_ / "record.txt";
    const fs::path install = client_ / "Bin";
    WriteFile(install / "Game.dll", "old game");
    WriteFile(install / "Plugins" / "a.dll", "old plugin");
    WriteFile(install / "readme.txt", "old readme");
    fs::permissions(install / "readme.txt", fs::perms::owner_read);
    WriteFile(install / "keep.cfg", "settings");
    WriteFile(client_ / "DownTemp" / "other.bin", "other download");
    const std::vector<PackageFile> files = PackageFiles();
    BuildCabinet("patch.cab", files);

    const RunResult run = RunNotify("^12^Game^patch.cab^Bin^");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("result 0"), std::string::npos) << run.output;

    EXPECT_EQ(Snapshot(install),
              (std::map<std::string, std::string>{{"Game.dll", files[1].bytes},
                                                  {"Plugins/a.dll", "new plugin"},
                                                  {"Data/Maps/new.dat", files[3].bytes},
                                                  {"readme.txt", "new readme"},
                                                  {"keep.cfg", "settings"}}));
    EXPECT_TRUE(MessageTexts().empty());
    const auto sent = Records("sendmsg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields,
              (std::vector<std::string>{"WaitForUpdateResultWnd12", "8071", "0", "0"}));
    const auto starts = Records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].fields, (std::vector<std::string>{(system_ / "regsvr32.exe").string(),
                                                          " /s a.dll", "", "hidden"}));
    EXPECT_EQ(WaitForFile(root_ / "regsvr32.log"),
              (install / "Plugins").string() + "|/s a.dll|/dev/null\n");
    // Clean-up: the cabinet and its folder are gone, other downloads stay.
    EXPECT_EQ(Snapshot(client_ / "DownTemp"),
              (std::map<std::string, std::string>{{"other.bin", "other download"}}));
    EXPECT_FALSE(fs::exists(root_ / "relaunched"));
}

TEST_P(EndToEnd, StandaloneModeInstallsBesideTheProgramAndRelaunchesTheClient) {
    record_ = root_ / "record.txt";
    WriteFile(client_ / "Game.dll", "old game");
    const std::vector<PackageFile> files = PackageFiles();
    BuildCabinet("patch.cab", files);

    const RunResult run = RunStandalone("^-1^Game^patch.cab^");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadFile(client_ / "Game.dll"), files[1].bytes);
    EXPECT_EQ(ReadFile(client_ / "Plugins" / "a.dll"), "new plugin");
    EXPECT_EQ(ReadFile(client_ / "Data" / "Maps" / "new.dat"), files[3].bytes);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_TRUE(Records("sendmsg").empty());
    std::vector<std::string> statuses;
    for (const auto& r : Records("status")) statuses.push_back(r.fields.at(0));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "对战平台升级成功,正在调入...");
    const auto starts = Records("start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].fields.at(1), " /s a.dll");
    EXPECT_EQ(starts[1].fields.at(0), (client_ / "Skarnfell.exe").string());
    EXPECT_EQ(starts[1].fields.at(1), "");
    EXPECT_EQ(WaitForFile(root_ / "relaunched"), "started\n");
    EXPECT_FALSE(fs::exists(client_ / "DownTemp" / "patch.cab"));
    EXPECT_FALSE(fs::exists(client_ / "DownTemp" / "patch.cab.Folder"));
}

TEST_P(EndToEnd, FailedRunKeepsTheInstallationAndTheDownload) {
    record_ = root_ / "record.txt";
    const fs::path install = client_ / "Bin";
    WriteFile(install / "Game.dll", "old game");
    WriteFile(install / "Plugins" / "a.dll", "old plugin");
    std::vector<PackageFile> files = PackageFiles();
    files.erase(files.begin() + 3);  // Data\Maps\new.dat is listed but missing
    BuildCabinet("patch.cab", files);
    const auto before = Snapshot(install);

    const RunResult run = RunNotify("^3^Game^patch.cab^Bin^");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("result -1"), std::string::npos) << run.output;
    const fs::path missing =
        client_ / "DownTemp" / "patch.cab.Folder" / "pkg" / "Data" / "Maps" / "new.dat";
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"下载文件有误:文件" + missing.string() + "不存在!"});
    EXPECT_EQ(Snapshot(install), before);
    EXPECT_TRUE(Records("start").empty());
    EXPECT_TRUE(fs::exists(client_ / "DownTemp" / "patch.cab"));
    EXPECT_TRUE(fs::exists(client_ / "DownTemp" / "patch.cab.Folder" / "pkg" / "Game.dll"));
}

// The n-th file-system operation of the real program fails, for every n of a
// notify-mode run (unpacking included). Whatever fails, the client gets a
// result; once the program has started again (recovery first), the
// installation is exactly the old or exactly the new one with nothing left
// behind, and a run that did not install keeps the download.
TEST_P(EndToEnd, EveryFailurePointOfTheRealProgramIsSafe) {
    const fs::path install = client_ / "Bin";
    const std::map<std::string, std::string> oldFiles = {{"Game.dll", "old game"},
                                                         {"Plugins/a.dll", "old plugin"},
                                                         {"readme.txt", "old readme"},
                                                         {"keep.cfg", "settings"}};
    const std::vector<PackageFile> files = PackageFiles();
    std::map<std::string, std::string> newFiles = oldFiles;
    newFiles["Game.dll"] = files[1].bytes;
    newFiles["Plugins/a.dll"] = "new plugin";
    newFiles["Data/Maps/new.dat"] = files[3].bytes;
    newFiles["readme.txt"] = "new readme";
    const auto prepare = [&] {
        fs::remove_all(install);
        fs::remove_all(client_ / "DownTemp");
        fs::remove(client_ / "Update.journal");
        for (const auto& [rel, bytes] : oldFiles) WriteFile(install / rel, bytes);
        fs::permissions(install / "readme.txt", fs::perms::owner_read);
        BuildCabinet("patch.cab", files);
    };

    prepare();
    record_ = root_ / "clean.txt";
    ASSERT_EQ(RunNotify("^5^Game^patch.cab^Bin^").exitCode, 0);
    const auto counts = Records("fsops");
    ASSERT_EQ(counts.size(), 1u);
    const int total = std::stoi(counts[0].fields.at(0));
    ASSERT_GT(total, 20);

    // The methods take turns at the points (method i fails points i, i + 4,
    // ...): every point is tried once over the four runs, and each method
    // still fails points in every phase of the run.
    const int methodCount = static_cast<int>(std::size(kMethods));
    const int method = static_cast<int>(std::find(std::begin(kMethods), std::end(kMethods), GetParam()) -
                                        std::begin(kMethods));
    const int stride = methodCount * testsupport::kSweepStride;
    int tried = 0, succeeded = 0, failed = 0, oldKept = 0, newKept = 0;
    for (int n = 1 + method * testsupport::kSweepStride; n <= total; n += stride) {
        SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(total));
        ++tried;
        prepare();
        record_ = root_ / ("run" + std::to_string(n) + ".txt");
        const RunResult run =
            Run("MG_FAIL_FS_OP=" + std::to_string(n) + " '" + (client_ / "Skarnfell.exe").string() +
                "' --folder '" + client_.string() + "' --timeout 30 '^5^Game^patch.cab^Bin^'");
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1)
            << run.output;  // a result always arrives
        // The next start, naming a package that isn't there, recovers first
        // (a success may still have left a backup whose removal failed).
        RunNotify("^6^Game^missing.cab^Bin^");
        EXPECT_FALSE(fs::exists(client_ / "Update.journal"));
        const auto installed = Snapshot(install);
        if (run.exitCode == 0) {
            ++succeeded;
            EXPECT_EQ(installed, newFiles);
            EXPECT_FALSE(fs::exists(client_ / "DownTemp" / "patch.cab"));
            continue;
        }
        ++failed;
        if (installed == newFiles) {
            ++newKept;  // failed after the commit: installed all the same
            continue;
        }
        EXPECT_EQ(installed, oldFiles);
        EXPECT_TRUE(fs::exists(client_ / "DownTemp" / "patch.cab"));
        ++oldKept;
    }
    std::printf(
        "real program (%s): tried %d of %d failure points (every %dth from %d): %d succeeded, %d "
        "failed (%d ended in the old installation, %d in the new one)\n",
        GetParam().c_str(), tried, total, stride, 1 + method * testsupport::kSweepStride, succeeded,
        failed, oldKept, newKept);
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, EndToEnd, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
