// "cabtool extract": writes the files of a cabinet set below a folder.
#include <unistd.h>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"

namespace cabtool {
namespace {

const CommandInfo kExtractInfo = {
    "extract",
    "CABINET [MEMBER|GLOB]...",
    "write the files (or the members named) to a folder",
    "Writes the files of the cabinet set below a folder (the current one\n"
    "unless -d names another); with MEMBER or GLOB operands only the members\n"
    "they match ('\\' and '/' separate folders alike; a folder takes what is\n"
    "below it). CABINET '-' reads the cabinet from standard input. Following\n"
    "cabinets of a set are looked for in the first cabinet's folder.\n"
    "\n"
    "Names are compared exactly, as the file system does. Each file is\n"
    "written under a temporary name and renamed into place once complete,\n"
    "with its date, time and read-only and executable state; an existing file\n"
    "is replaced, never written through (its hard links keep their\n"
    "contents). A second member that would land on a file this run already\n"
    "wrote is not extracted (exit status 8). A terminal shows the progress on\n"
    "standard error.\n",
    kSessionExitStatus,
};

}  // namespace

int ExtractMain(int argc, char** argv) {
    SessionOptions options;
    options.mode = Mode::Extract;
    options.destination = ".";
    bool quiet = false;
    const std::vector<Option> table = {
        {'d', "directory", "DIR", "write below DIR instead of the current folder",
         [&](const std::string& value, std::string& error) {
             if (value.empty()) error = "-d needs a folder";
             options.destination = value;
             return error.empty();
         }},
        {'p', "stdout", nullptr,
         "write the members' bytes to standard output,\none after the other",
         [&](const std::string&, std::string&) { return options.toStdout = true; }},
        {'n', "no-overwrite", nullptr, "keep existing files; their members are skipped",
         [&](const std::string&, std::string&) { return options.noOverwrite = true; }},
        {'v', "verbose", nullptr, "name each file written (on standard error with -p)",
         [&](const std::string&, std::string&) { return options.verbose = true; }},
        {'q', "quiet", nullptr, "no progress line",
         [&](const std::string&, std::string&) { return quiet = true; }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kExtractInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    if (const int status = TakeCabinetOperand(kExtractInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    options.members = std::move(parsed.operands);
    options.progress = !quiet && ::isatty(STDERR_FILENO) != 0;
    return RunSession(options);
}

}  // namespace cabtool
