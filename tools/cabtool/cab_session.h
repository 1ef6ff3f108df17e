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
    std::string cabinet;      // path of the first cabinet to read
    std::string destination;  // extract: folder to write into
    bool progress = false;    // show a progress line on standard error
    std::FILE* out = stdout;  // list output
    std::FILE* err = stderr;  // error and progress lines
};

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
