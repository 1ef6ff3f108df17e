/*
 * Tests the front-end layer that dialogs and message boxes go through: the records a scripted
 * front end keeps and writes to a file, its script syntax, its selection from environment
 * variables once the test knobs are on, a console front end that reads choices from standard
 * input, and a dialog whose controls exchange text with member fields. Records are kept in memory
 * and, when asked, in a file that ReadRecordFile reads back to an equal list.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/test_knobs.h"
#include "temp_dir.h"

using namespace platform;

TEST(Records, FileRoundTripKeepsTabsNewlinesAndBackslashes) {
    TempDir dir;
    ScriptedFrontEnd frontEnd;
    frontEnd.RecordToFile(dir / "records");
    frontEnd.MessageBox("Update", "a\tb\nc\\d 中文");
    frontEnd.StatusChanged("");
    frontEnd.WindowMessageSent("WaitForUpdateResultWnd0", 8071, 0xFFFFFFFFu, 0);
    frontEnd.ProcessStarting("C:\\x\\regsvr32.exe", " /s a.dll", "", true);
    const std::vector<UiRecord> read = ReadRecordFile(dir / "records");
    // The file read back equals the in-memory records, so tabs, newlines and backslashes inside
    // fields survive the file format.
    EXPECT_EQ(read, frontEnd.Records());
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].fields[1], "a\tb\nc\\d 中文");
    EXPECT_EQ(read[1].Text(), "status|");
    EXPECT_EQ(frontEnd.Records("start").size(), 1u);
}

TEST(Records, ScriptText) {
    std::vector<ScriptStep> steps;
    // "sleep=1" makes no step of its own: it marks the step after it, so four items give three
    // steps.
    ASSERT_TRUE(ScriptedFrontEnd::ParseScript("confirm,sleep=1,about,close", steps));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].action, DialogAction::Confirm);
    EXPECT_FALSE(steps[0].before);
    EXPECT_EQ(steps[1].action, DialogAction::About);
    EXPECT_TRUE(steps[1].before) << "the pause runs before the about";
    EXPECT_EQ(steps[2].action, DialogAction::Close);
    EXPECT_TRUE(ScriptedFrontEnd::ParseScript("", steps));
    EXPECT_TRUE(steps.empty());
    // An unknown word makes the whole script fail to parse.
    EXPECT_FALSE(ScriptedFrontEnd::ParseScript("confirm,jump", steps));
    EXPECT_FALSE(ScriptedFrontEnd::ParseScript("sleep=x", steps));
}

TEST(Records, EnvironmentSelectsScriptedFrontEndAndRecordFile) {
    TempDir dir;
    SetTestKnobsEnabled(true);
    ::setenv("MG_UI", "script", 1);
    ::setenv("MG_UI_SCRIPT", "about", 1);
    ::setenv("MG_UI_RECORD", (dir / "rec").c_str(), 1);
    EXPECT_TRUE(ConfigureFrontEndFromEnvironment());
    EXPECT_EQ(ActiveFrontEnd().WaitForAction({}), DialogAction::About);
    // The script held one step; once it is used, every wait answers Close.
    EXPECT_EQ(ActiveFrontEnd().WaitForAction({}), DialogAction::Close) << "script used up";
    SetProgramName("Update");
    ShowMessageBox("text");
    EXPECT_EQ(ReadRecordFile(dir / "rec").at(0).Text(), "msgbox|Update|text");
    ::setenv("MG_UI", "gui", 1);
    // An MG_UI value other than "script" makes configuration report failure here.
    EXPECT_FALSE(ConfigureFrontEndFromEnvironment());
    for (const char* name : {"MG_UI", "MG_UI_SCRIPT", "MG_UI_RECORD"}) ::unsetenv(name);
    ConfigureFrontEndFromEnvironment();
    SetTestKnobsEnabled(false);
}

TEST(ConsoleFrontEndTest, EnterConfirmsAndEndOfInputClosesAndAnswersLaterBoxes) {
    // The empty line confirms, "a" chooses about, and the end of input then closes.
    std::istringstream input("\na\n");
    std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
    ConsoleFrontEnd console;
    DialogView view;
    view.confirmVisible = true;
    view.hasAbout = true;
    EXPECT_EQ(console.WaitForAction(view), DialogAction::Confirm);
    EXPECT_EQ(console.WaitForAction(view), DialogAction::About);
    EXPECT_EQ(console.WaitForAction(view), DialogAction::Close) << "end of input";
    console.MessageBox("Update", "shown, not waited for");
    // After the end of input, the message box is shown without waiting, and every later wait still
    // answers Close.
    EXPECT_EQ(console.WaitForAction(view), DialogAction::Close);
    EXPECT_EQ(console.Records("msgbox").size(), 1u);

    std::istringstream quit("q\n\n\n");
    std::cin.rdbuf(quit.rdbuf());
    ConsoleFrontEnd another;
    EXPECT_EQ(another.WaitForAction(view), DialogAction::Close);
    another.MessageBox("Update", "answered at once");
    // "q\n" is two characters, so a position of 2 shows that the later message box read no line.
    EXPECT_EQ(quit.tellg(), 2) << "no more input consumed after q";
    std::cin.rdbuf(saved);
}

namespace {

// A dialog whose status control 1001 is tied to m_status; button 3 counts confirms and pushes the
// new status to the control.
class StatusDialog : public CDialog {
  public:
    StatusDialog() : CDialog(7, "Caption") {
        AddControl(1001, ControlKind::StatusText, "template text, never shown");
        AddControl(3, ControlKind::Button, "Confirm");
    }
    // DDX_Text copies between control 1001 and m_status in the direction given by UpdateData's
    // flag.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 1001, m_status); }
    void OnCommand(int id) override {
        if (id == 3) {
            ++confirms;
            m_status = "confirmed";
            // false copies m_status into the control, which the front end records as a status
            // change.
            UpdateData(false);
        } else {
            // Other ids are left to CDialog's own handling.
            CDialog::OnCommand(id);
        }
    }
    std::string m_status;
    int confirms = 0;
};

}  // namespace

TEST(DialogTest, DataExchangeBothWaysAndStatusChangesRecorded) {
    // Two Confirm steps; once they are used, the script closes the dialog, so DoModal returns
    // IDCANCEL.
    ScriptedFrontEnd frontEnd({{DialogAction::Confirm}, {DialogAction::Confirm}});
    InstallFrontEnd(&frontEnd);
    StatusDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "script used up: closed";
    EXPECT_EQ(dialog.confirms, 2);
    ASSERT_EQ(frontEnd.Records().size(), 2u);
    EXPECT_EQ(frontEnd.Records()[0].Text(), "dialog|Caption");
    // Both confirms set the same text, yet only one status record appears.
    EXPECT_EQ(frontEnd.Records()[1].Text(), "status|confirmed") << "unchanged text is not a change";

    dialog.SetControlText(1001, "typed");
    // true copies the control's text into m_status, the opposite direction from OnCommand's call.
    dialog.UpdateData(true);
    EXPECT_EQ(dialog.m_status, "typed");
    dialog.ShowControl(3, false);
    EXPECT_FALSE(dialog.IsControlVisible(3));
    InstallFrontEnd(nullptr);
}
