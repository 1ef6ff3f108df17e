// "cabtool test": decodes every file of a cabinet set and writes nothing.
#include "platform/standard_streams.h"
#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/jobs_option.h"

namespace cabtool {
namespace {

// Name, operand synopsis, summary and help text of the command, which ParseCommandLine uses for
// its usage and help output.
const CommandInfo kTestInfo = {
    "test",
    "CABINET [MEMBER|GLOB]...",
    "decode every file (or the members named) and write nothing",
    "Decodes the files of the cabinet set (or the members that MEMBER and\n"
    "GLOB operands match, as extract does) and checks their data, writing\n"
    "nothing. CABINET '-' reads the cabinet from standard input. Following\n"
    "cabinets of a set are looked for in the first cabinet's folder. A\n"
    "terminal shows the progress on standard error.\n",
    kSessionExitStatus,
};

}  // namespace

int TestMain(int argc, char** argv) {
    SessionOptions options;
    // The default goes in before parsing, so a jobs option given on the command line replaces it.
    options.jobs = DefaultJobs();
    options.mode = Mode::Test;
    bool quiet = false;
    // Each handler sets its flag by reference, and the assignment's true is the handler's result.
    const std::vector<Option> table = {
        {'v', "verbose", nullptr, "name each file checked",
         [&](const std::string&, std::string&) { return options.verbose = true; }},
        JobsOption(options.jobs,
                   "decode N folders at a time (default: the number\n"
                   "of cores); what is reported is the same for every N"),
        {'q', "quiet", nullptr, "no progress line",
         [&](const std::string&, std::string&) { return quiet = true; }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kTestInfo, table, argc, argv);
    // Parsing already ended the command here, for example after help or a usage error, and chose
    // its status.
    if (parsed.finished) return parsed.status;
    // Any status other than kExitOk from taking the cabinet operand ends the command with that
    // status.
    if (const int status = TakeCabinetOperand(kTestInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    // Whatever operands remain become the member names and globs, matched as extract matches them.
    options.members = std::move(parsed.operands);
    // The progress line appears only when standard error is a terminal, so it never lands in a
    // redirected log.
    options.progress = !quiet && platform::IsTerminal(platform::kStandardError);
    // The session's status is the command's exit status.
    return RunSession(options);
}

}  // namespace cabtool
