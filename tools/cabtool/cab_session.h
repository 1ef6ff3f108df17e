// One run of "cabtool list|test|extract" over a cabinet and the rest of its
// set (the next cabinets are looked for in the first cabinet's folder).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cabtool/command_line.h"

namespace cabtool {

enum class Mode { List, Test, Extract };

struct SessionOptions {
    Mode mode = Mode::List;
    std::string cabinet;               // path of the first cabinet to read ("-": standard input)
    std::string destination;           // extract: folder to write into
    std::vector<std::string> members;  // test/extract: patterns; none: every member
    bool toStdout = false;             // extract: members' bytes to standard output
    bool noOverwrite = false;          // extract: existing files stay
    bool verbose = false;              // test/extract: one line per file
    bool namesOnly = false;            // list: names only, each followed by nameEnd
    char nameEnd = '\n';
    bool progress = false;    // show a progress line on standard error
    std::FILE* out = stdout;  // list output
    std::FILE* err = stderr;  // error and progress lines
};

// A member named on the command line is not in the cabinet set.
inline constexpr int kExitMemberNotFound = 12;

// The closing paragraph of list's, test's and extract's --help.
extern const char kSessionExitStatus[];

// Takes the first operand as the cabinet (the rest stays in operands);
// kExitOk, or the usage error's status.
int TakeCabinetOperand(const CommandInfo& info, std::vector<std::string>& operands,
                       SessionOptions& options);

// Runs the session; returns the exit status (0, or the FDIERROR code).
int RunSession(const SessionOptions& options);

// "FDIERROR_CORRUPT_CABINET" etc.; "FDIERROR_UNKNOWN" outside 0 to 11.
const char* FdiErrorName(int code);

}  // namespace cabtool
