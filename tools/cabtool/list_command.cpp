// "cabtool list": one line per file of a cabinet set, then a total.
#include <cstdio>
#include <string>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/sign_commands.h"

namespace cabtool {
namespace {

const CommandInfo kListInfo = {
    "list",
    "CABINET",
    "show the files of a cabinet set",
    "Shows one line per file: size, date and time, attributes, name; then a\n"
    "total line. Attributes are r(ead-only) h(idden) s(ystem) a(rchive),\n"
    "x (run after extraction) and u (UTF-8 name). Following cabinets of a set\n"
    "are looked for in the first cabinet's folder. CABINET '-' reads the\n"
    "cabinet from standard input. A signed cabinet gets a last line naming\n"
    "the signing key (cabtool verify checks the signature).\n",
    kSessionExitStatus,
};

}  // namespace

// Parses options, takes exactly one cabinet operand and runs the listing session; a full listing
// of a named file then gets a signature line.
int ListMain(int argc, char** argv) {
    SessionOptions options;
    options.mode = Mode::List;
    // -0 implies -1: both set namesOnly, so the total and the signature line are left out, and -0
    // only changes the terminator.
    const std::vector<Option> table = {
        {'1', "names-only", nullptr, "only the names, one per line, no total",
         [&](const std::string&, std::string&) { return options.namesOnly = true; }},
        {'0', "null", nullptr, "only the names, each followed by a NUL byte\n(for xargs -0)",
         [&](const std::string&, std::string&) {
             options.namesOnly = true;
             options.nameEnd = '\0';
             return true;
         }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kListInfo, table, argc, argv);
    // When parsing already ended the run, its status is returned without listing anything.
    if (parsed.finished) return parsed.status;
    // Takes one operand out of the list; anything still left afterwards is a second cabinet.
    if (const int status = TakeCabinetOperand(kListInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    if (!parsed.operands.empty())
        return CommandUsageError(kListInfo, "more than one cabinet given");
    const int status = RunSession(options);
    // A signed cabinet says so, and by which key (checking it is verify's job).
    if (status == kExitOk && !options.namesOnly && options.cabinet != "-") {
        const std::string signature = DescribeSignature(options.cabinet);
        // rfind at position 0 is a prefix test: only a description starting with "signed" is
        // printed, and any other prints nothing.
        if (signature.rfind("signed", 0) == 0) std::printf("signature: %s\n", signature.c_str());
    }
    return status;
}

}  // namespace cabtool
