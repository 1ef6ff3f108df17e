// cabtool: lists, tests, extracts and creates cabinet files. This file only
// finds the command; each command parses its own options.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/crt.h"
#include "tools/cabtool/command_line.h"
#include "tools/cabtool/commands.h"

#ifdef MG_TEST_KNOBS
#include "platform/fault.h"
#include "platform/test_knobs.h"
#endif

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: cabtool COMMAND [OPTION]... [ARGUMENT]...\n"
        "       cabtool COMMAND --help | cabtool --help | cabtool --version\n"
        "\nCommands:\n",
        out);
    for (const auto& command : cabtool::Commands())
        std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
    std::fputs(
        "\n'cabtool COMMAND --help' describes a command's options and exit status.\n"
        "Following cabinets of a set are looked for in the first cabinet's folder.\n"
        "extract and create flush what they write to the disk before they report\n"
        "success, so a power cut never leaves a half-written file under its name;\n"
        "--no-sync skips that.\n",
        out);
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "cabtool: %s (try 'cabtool --help')\n", what.c_str());
    return cabtool::kExitUsage;
}

const cabtool::Command* FindCommand(const char* name) {
    for (const auto& command : cabtool::Commands())
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// The test build's crash point "at the end": the run's status is told on
// standard error first, since the process then ends as a kill would.
int Finished(int status) {
#ifdef MG_TEST_KNOBS
    if (platform::CrashAtExitArmed()) {
        std::fflush(nullptr);
        std::fprintf(stderr, "cabtool: finished with status %d\n", status);
        platform::CrashNow();
    }
#endif
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef MG_TEST_KNOBS
    // Only the build the tests run (CMakeLists.txt), never the installed one.
    platform::SetTestKnobsEnabled(true);
    platform::ArmFsFaultFromEnvironment();
#endif
    platform::EnsureStandardDescriptors();
    if (argc < 2) return UsageError("no command given");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        PrintUsage(stdout);
        return cabtool::kExitOk;
    }
    if (first == "--version") {
        std::printf("cabtool %s\n", CABTOOL_VERSION);
        return cabtool::kExitOk;
    }
    if (first == "help") {
        // "cabtool help extract" is "cabtool extract --help".
        if (argc < 3) {
            PrintUsage(stdout);
            return cabtool::kExitOk;
        }
        const cabtool::Command* command = FindCommand(argv[2]);
        if (command == nullptr) return UsageError("unknown command '" + std::string(argv[2]) + "'");
        char help[] = "--help";
        char* helpArgv[] = {argv[2], help, nullptr};
        return command->run(2, helpArgv);
    }
    const cabtool::Command* command = FindCommand(argv[1]);
    if (command == nullptr) {
        if (first.size() > 1 && first[0] == '-')
            return UsageError("unknown option '" + first + "'");
        return UsageError("unknown command '" + first + "'");
    }
    return Finished(command->run(argc - 1, argv + 1));
}
