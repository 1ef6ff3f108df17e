// "cabtool extract": writes the files of a cabinet set below a folder.
#include <unistd.h>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"

namespace cabtool {
namespace {

const CommandInfo kExtractInfo = {
    "extract",
    "CABINET",
    "write the files to a folder",
    "Writes the files of the cabinet set below a folder (the current one\n"
    "unless -d names another). Following cabinets of a set are looked for in\n"
    "the first cabinet's folder. A terminal shows the progress on standard\n"
    "error.\n",
    kSessionExitStatus,
};

}  // namespace

int ExtractMain(int argc, char** argv) {
    SessionOptions options;
    options.mode = Mode::Extract;
    options.destination = ".";
    const std::vector<Option> table = {
        {'d', "directory", "DIR", "write below DIR instead of the current folder",
         [&](const std::string& value, std::string& error) {
             if (value.empty()) error = "-d needs a folder";
             options.destination = value;
             return error.empty();
         }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kExtractInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    if (const int status = TakeCabinetOperand(kExtractInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    if (!parsed.operands.empty())
        return CommandUsageError(kExtractInfo, "more than one cabinet given");
    options.progress = ::isatty(STDERR_FILENO) != 0;
    return RunSession(options);
}

}  // namespace cabtool
