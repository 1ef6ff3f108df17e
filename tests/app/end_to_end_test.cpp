// Runs the real programs: the stand-in client starts Update in a temporary
// client folder and waits for its result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui.h"
#include "tests/platform/temp_dir.h"

namespace {

// Holds one command's result. status is the exit code of a command that ended normally, and -1
// when popen failed or the command ended another way, such as by a signal. output holds standard
// output and standard error mixed in the order they arrived.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and appends " 2>&1", so that a single pipe carries both
// streams. It reads the pipe to end of input before pclose waits for the shell, so a child that
// never closes its output keeps the test waiting.
CommandResult RunCommand(const std::string& command) {
    CommandResult run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // When no pipe opens, the default result comes back: status -1 and empty output. Every test's
    // status check then fails.
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    // pclose returns the shell's wait status. WIFEXITED and WEXITSTATUS turn a normal exit into
    // its code from 0 to 255, and every other ending becomes -1.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each test gets a fresh temporary client folder holding DownTemp, Bin and copies of the two built
// binaries. MG_UI and MG_UI_RECORD are set in this process's environment, so every child run
// inherits the scripted front end and appends to the same record file.
class EndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        client = m_dir / "client";
        // create_directories also makes the client folder itself, which the Bin folder and the
        // copies below need as a parent.
        std::filesystem::create_directories(client + "/DownTemp");
        std::filesystem::create_directories(client + "/Bin");
        // MG_UPDATE_BINARY and MG_CLIENT_BINARY are paths given at build time. The copies sit
        // inside client, so paths the programs form relative to their own folder, such as
        // DownTemp, stay inside the temporary tree.
        std::filesystem::copy_file(MG_UPDATE_BINARY, client + "/Update");
        std::filesystem::copy_file(MG_CLIENT_BINARY, client + "/Skarnfell.exe");
        records = m_dir / "records";
        ::setenv("MG_UI", "script", 1);
        ::setenv("MG_UI_RECORD", records.c_str(), 1);
    }
    // TearDown removes the variables so that later tests in this process start without them.
    // MG_FAIL_FS_OP is not in the list because its only test unsets it right after the run it
    // affects.
    void TearDown() override {
        for (const char* name : {"MG_UI", "MG_UI_SCRIPT", "MG_UI_RECORD", "MG_FAIL_SOCKET_INIT"})
            ::unsetenv(name);
    }
    // Reads the whole record file on every call, so it sees everything that every run of the test
    // has appended so far. It returns the "kind|fields" text of the records of one kind, in file
    // order.
    std::vector<std::string> Records(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& record : platform::ReadRecordFile(records)) {
            if (record.kind == kind) texts.push_back(record.Text());
        }
        return texts;
    }

    TempDir m_dir;
    std::string client;
    std::string records;
};

// Window 7 gets the result. There is no cabinet in DownTemp, so the run fails and the client
// prints "result N". The test checks that N is nonzero, that the exit status is 1, and that
// exactly one message 8071 reached WaitForUpdateResultWnd7 with wParam N and lParam 0.
TEST_F(EndToEnd, ClientReceivesTheResultUpdateSent) {
    // No package in DownTemp: whatever step notices it, the run fails.
    const CommandResult run =
        RunCommand(client + "/Skarnfell.exe --timeout 60 '^7^Game^patch.cab^Bin^'");
    int result = 0;
    // sscanf must fill exactly one value. The whole output is printed on failure, so a crash or a
    // different text shows up in the log.
    ASSERT_EQ(std::sscanf(run.output.c_str(), "result %d", &result), 1) << run.output;
    EXPECT_NE(result, 0);
    EXPECT_EQ(run.status, 1) << "exit status 0 only for result 0";
    // The record writes wParam as an unsigned 32-bit decimal, so the same cast is applied here. A
    // result of -1 would appear as 4294967295.
    EXPECT_EQ(Records("sendmsg"),
              std::vector<std::string>{"sendmsg|WaitForUpdateResultWnd7|8071|" +
                                       std::to_string(static_cast<uint32_t>(result)) + "|0"});
    // Update writes the fsops record only just before it ends, so exactly one record shows it
    // reached its end and did not die on the way.
    EXPECT_EQ(Records("fsops").size(), 1u) << "Update ran to its end";
}

