// Update as a program: its own options and usage errors, its exit status,
// that the installed build ignores the test knobs, and the progress it
// reports while it works. Runs the real binaries in a temporary client folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cabbuild/cabinet_writer.h"
#include "platform/ui.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Every file and folder below dir with its content, to see that nothing
// changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Keys are paths relative to dir, values the file bytes; comparing two snapshots shows any
    // file added, removed or changed below dir.
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(item.path(), dir).string();
        // Folders map to the marker "(folder)" rather than being skipped, so an empty folder that
        // appears or disappears also changes the snapshot.
        entries[rel] = item.is_regular_file() ? ReadFile(item.path()) : "(folder)";
    }
    return entries;
}

// The status is the exit code, or -1 when the shell did not exit normally (see Execute); out and
// err hold the captured standard output and error.
struct RunOutcome {
    int status = -1;
    std::string out, err;
};

// Which build of Update the client folder gets.
enum class Build { TestKnobs, Installed };

class UpdateProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // MG_BINARY_DIR must name the build tree; the assertion ends SetUp before any folder is
        // created.
        const char* bin = std::getenv("MG_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        binary_ = bin;
        // mkdtemp replaces the XXXXXX in place, so pattern holds the name of the created folder
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "update-program-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        record_ = root_ / "record.txt";
        client_ = root_ / "client";
        fs::create_directories(client_ / "DownTemp");
        fs::create_directories(root_ / "runtime");
        // Setting owner_all replaces the mode, leaving the folder 0700, the owner-only mode the
        // XDG rules require of XDG_RUNTIME_DIR.
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::create_directories(root_ / "system");
        // A shell script with no commands exits 0, so every registration the program starts
        // succeeds without doing anything.
        WriteFile(root_ / "system" / "regsvr32.exe", "#!/bin/sh\n");
        fs::permissions(root_ / "system" / "regsvr32.exe", fs::perms::owner_all);
        fs::copy_file(binary_ / "tools" / "standin-client" / "standin-client",
                      client_ / "Skarnfell.exe");
        // Every test starts on the test-knobs build; UseBuild can switch it later.
        UseBuild(Build::TestKnobs);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void UseBuild(Build build) {
        const fs::path source = build == Build::TestKnobs
                                    ? binary_ / "app" / "test-knobs" / "Update"
                                    : binary_ / "app" / "Update";
        // overwrite_existing lets a test replace Update in the middle of the test, as
        // InstalledBuildIgnoresTheTestKnobs does.
        fs::copy_file(source, client_ / "Update", fs::copy_options::overwrite_existing);
    }

    // A package of `count` files of `size` bytes each, all listed in its
    // manifest; `missing` leaves the last one out of the package.
    void WritePackage(int count, size_t size, bool missing = false) {
        // The manifest uses CRLF line ends, and UpdateFileNum counts every listed file, including
        // one that missing leaves out of the package.
        std::string manifest = "[VerInfo]\r\nUpdateFileNum=" + std::to_string(count) + "\r\n";
        cabbuild::CabinetWriter writer;
        std::string error;
        ASSERT_TRUE(writer.StartFolder("mszip", &error)) << error;
        for (int i = 1; i <= count; ++i) {
            const std::string name = "file" + std::to_string(i) + ".dat";
            manifest +=
                "[File" + std::to_string(i) + "]\r\nFileName=" + name + "\r\nFilePath=\\\r\n";
            // The skipped file still got its manifest section above, so the package lists count
            // files but holds count - 1.
            if (missing && i == count) continue;
            std::vector<uint8_t> bytes(size);
            // The bytes depend on position and file index and wrap to eight bits; for file 1, k =
            // 8 gives (248 + 1) >> 3 = 31.
            for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>((k * 31 + i) >> 3);
            writer.AddFile("pkg\\" + name, std::move(bytes));
        }
        // The manifest goes in last as pkg\patch.update, beside the data files under pkg\.
        writer.AddFile("pkg\\patch.update", std::vector<uint8_t>(manifest.begin(), manifest.end()));
        std::vector<cabbuild::CabinetImage> images;
        ASSERT_TRUE(writer.Build(&images, &error)) << error;
        // Only images[0] is written as patch.cab, so the writer's default options must yield
        // exactly one cabinet.
        ASSERT_EQ(images.size(), 1u);
        WriteFile(client_ / "DownTemp" / "patch.cab",
                  std::string(images[0].bytes.begin(), images[0].bytes.end()));
    }

    // Runs a shell command line with the test environment (the test knobs
    // included: the installed build must ignore them).
    RunOutcome Execute(const std::string& command, const std::string& extraEnv = "") {
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        // The test knobs go with every run: a scripted UI that answers confirm and records what it
        // shows to record_; extraEnv can add more.
        const std::string env = "XDG_RUNTIME_DIR='" + (root_ / "runtime").string() +
                                "' MG_SYSTEM_DIR='" + (root_ / "system").string() +
                                "' MG_UI=script MG_UI_SCRIPT=confirm MG_UI_RECORD='" +
                                record_.string() + "' " + extraEnv + " ";
        // The command line goes through sh, with standard input from /dev/null and both output
        // streams captured to files in the root.
        const int status = std::system(
            (env + command + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'")
                .c_str());
        // A run ended by a signal gives -1, so a crash can never pass for exit status 0 or 1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }

    RunOutcome Update(const std::string& args, const std::string& extraEnv = "") {
        return Execute("'" + (client_ / "Update").string() + "' " + args, extraEnv);
    }

    RunOutcome Notify(const std::string& extraEnv = "") {
        return Execute(
            "'" + (client_ / "Skarnfell.exe").string() + "' --timeout 60 '^4^Game^patch.cab^Bin^'",
            extraEnv);
    }

    // The whole record file is read on each call, and the records of one kind are kept in file
    // order.
    std::vector<platform::UiRecord> Records(const std::string& kind) const {
        std::vector<platform::UiRecord> found;
        for (const auto& r : platform::ReadRecordFile(record_.string()))
            if (r.kind == kind) found.push_back(r);
        return found;
    }

    fs::path binary_, root_, client_;
    fs::path record_;
};

// Each case must leave the client folder as it was and must not create the record file, which
// shows the program stopped before its UI started.
TEST_F(UpdateProgram, OptionsAndUsageErrorsTouchNothing) {
    WritePackage(2, 100);
    WriteFile(client_ / "Bin" / "file1.dat", "installed");
    const auto before = Snapshot(client_);
    struct Case {
        std::string args;
        int status;
        std::string out, err;  // texts the output must contain ("" = empty)
    };
    // Usage errors exit with 64 and print usage to standard error; the quoted cases are argument
    // strings with too few or empty fields.
    const std::vector<Case> cases = {
        {"--help", 0, "usage: ", ""},      {"-h", 0, "usage: ", ""},
        {"--version", 0, "Update 1.", ""}, {"", 64, "", "usage: "},
        {"install", 64, "", "usage: "},    {"--frobnicate", 64, "", "usage: "},
        {"'^12^'", 64, "", "usage: "},     {"'^-1^Game^'", 64, "", "usage: "},
        {"'^^^^'", 64, "", "usage: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Update " + c.args);
        const RunOutcome run = Update(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.out.empty())
            EXPECT_EQ(run.out, "");
        else
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (c.err.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(client_), before);
        EXPECT_FALSE(fs::exists(record_)) << "the program did not start at all";
    }
}

TEST_F(UpdateProgram, ExitStatusIsTheResult) {
    struct Case {
        const char* what;
        bool missing;
        const char* args;
        int status;
    };
    const Case cases[] = {
        {"standalone, installed", false, "'^-1^Game^patch.cab^'", 0},
        {"notify without a client window, installed", false, "'^9^Game^patch.cab^Bin^'", 0},
        {"a listed file is missing from the package", true, "'^9^Game^patch.cab^Bin^'", 1},
        {"no package at all", false, "'^9^Game^nothing.cab^Bin^'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The package is written anew before each case, with or without its last file.
        WritePackage(3, 1000, c.missing);
        const RunOutcome run = Update(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
    }
}

// MG_FAIL_FS_OP=1 makes the very first file operation fail in the test build,
// so the update fails there; the installed build must not even notice it, nor
// the scripted user or the record file.
TEST_F(UpdateProgram, InstalledBuildIgnoresTheTestKnobs) {
    WritePackage(3, 1000);
    // In the test build the first file operation fails, so the run reports failure, writes the
    // record file and installs nothing.
    const RunOutcome knobs = Notify("MG_FAIL_FS_OP=1");
    EXPECT_EQ(knobs.status, 1) << knobs.out << knobs.err;
    EXPECT_TRUE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(client_ / "Bin" / "file1.dat"));

    fs::remove(record_);
    // The same environment, knobs included, now goes to the installed build, which must install
    // and must not touch the record file.
    UseBuild(Build::Installed);
    const RunOutcome installed = Notify("MG_FAIL_FS_OP=1");
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("result 0"), std::string::npos) << installed.out;
    // file3.dat arriving with all 1000 bytes shows the whole package was installed.
    EXPECT_EQ(ReadFile(client_ / "Bin" / "file3.dat").size(), 1000u);
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(UpdateProgram, ProgressRisesToOneHundredPercent) {
    // Twelve files of 200000 bytes each make the run long enough to report progress more than
    // once.
    WritePackage(12, 200000);
    const RunOutcome run = Notify();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto progress = Records("progress");
    ASSERT_GE(progress.size(), 2u) << "a first report and the last one at least";
    // Starting at -1 lets a first report of 0 pass while every later percentage must rise
    // strictly.
    int last = -1;
    for (const auto& record : progress) {
        const int percent = std::stoi(record.fields.at(0));
        EXPECT_GT(percent, last) << record.Text();
        last = percent;
    }
    EXPECT_EQ(last, 100);
    // The second field of the last report carries the file count, which must reach "12/12".
    EXPECT_NE(progress.back().fields.at(1).find("12/12"), std::string::npos)
        << progress.back().Text();
}

}  // namespace
