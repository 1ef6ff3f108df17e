// The command lines of cabtool's commands. Each command describes its options
// in one table; getopt_long's tables and the command's --help text are both
// made from it, so no option is accepted without being documented.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cabtool {

// Exit statuses shared by every command (list, test and extract add the
// engine's error codes 1 to 11, create uses 1 for any failure).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 64;

struct Option {
    char shortName = 0;               // 0: only the long form
    const char* longName = nullptr;   // nullptr: only the short form
    const char* valueName = nullptr;  // nullptr: a flag, takes no value
    const char* help = "";            // may hold '\n' for more lines
    // Takes the value (empty for a flag); false with error set refuses the
    // command line.
    std::function<bool(const std::string& value, std::string& error)> apply;
    // Options with a value may be given once unless this is set; flags may
    // always be repeated.
    bool repeatable = false;
};

struct CommandInfo {
    const char* name;         // "extract"
    const char* operands;     // "CABINET [MEMBER|GLOB]..."
    const char* summary;      // one line, for "cabtool --help"
    const char* description;  // what the command does, shown by its --help
    const char* exitStatus;   // the closing paragraph of its --help
};

struct ParsedCommandLine {
    bool finished = false;  // help shown or usage error: return status at once
    int status = kExitOk;
    std::vector<std::string> operands;
};

// Parses argv[1..argc) with getopt_long: options and operands may be mixed,
// short flags bundled ("-qv"), values given as "-dDIR", "-d DIR",
// "--directory=DIR" or "--directory DIR"; "--" ends the options and "-" is
// an operand. -h and --help are added to every command.
ParsedCommandLine ParseCommandLine(const CommandInfo& info, const std::vector<Option>& options,
                                   int argc, char** argv);

void PrintCommandHelp(const CommandInfo& info, const std::vector<Option>& options, std::FILE* out);

// One line on standard error naming the command and where to find help;
// returns kExitUsage.
int CommandUsageError(const CommandInfo& info, const std::string& what);

}  // namespace cabtool
