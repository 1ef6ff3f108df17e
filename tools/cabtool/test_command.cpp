// "cabtool test": decodes every file of a cabinet set and writes nothing.
#include <unistd.h>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"

namespace cabtool {
namespace {

const CommandInfo kTestInfo = {
    "test",
    "CABINET",
    "decode every file and write nothing",
    "Decodes every file of the cabinet set and checks its data, writing\n"
    "nothing. Following cabinets of a set are looked for in the first\n"
    "cabinet's folder. A terminal shows the progress on standard error.\n",
    kSessionExitStatus,
};

}  // namespace

int TestMain(int argc, char** argv) {
    SessionOptions options;
    options.mode = Mode::Test;
    const std::vector<Option> table = {};
    ParsedCommandLine parsed = ParseCommandLine(kTestInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    if (const int status = TakeCabinetOperand(kTestInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    if (!parsed.operands.empty())
        return CommandUsageError(kTestInfo, "more than one cabinet given");
    options.progress = ::isatty(STDERR_FILENO) != 0;
    return RunSession(options);
}

}  // namespace cabtool
