// Environment variables that only tests may use: fault injection (a chosen
// file-system operation fails, socket start-up fails) and the scripted front
// end with its record file. A shipped program must not let its environment
// make it fail on purpose or put a script in the user's place, so every such
// variable reads as unset until the program turns the knobs on. Only the test
// build of Update does (app/CMakeLists.txt); the installed program never.
//
// Settings that a Linux installation needs in place of a Windows one
// (MG_SYSTEM_DIR for the system folder, XDG_RUNTIME_DIR) are not test knobs.
#pragma once

namespace platform {

void SetTestKnobsEnabled(bool enabled);
bool TestKnobsEnabled();

// The value of a test-only environment variable, or nullptr when it is unset
// or the knobs are off.
const char* TestKnob(const char* name);

}  // namespace platform
