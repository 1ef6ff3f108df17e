// The test knobs read as unset until a program turns them on: the installed
// Update must not fail on purpose or hand its user to a script because of
// its environment.
#include "platform/test_knobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/ipc.h"
#include "platform/ui.h"
#include "tests/platform/temp_dir.h"

using namespace platform;

TEST(TestKnobs, EveryKnobWorksOnlyOnceTurnedOn) {
    TempDir dir;
    ::setenv("MG_FAIL_FS_OP", "1", 1);
    ::setenv("MG_FAIL_SOCKET_INIT", "1", 1);
    ::setenv("MG_UI", "script", 1);
    ::setenv("MG_UI_SCRIPT", "about", 1);
    ::setenv("MG_UI_RECORD", (dir / "rec").c_str(), 1);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "knobs on" : "knobs off");
        SetTestKnobsEnabled(enabled);
        EXPECT_EQ(TestKnob("MG_UI") != nullptr, enabled);

        ArmFsFaultFromEnvironment();
        const std::string folder = dir / (enabled ? "on" : "off");
        EXPECT_EQ(_mkdir(folder.c_str()) == 0, !enabled) << "MG_FAIL_FS_OP";
        FailFsOpAt(0);

        EXPECT_EQ(SocketInit(), !enabled) << "MG_FAIL_SOCKET_INIT";

        EXPECT_TRUE(ConfigureFrontEndFromEnvironment());
        const bool scripted = dynamic_cast<ScriptedFrontEnd*>(&ActiveFrontEnd()) != nullptr;
        EXPECT_EQ(scripted, enabled) << "MG_UI";
        ActiveFrontEnd().Record({"probe", {}});
        EXPECT_EQ(std::filesystem::exists(dir / "rec"), enabled) << "MG_UI_RECORD";
    }
    for (const char* name :
         {"MG_FAIL_FS_OP", "MG_FAIL_SOCKET_INIT", "MG_UI", "MG_UI_SCRIPT", "MG_UI_RECORD"})
        ::unsetenv(name);
    SetTestKnobsEnabled(false);
    ConfigureFrontEndFromEnvironment();
}
