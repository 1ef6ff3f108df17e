/*
 * Decides from the raw arguments whether the program prints help, prints its version, reports a
 * usage error or starts a run, and builds the texts it prints. The arguments are joined with
 * spaces into one line, and the caret parser reads that line. A run needs at least three caret
 * fields.
 */
#include "app/program_options.h"

#include "app/command_line.h"

#ifndef UPDATE_VERSION
// With no UPDATE_VERSION from the build, --version prints "Update unknown".
#define UPDATE_VERSION "unknown"
#endif

StartRequest ClassifyArguments(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args) {
        // Options count only before the caret fields: a field may be any text.
        if (joined.find('^') == std::string::npos) {
            if (arg == "--help" || arg == "-h") return StartRequest::Help;
            if (arg == "--version") return StartRequest::Version;
        }
        // Each argument gets a leading space, so {"^-1^Lobby^pkg.cab^"} becomes "
        // ^-1^Lobby^pkg.cab^"; the text before the first caret is ignored.
        joined += ' ' + arg;
    }
    return ParseCaretFields(joined).count >= 3 ? StartRequest::Run : StartRequest::UsageError;
}

// The same text goes to stdout for --help and to stderr for a usage error.
std::string UsageText(const std::string& program) {
    return "usage: " + program +
           " ^WINDOW^PROGRAM^CABINET^FOLDER^\n"
           "       " +
           program +
           " --help | --version\n"
           "Installs the update package DownTemp/CABINET, found beside this program, and\n"
           "reports the result.\n"
           "  WINDOW   number of the client window that waits for the result message\n"
           "           (window WaitForUpdateResultWnd<WINDOW>, message 8071, wParam = result),\n"
           "           or -1 when no client waits: the user confirms, the package is\n"
           "           installed into this program's folder and the client is started again\n"
           "  PROGRAM  name of the program the user must close when a file is in use\n"
           "  CABINET  the package file, relative to DownTemp/\n"
           "  FOLDER   installation folder relative to this program's folder (not with -1)\n"
           "Exit status: 0 installed, 1 not installed, 64 usage error.\n";
}

std::string VersionText() {
    return std::string("Update ") + UPDATE_VERSION + "\n";
}
