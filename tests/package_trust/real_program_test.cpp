// The real Update binary with Update.keys beside it, started by the stand-in
// client (notify mode) or directly (standalone mode).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "trust_fixture.h"

namespace trusttest {
namespace {

class RealProgramTest : public ::testing::Test {
  protected:
    // Builds a fresh tree under a unique temporary root: client/ holds copies of the built Update
    // program and client program, an empty DownTemp/, a key file and Bin/Game.dll. MG_BINARY_DIR
    // must name the build output; if it is unset, the failed ASSERT ends SetUp and the test body
    // still runs, without the copied programs.
    void SetUp() override {
        const char* bin = std::getenv("MG_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        std::string pattern = (fs::temp_directory_path() / "trust-e2e-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in pattern's own buffer with a unique name, creates that
        // directory, and returns the same buffer.
        root_ = mkdtemp(pattern.data());
        client_ = root_ / "client";
        fs::create_directories(client_ / "DownTemp");
        fs::create_directories(root_ / "system");
        fs::create_directories(root_ / "runtime");
        // Owner-only permissions on the directory later passed as XDG_RUNTIME_DIR, the mode the
        // XDG base directory rules expect for a runtime directory.
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::copy_file(fs::path(bin) / "app" / "test-knobs" / "Update", client_ / "Update");
        // The client program is copied under the name Skarnfell.exe; RunNotify starts it by that
        // path.
        fs::copy_file(fs::path(bin) / "tools" / "standin-client" / "standin-client",
                      client_ / "Skarnfell.exe");
        // The key file trusts only key_ (seed 3), so only packages that PutSigned signs pass the
        // signature check.
        WriteFile(client_ / "Update.keys", cabsign::FormatPublicKey(key_->Public()) + "\n");
        // Notify mode installs into client/Bin, as named in RunNotify's argument; the standalone
        // test uses client/Game.dll instead.
        WriteFile(client_ / "Bin" / "Game.dll", "old game");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Writes only the first cabinet, as DownTemp/patch.cab. With damage set, the lowest bit of the
    // second-to-last byte is flipped after signing, so the signature no longer matches.
    void PutSigned(const Package& package, bool damage = false) {
        auto images = BuildPackage(package);
        Sign(images, *key_);
        if (damage) images[0].bytes[images[0].bytes.size() - 2] ^= 1;
        WriteBytes(client_ / "DownTemp" / "patch.cab", images[0].bytes);
    }

    // Exit status and output of a command run with the test environment.
    std::pair<int, std::string> Run(const std::string& command, const std::string& script) {
        // Each value is single-quoted so paths pass through the shell unchanged. MG_UI_RECORD
        // names the file that Messages reads back.
        const std::string env = "XDG_RUNTIME_DIR='" + (root_ / "runtime").string() +
                                "' MG_SYSTEM_DIR='" + (root_ / "system").string() +
                                "' MG_UI=script MG_UI_SCRIPT='" + script + "' MG_UI_RECORD='" +
                                (root_ / "record.txt").string() + "' ";
        // popen runs the line through the shell; 2>&1 folds stderr into the captured output, so
        // the "result" checks see both streams.
        FILE* pipe = ::popen((env + command + " 2>&1").c_str(), "r");
        std::string output;
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        // pclose returns a wait status. A failed popen, or a child that did not exit normally, is
        // reported as -1.
        const int status = pipe == nullptr ? -1 : ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    std::pair<int, std::string> RunNotify() {
        // The caret-separated argument is passed exactly as given. The empty script matches the
        // expectation that notify mode shows no message box.
        return Run("'" + (client_ / "Skarnfell.exe").string() + "' --folder '" + client_.string() +
                       "' --timeout 30 '^12^Game^patch.cab^Bin^'",
                   "");
    }
    std::pair<int, std::string> RunStandalone() {
        // The standalone run gives the script "confirm" to the scripted front end.
        return Run("'" + (client_ / "Update").string() + "' '^-1^Game^patch.cab^'", "confirm");
    }
    // Keeps the second field, the text, of every msgbox record that either run wrote to
    // record.txt.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& r : platform::ReadRecordFile((root_ / "record.txt").string()))
            if (r.kind == "msgbox") texts.push_back(r.fields.at(1));
        return texts;
    }

    fs::path root_, client_;
    // Seed 3 gives a key distinct from the fixture keys made from seeds 1 and 2.
    std::unique_ptr<cabsign::SecretKey> key_ = KeyFromSeed(3);
};

TEST_F(RealProgramTest, NotifyModeInstallsASignedPackageAndRefusesADamagedOne) {
    // The damaged package comes first: the client reports "result -1", no box is shown, Bin is
    // unchanged and the cabinet stays in DownTemp.
    PutSigned({.version = "1.2"}, true);
    auto [status, output] = RunNotify();
    EXPECT_NE(output.find("result -1"), std::string::npos) << output;
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadFile(client_ / "Bin" / "Game.dll"), "old game");
    EXPECT_TRUE(fs::exists(client_ / "DownTemp" / "patch.cab"));

    // The same folder then receives a sound package, which installs, records version 1.2 and has
    // its cabinet removed.
    PutSigned({.version = "1.2"});
    std::tie(status, output) = RunNotify();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("result 0"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(client_ / "Bin" / "Game.dll"), "new game");
    EXPECT_EQ(ReadFile(client_ / "Update.version"), "1.2\n");
    EXPECT_FALSE(fs::exists(client_ / "DownTemp" / "patch.cab"));
}

TEST_F(RealProgramTest, StandaloneModeTellsWhyAPackageIsRefused) {
    // In standalone mode the client folder itself is the installation, so the old Game.dll is
    // placed there.
    WriteFile(client_ / "Game.dll", "old game");
    PutSigned({}, true);
    RunStandalone();
    EXPECT_EQ(Messages(), std::vector<std::string>{kBadSignatureText});
    EXPECT_EQ(ReadFile(client_ / "Game.dll"), "old game");

    // Removing the record file means the next Messages call holds only the second run's boxes.
    fs::remove(root_ / "record.txt");
    // Recorded 3.0 against offered 2.99 is a downgrade, so the run must refuse it and leave both
    // Game.dll and the record unchanged.
    WriteFile(client_ / "Update.version", "3.0\n");
    PutSigned({.version = "2.99"});
    RunStandalone();
    EXPECT_EQ(Messages(), std::vector<std::string>{kLowerVersionText});
    EXPECT_EQ(ReadFile(client_ / "Game.dll"), "old game");
    EXPECT_EQ(ReadFile(client_ / "Update.version"), "3.0\n");
}

}  // namespace
}  // namespace trusttest
