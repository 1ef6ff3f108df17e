/*
 * Runs CUpdateApp::InitInstance on chosen command lines, with the main dialog replaced by a
 * counter. The tests check the process-wide values it sets (result window id, blocking app,
 * cabinet path and install dir), what it shows when socket start-up fails, and how it refuses
 * fields that leave the client folder. Each test first installs an empty script through the
 * AppTest fixture's UseScript and sets the command line with platform::SetCommandLine. Records are
 * then read through FrontEnd() or RecordTexts().
 */
#include <thread>

#include "app_fixture.h"

namespace {

// Runs InitInstance with a command line; records the values the dialog
// would see instead of running it.
class ProbeApp : public CUpdateApp {
  public:
    // Counts the calls to RunMainDialog. A count of 1 means InitInstance got as far as the dialog,
    // and 0 means it stopped before it.
    int dialogs = 0;

  protected:
    // Only counts the call, so no test waits in a modal loop.
    void RunMainDialog() override { ++dialogs; }
};

// One command line and the values expected after InitInstance. cabinet and installDir are compared
// after moduleDir is put in front of them.
struct StartCase {
    const char* arguments;
    int window;
    const char* blockingApp;
    const char* cabinet;  // below the module folder
    const char* installDir;
};

// Names each generated case by its arguments, or "(no arguments)" for the empty line, so a failure
// reports a readable command line.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << (*c.arguments != 0 ? c.arguments : "(no arguments)");
}

class StartUp : public AppTest, public testing::WithParamInterface<StartCase> {};

// A line that parses gives exactly one dialog and no records, since parsing alone shows nothing to
// the user.
TEST_P(StartUp, SetsProcessValues) {
    const StartCase& c = GetParam();
    UseScript({});
    platform::SetCommandLine(moduleDir + "Update " + c.arguments);
    ProbeApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.dialogs, 1);
    EXPECT_EQ(g_nResultWndId, c.window);
    EXPECT_EQ(g_strBlockingApp, c.blockingApp);
    EXPECT_EQ(g_strCabinetPath, moduleDir + c.cabinet);
    EXPECT_EQ(g_strInstallDir, moduleDir + c.installDir);
    EXPECT_TRUE(FrontEnd().Records().empty());
}

// Some rows worked through: "^12^Game^sub\\patch.cab^Bin\\Sub^" gives window 12,
// DownTemp/sub/patch.cab and Bin/Sub/, with each backslash becoming '/'. The window "abc" becomes
// 0. With window -1 the install dir stays empty, even for "Bin" or "..", and the blocking app
// "..\\x" is kept as it is. An empty line gives DownTemp/ and "/".
INSTANTIATE_TEST_SUITE_P(
    Table, StartUp,
    testing::Values(StartCase{"^-1^Game^patch.cab^", -1, "Game", "DownTemp/patch.cab", ""},
                    StartCase{"^-1^Game^patch.cab^Bin^", -1, "Game", "DownTemp/patch.cab", ""},
                    StartCase{"^12^Game^patch.cab^Bin^", 12, "Game", "DownTemp/patch.cab", "Bin/"},
                    StartCase{"^abc^Game^patch.cab^Bin^", 0, "Game", "DownTemp/patch.cab", "Bin/"},
                    StartCase{"^12^Game^sub\\patch.cab^Bin\\Sub^", 12, "Game",
                              "DownTemp/sub/patch.cab", "Bin/Sub/"},
                    StartCase{"", 0, "", "DownTemp/", "/"},
                    StartCase{"^-1^..\\x^patch.cab^..^", -1, "..\\x", "DownTemp/patch.cab", ""}));

// The carets inside the program path /opt/A^7^B/Update are not read as fields. The values come
// from the arguments after it, so the window is 12, not 7.
TEST_F(AppTest, CaretsInTheProgramPathAreNotFields) {
    UseScript({});
    platform::SetCommandLine("/opt/A^7^B/Update ^12^Game^patch.cab^Bin^");
    ProbeApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(g_nResultWndId, 12);
    EXPECT_EQ(g_strBlockingApp, "Game");
    EXPECT_EQ(g_strCabinetPath, moduleDir + "DownTemp/patch.cab");
}

// When socket start-up fails, InitInstance shows one message box captioned Update and never
// reaches the dialog.
TEST_F(AppTest, SocketStartUpFailureShowsString103AndRunsNothing) {
    UseScript({});
    platform::SetCommandLine("Update ^12^Game^patch.cab^Bin^");
    platform::SetSocketInitFails(true);
    ProbeApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.dialogs, 0);
    EXPECT_EQ(RecordTexts(),
              std::vector<std::string>{"msgbox|Update|Windows 通信端口初始化失败。"});
}

// Each case puts ".." or an absolute path into the cabinet or install field. With window 12 a
// client window exists first, and a thread waits up to 5000 ms for the failure, which arrives as
// wParam 0xFFFFFFFF, that is -1 as unsigned. In standalone mode (-1) no message is sent. In every
// case there is one message box and no dialog.
TEST_F(AppTest, FieldsLeavingTheClientFolderAreRefusedAndReportedAsFailure) {
    const std::pair<const char*, bool> cases[] = {{"^12^Game^..\\..\\patch.cab^Bin^", true},
                                                  {"^12^Game^patch.cab^..\\Other^", true},
                                                  {"^12^Game^/etc/patch.cab^Bin^", true},
                                                  {"^-1^Game^..\\patch.cab^", false}};
    for (const auto& [arguments, notify] : cases) {
        UseScript({});
        // The window is created before InitInstance runs, so it already exists when the result is
        // sent.
        platform::MessageWindow client;
        ASSERT_TRUE(client.Create("WaitForUpdateResultWnd12"));
        std::optional<platform::WindowMessage> received;
        std::thread receiver([&, notify = notify] {
            if (notify) received = client.Receive(5000);
        });
        platform::SetCommandLine(std::string("Update ") + arguments);
        ProbeApp app;
        app.InitInstance();
        // Joining before the checks ensures the receiver thread has finished writing received
        // before it is read.
        receiver.join();
        EXPECT_EQ(app.dialogs, 0) << arguments;
        ASSERT_EQ(FrontEnd().Records("msgbox").size(), 1u) << arguments;
        if (notify) {
            ASSERT_TRUE(received.has_value()) << arguments;
            EXPECT_EQ(received->wParam, 0xFFFFFFFFu);
        } else {
            EXPECT_TRUE(FrontEnd().Records("sendmsg").empty());
        }
    }
}

}  // namespace