// With socket start-up failing, Update shows only the socket message box and sends no message. The
// client then exits with status 2 and says that no result came.
TEST_F(EndToEnd, SocketStartUpFailureReportsNothingToTheClient) {
    ::setenv("MG_FAIL_SOCKET_INIT", "1", 1);
    const CommandResult run =
        RunCommand(client + "/Skarnfell.exe --timeout 60 '^7^Game^patch.cab^Bin^'");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("Update ended without sending one"), std::string::npos) << run.output;
    EXPECT_EQ(Records("msgbox"),
              std::vector<std::string>{"msgbox|Update|Windows 通信端口初始化失败。"});
    EXPECT_TRUE(Records("sendmsg").empty());
}

TEST_F(EndToEnd, NotifyWithoutClientWindowEndsQuietly) {
    // Window 9 has no receiving client window, and /dev/null as standard input keeps the console
    // from waiting. Update still exits with 1, sends nothing, never changes the status line and
    // writes its fsops count.
    const CommandResult run = RunCommand(client + "/Update '^9^Game^patch.cab^Bin^' </dev/null");
    EXPECT_EQ(run.status, 1) << "nothing was installed";
    EXPECT_TRUE(Records("sendmsg").empty());
    EXPECT_TRUE(Records("status").empty());
    EXPECT_EQ(Records("fsops").size(), 1u);
}

// The first run uses a file that is not a cabinet and keeps its message boxes and its fsops count.
// The second run repeats it with MG_FAIL_FS_OP=1, and different message boxes prove that the
// failure injection reached the child process.
TEST_F(EndToEnd, FaultInjectionReachesTheRealBinary) {
    TempDir::Write(client + "/DownTemp/patch.cab", "not a cabinet");
    const std::string command = client + "/Update '^9^Game^patch.cab^Bin^' </dev/null";
    ASSERT_EQ(RunCommand(command).status, 1);
    const auto normalBoxes = Records("msgbox");
    const auto counts = Records("fsops");
    ASSERT_EQ(counts.size(), 1u);
    // A nonzero count shows that the normal run performed file-system operations, so failing the
    // first one must change its path.
    EXPECT_NE(counts[0], "fsops|0") << "the run used the file system";

    // The record file is removed so that the second run's records are read alone.
    std::filesystem::remove(records);
    ::setenv("MG_FAIL_FS_OP", "1", 1);
    const CommandResult injected = RunCommand(command);
    ::unsetenv("MG_FAIL_FS_OP");
    ASSERT_EQ(injected.status, 1);
    EXPECT_EQ(Records("fsops").size(), 1u);
    EXPECT_NE(Records("msgbox"), normalBoxes) << "the first file-system operation failed";
}

// Reading the holder's "holding" line before starting Update orders the two processes. Update
// starts only once the holder has said it holds the mutex. In standalone mode (window -1) the
// scripted confirm is refused with one message box, and the status line keeps its text from before
// any run. The final pclose waits for the holder to exit.
TEST_F(EndToEnd, StandaloneConfirmRefusedWhileAnotherProcessHoldsTheMutex) {
    FILE* holder = ::popen((client + "/Skarnfell.exe --hold 2").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    EXPECT_STREQ(line, "holding\n");
    ::setenv("MG_UI_SCRIPT", "confirm", 1);
    const CommandResult run = RunCommand(client + "/Update '^-1^Game^patch.cab^'");
    EXPECT_EQ(run.status, 1) << "nothing was installed";
    EXPECT_EQ(Records("msgbox"),
              std::vector<std::string>{"msgbox|Update|请先关闭大厅才能进行自动安装！"});
    EXPECT_EQ(Records("status"),
              std::vector<std::string>{"status|安装程序需要更新大厅，请您先关闭Lumo对战平台"})
        << "no run started";
    ::pclose(holder);
}

}  // namespace
