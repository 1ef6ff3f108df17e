// One run of "cabtool list|test|extract" over a cabinet and the rest of its
// set (the next cabinets are looked for in the first cabinet's folder).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fdi/fdi.h"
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
    bool sync = true;                  // extract: files and folders flushed before success
    bool verbose = false;              // test/extract: one line per file
    bool namesOnly = false;            // list: names only, each followed by nameEnd
    char nameEnd = '\n';
    bool progress = false;    // show a progress line on standard error
    unsigned jobs = 1;        // test/extract: threads decoding folders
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

// test and extract (but not to standard output): the folders are decoded
// on options.jobs threads (folder_session.cpp).
int RunFolderSession(const SessionOptions& options);

// Sees what a walk over the set's file lists meets; the walk decodes
// nothing. CabinetStart and Entry return false to stop the walk.
class ListObserver {
  public:
    virtual ~ListObserver() = default;
    virtual bool CabinetStart(const std::string& name, uint16_t setID, uint16_t iCabinet) = 0;
    virtual bool Entry(const FDINOTIFICATION& entry, bool partial) = 0;
    // Every entry of the cabinet has been met.
    virtual void CabinetEnd() = 0;
    // The walk fails with this (instead of printing it).
    virtual void Failed(int code, const std::string& cabinet, const std::string& text) = 0;
};

// Walks the lists of the set as a session of options.mode would; returns 0
// or the status of the failure given to observer.Failed.
int WalkFileLists(const SessionOptions& options, ListObserver& observer);

// "FDIERROR_CORRUPT_CABINET" etc.; "FDIERROR_UNKNOWN" outside 0 to 11.
const char* FdiErrorName(int code);

}  // namespace cabtool
