// The Update program: the one application object and the entry point.
#include <cstdio>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "app/update_app.h"
#include "platform/test_knobs.h"

CUpdateApp theApp;

int main(int argc, char** argv) {
#ifdef MG_TEST_KNOBS
    platform::SetTestKnobsEnabled(true);  // only the build the tests run (app/CMakeLists.txt)
#endif
    // Leaves out argv[0], so ClassifyArguments sees only the arguments after the program path.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Falls back to a fixed name when argc is 0 and argv[0] is missing.
    const std::string program = argc > 0 ? argv[0] : "Update";
    // Help and Version print to stdout and exit 0 without touching any file; a usage error prints
    // the usage to stderr and exits 64; only Run reaches platform::RunApplication.
    switch (ClassifyArguments(args)) {
        case StartRequest::Help:
            std::fputs(UsageText(program).c_str(), stdout);
            return kExitInstalled;
        case StartRequest::Version:
            std::fputs(VersionText().c_str(), stdout);
            return kExitInstalled;
        case StartRequest::UsageError:
            std::fputs(UsageText(program).c_str(), stderr);
            return kExitUsage;
        case StartRequest::Run:
            break;
    }
    return platform::RunApplication(argc, argv);
}
