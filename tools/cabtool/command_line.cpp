/*
 * Builds getopt_long's short-option string and long-option table from a command's Option table
 * with -h/--help appended, then loops over getopt_long. Each '?' or ':' it returns becomes a
 * one-line usage error, and each recognised option's value goes to that option's apply callback.
 * Options are identified by a code: the short character when there is one, else kLongOnlyBase plus
 * the option's index. FindByCode maps getopt's return value back to the table entry. The same
 * help-extended table drives PrintCommandHelp, which lines every option's help up at one column.
 */
#include "tools/cabtool/command_line.h"

// getopt_long is the one C-library call the tools make directly: every
// system's C library (or a port of it) has it, so it needs no stand-in.
#include <getopt.h>

#include <cstring>
#include <set>

namespace cabtool {
namespace {

// Long options without a short form get values above any character.
constexpr int kLongOnlyBase = 0x100;
// Help text starts at this column; a label that would leave fewer than two spaces before it pushes
// the help onto the next line.
constexpr size_t kHelpColumn = 26;

std::vector<Option> WithHelpOption(const std::vector<Option>& options) {
    std::vector<Option> all = options;
    all.push_back({'h', "help", nullptr, "show this help and exit", nullptr});
    return all;
}

// For example {'d', "directory", "DIR"} gives "-d, --directory=DIR", a short-only option gives "-d
// DIR", and a long-only one starts with four spaces so its "--" lines up under "-x, --".
std::string Label(const Option& option) {
    std::string label;
    if (option.shortName) label = std::string("-") + option.shortName;
    if (option.longName)
        label += (label.empty() ? "    --" : ", --") + std::string(option.longName);
    if (option.valueName) {
        if (option.longName)
            label += std::string("=") + option.valueName;
        else
            label += std::string(" ") + option.valueName;
    }
    return label;
}

// How the user wrote the option, for messages.
std::string Spelling(const Option& option) {
    if (option.longName) return std::string("--") + option.longName;
    return std::string("-") + option.shortName;
}

// index must be the position in the help-extended table that getopt_long was given, since
// long-only codes depend on it; the unsigned char cast keeps characters above 127 from going
// negative.
int Code(const std::vector<Option>& options, size_t index) {
    return options[index].shortName ? static_cast<unsigned char>(options[index].shortName)
                                    : kLongOnlyBase + static_cast<int>(index);
}

const Option* FindByCode(const std::vector<Option>& options, int code) {
    for (size_t i = 0; i < options.size(); ++i)
        if (Code(options, i) == code) return &options[i];
    return nullptr;
}

// The argument getopt_long could not place, without any "=value".
std::string UnknownArgument(int argc, char** argv, int index) {
    // An index outside argv gives an empty name instead of reading out of range.
    std::string arg = index >= 1 && index < argc ? argv[index] : "";
    if (arg.rfind("--", 0) == 0) arg = arg.substr(0, arg.find('='));
    return arg;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const CommandInfo& info, const std::vector<Option>& given,
                                   int argc, char** argv) {
    const std::vector<Option> options = WithHelpOption(given);
    // ':' first: a missing value is told apart from an unknown option.
    std::string shortOptions = ":";
    std::vector<struct option> longOptions;
    for (size_t i = 0; i < options.size(); ++i) {
        const Option& o = options[i];
        if (o.shortName) {
            shortOptions += o.shortName;
            if (o.valueName) shortOptions += ':';
        }
        if (o.longName)
            longOptions.push_back({o.longName, o.valueName ? required_argument : no_argument,
                                   nullptr, Code(options, i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    ParsedCommandLine result;
    auto fail = [&](const std::string& what) {
        result.finished = true;
        result.status = CommandUsageError(info, what);
        return result;
    };
    // Codes of the value-taking options already given, so that a second one can be refused.
    std::set<int> seen;
    opterr = 0;
    optind = 0;  // a full restart of getopt's scan
    for (;;) {
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == '?') {
            // A '?' whose optopt names a known long flag means a value was attached to a flag, as
            // in "--flag=x".
            if (const Option* known = optopt ? FindByCode(options, optopt) : nullptr;
                known && known->longName && !known->valueName)
                return fail("option '" + Spelling(*known) + "' takes no value");
            // A short character that is not in the table.
            if (optopt > 0 && optopt < kLongOnlyBase && !FindByCode(options, optopt))
                return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            // An unknown long option: getopt_long has stepped past it.
            return fail("unknown option '" + UnknownArgument(argc, argv, optind - 1) + "'");
        }
        if (code == ':') {
            const Option* known = FindByCode(options, optopt);
            return fail(
                "option '" + (known ? Spelling(*known) : std::string("?")) + "' needs a value" +
                (known && known->valueName ? std::string(" (") + known->valueName + ")" : ""));
        }
        const Option* option = FindByCode(options, code);
        if (option == nullptr) return fail("unknown option");
        if (code == 'h') {
            PrintCommandHelp(info, given, stdout);
            result.finished = true;
            return result;
        }
        // Flags are never inserted, so repeating one such as -v is accepted.
        if (option->valueName && !option->repeatable && !seen.insert(code).second)
            return fail("option '" + Spelling(*option) + "' given twice");
        std::string error;
        // A flag's apply receives an empty string; optarg is read only for options that take a
        // value.
        if (option->apply && !option->apply(option->valueName ? optarg : "", error))
            return fail(error);
    }
    // optind now points past the last option, so everything from there on, including anything
    // after "--", is an operand.
    for (int i = optind; i < argc; ++i) result.operands.emplace_back(argv[i]);
    return result;
}

void PrintCommandHelp(const CommandInfo& info, const std::vector<Option>& given, std::FILE* out) {
    std::fprintf(out, "usage: cabtool %s [OPTION]... %s\n\n%s\n", info.name, info.operands,
                 info.description);
    std::fputs("Options:\n", out);
    for (const Option& option : WithHelpOption(given)) {
        std::string line = "  " + Label(option);
        const std::string indent(kHelpColumn, ' ');
        // For example "  -d, --directory=DIR" is 21 characters: 23 fits within 26, so it is padded
        // to column 26, while a 25-character label moves the help to the next line.
        if (line.size() + 2 > kHelpColumn)
            line += "\n" + indent;
        else
            line.resize(kHelpColumn, ' ');
        // Each '\n' in the help is followed by the indent, so continuation lines start under the
        // first line's text.
        for (const char* p = option.help; *p; ++p) {
            line += *p;
            if (*p == '\n') line += indent;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    // A null or empty exitStatus leaves the closing paragraph out.
    if (info.exitStatus && *info.exitStatus) std::fprintf(out, "\n%s\n", info.exitStatus);
}

int CommandUsageError(const CommandInfo& info, const std::string& what) {
    // Always goes to standard error, whatever stream the help is printed on.
    std::fprintf(stderr, "cabtool: %s: %s (try 'cabtool %s --help')\n", info.name, what.c_str(),
                 info.name);
    return kExitUsage;
}

}  // namespace cabtool
