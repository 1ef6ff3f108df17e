/*
 * Holds cabtool's command table as a function-local static array, returned as a span, so callers
 * can look a command up by name and "cabtool --help" can list names and summaries in this order.
 */
#include "tools/cabtool/commands.h"

namespace cabtool {

std::span<const Command> Commands() {
    static const Command kCommands[] = {
        {"list", "show the files of a cabinet set", ListMain},
        {"test", "decode every file and write nothing", TestMain},
        {"extract", "write the files (or the members named) to a folder", ExtractMain},
        {"create", "pack files and folders into a cabinet or a set", CreateMain},
        {"keygen", "make a key pair for signing packages", KeygenMain},
        {"sign", "sign cabinets and their sets in place", SignMain},
        {"verify", "check the signatures of a cabinet and its set", VerifyMain},
    };
    return kCommands;
}

}  // namespace cabtool
