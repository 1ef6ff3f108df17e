// "cabtool extract": writes the files of a cabinet set below a folder.
#include <cerrno>
#include <cstring>

#include "platform/durability.h"
#include "platform/named_paths.h"
#include "platform/standard_streams.h"
#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/jobs_option.h"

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
    "contents). Each file's data is flushed to the disk before it takes its\n"
    "name, and the folders before the command reports success, so a power cut\n"
    "never leaves a file half written under its name (--no-sync skips this).\n"
    "A second member that would land on a file this run already wrote is not\n"
    "extracted (exit status 8). A terminal shows the progress on standard\n"
    "error.\n",
    kSessionExitStatus,
};

// Nothing can be written: the cabinet's "target file" status.
constexpr int kExitTargetFile = 8;

// The folder that holds path ("." for a plain name).
std::string ParentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are dropped first, so "out/new/" gives "out" rather than "out/new". A slash
    // at index 0 gives "/", as for "/x". A plain name such as "new" has no slash and gives ".".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The destination may be new, but its parent must exist: a mistyped path
// does not silently become a tree of new folders. Returns kExitOk, or the
// status of the failure reported.
int PrepareDestination(const std::string& destination, bool sync) {
    platform::PathInfo there;
    // Links are followed, so a link to a folder is accepted as the destination. Anything else that
    // already exists there is refused with ENOTDIR and status 8.
    if (platform::LookAtPath(destination, platform::LinkAtPath::Follow, &there)) {
        if (there.kind == platform::EntryKind::Folder) return kExitOk;
        std::fprintf(stderr, "cabtool: %s: %s\n", destination.c_str(), std::strerror(ENOTDIR));
        return kExitTargetFile;
    }
    // Only a path that LookAtPath could not see reaches this point.
    if (platform::MakeFolderAtPath(destination)) {
        // The new folder's name is an entry of its parent: without a flush
        // there, a power cut could take the folder with everything below.
        if (sync && !platform::FlushFolder(ParentFolder(destination))) {
            // The folder exists now, but the command still fails with status 8 because its entry
            // in the parent may not be on the disk.
            std::fprintf(stderr, "cabtool: cannot write folder %s: %s\n",
                         ParentFolder(destination).c_str(), std::strerror(errno));
            return kExitTargetFile;
        }
        return kExitOk;
    }
    // Here EEXIST means something appeared between the look above and the create. It is taken as
    // success without checking its kind.
    if (errno == EEXIST) return kExitOk;
    std::fprintf(stderr, "cabtool: cannot create folder %s: %s\n", destination.c_str(),
                 std::strerror(errno));
    return kExitTargetFile;
}

}  // namespace

// The defaults are set first, and the option lambdas then overwrite fields of options while the
// command line is parsed. The cabinet operand is handled next, and whatever operands are left
// become member patterns. The destination is prepared after that, and RunSession does the work
// last.
int ExtractMain(int argc, char** argv) {
    SessionOptions options;
    options.jobs = DefaultJobs();
    options.mode = Mode::Extract;
    options.destination = ".";
    bool quiet = false;
    const std::vector<Option> table = {
        {'d', "directory", "DIR",
         "write below DIR instead of the current folder;\n"
         "DIR is created if missing, its parent must exist",
         [&](const std::string& value, std::string& error) {
             // An empty value sets the error, and the lambda's false return makes parsing report
             // it. The value is stored in either case.
             if (value.empty()) error = "-d needs a folder";
             options.destination = value;
             return error.empty();
         }},
        {'p', "stdout", nullptr,
         "write the members' bytes to standard output,\none after the other",
         [&](const std::string&, std::string&) { return options.toStdout = true; }},
        {'n', "no-overwrite", nullptr, "keep existing files; their members are skipped",
         [&](const std::string&, std::string&) { return options.noOverwrite = true; }},
        {0, "no-sync", nullptr,
         "don't flush files and folders to the disk: faster,\n"
         "but a power cut may leave files empty or half written",
         [&](const std::string&, std::string&) {
             // This lambda returns true on its own line. The other lambdas return the value they
             // assign, and returning the false assigned here would count as a failed option.
             options.sync = false;
             return true;
         }},
        {'v', "verbose", nullptr, "name each file written (on standard error with -p)",
         [&](const std::string&, std::string&) { return options.verbose = true; }},
        JobsOption(options.jobs,
                   "decode N folders at a time (default: the number\n"
                   "of cores); what is written is the same for every N"),
        {'q', "quiet", nullptr, "no progress line",
         [&](const std::string&, std::string&) { return quiet = true; }},
    };
    // A finished parse has already handled something such as help or an error, and its status is
    // returned as it is.
    ParsedCommandLine parsed = ParseCommandLine(kExtractInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    // A nonzero status from the cabinet operand ends the command before any members are taken or
    // any folder is touched.
    if (const int status = TakeCabinetOperand(kExtractInfo, parsed.operands, options);
        status != kExitOk)
        return status;
    // An empty list selects every member, and non-empty patterns select only the members they
    // match.
    options.members = std::move(parsed.operands);
    // With -p the members' bytes go to standard output, so the destination is neither checked nor
    // created, even when -d names one.
    if (!options.toStdout)
        if (const int status = PrepareDestination(options.destination, options.sync);
            status != kExitOk)
            return status;
    // Progress is shown only when standard error is a terminal and -q is absent, so a redirected
    // standard error gets no progress lines.
    options.progress = !quiet && platform::IsTerminal(platform::kStandardError);
    // The session's result is the command's exit status.
    return RunSession(options);
}

}  // namespace cabtool
