// "cabtool create": reads the given files and folder trees and writes them as
// one cabinet, or as a set OUT.cab, OUT2.cab, ... when a size limit is given.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cabbuild/cabinet_stream_writer.h"
#include "cabbuild/cabinet_writer.h"
#include "cabbuild/folder_compressor.h"
#include "cabsign/signature_block.h"
#include "platform/durability.h"
#include "platform/file_stamp.h"
#include "platform/folder.h"
#include "platform/handle_io.h"
#include "platform/named_paths.h"
#include "platform/private_file.h"
#include "platform/random.h"
#include "platform/standard_streams.h"
#include "tools/cabtool/command_line.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/input_collector.h"
#include "tools/cabtool/jobs_option.h"
#include "tools/cabtool/progress_line.h"
#include "tools/cabtool/sign_commands.h"
#include "tools/cabtool/temp_cleanup.h"

namespace cabtool {
namespace {

// A folder counts its blocks in 16 bits; start a new one well before that.
constexpr uint64_t kFolderLimit = uint64_t{60000} * cabbuild::kFrameSize;
constexpr size_t kReadChunk = size_t{1} << 18;

const CommandInfo kCreateInfo = {
    "create",
    "-o OUT.cab PATH...",
    "pack files and folders into a cabinet or a set",
    "Packs files and folder trees into a cabinet. A folder's files are stored\n"
    "with names relative to that folder (its subfolders separated by '\\'); a\n"
    "file given directly is stored under its own name. Dates, times and the\n"
    "read-only and executable state are kept; names that are not ASCII are\n"
    "stored as UTF-8 and flagged so.\n"
    "\n"
    "An input that cannot be read or whose name a cabinet cannot hold is\n"
    "warned about and left out; the rest is packed and the exit status is 1.\n"
    "What a cabinet cannot keep (empty folders, times outside 1980-2107,\n"
    "other permission bits) is warned about. Each cabinet is written under a\n"
    "temporary name and flushed to the disk; only when all of them are\n"
    "complete (and signed, with --sign) do they take their names, and their\n"
    "folder is flushed after the renames. A run that fails leaves the\n"
    "cabinets that were there (unless a rename itself fails), and a power\n"
    "cut the old cabinets or the new ones, never a half-written or unsigned\n"
    "one (--no-sync skips the flushes). Memory stays bounded whatever\n"
    "the input's size: one cabinet is written as the files are read; a set's\n"
    "compressed blocks wait in a temporary file beside it until its layout is\n"
    "known. Large inputs are split into folders (--folder-size), never within\n"
    "a file, and a single cabinet's folders are compressed on several threads\n"
    "(-j). A terminal shows the progress on standard error.\n",
    "Exit status: 0 success, 1 failure or inputs left out, 64 usage error.",
};

// Large inputs go into folders of about this size, so that folders can be
// compressed side by side. Each folder starts without history: measured on
// the benchmark corpus, a new folder every 8 MiB costs LZX and Quantum 0.03%
// to 0.5% in size and MSZIP under 0.1%; every 4 MiB up to 5%.
constexpr uint64_t kDefaultFolderSize = uint64_t{8} << 20;

// A whole number of bytes with an optional K, M or G (binary) suffix.
bool ParseSize(const std::string& text, uint64_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc()) return false;
    unsigned shift = 0;
    if (ptr != end) {
        const std::string suffix(ptr, end);
        if (suffix == "K" || suffix == "k")
            shift = 10;
        else if (suffix == "M")
            shift = 20;
        else if (suffix == "G")
            shift = 30;
        else
            return false;
    }
    if (value > (UINT64_MAX >> shift)) return false;
    value <<= shift;
    return true;
}

struct CreateOptions {
    std::string method = "mszip";
    uint32_t maxCabinetSize = 0;
    std::string output;
    std::vector<std::string> paths;
    std::vector<std::string> listFiles;  // -T
    std::string signingKey;              // --sign: sign what is written with this key
    bool nulSeparated = false;
    bool quiet = false, verbose = false;
    bool sync = true;  // flush each cabinet before its name, and its folder after
    uint64_t folderSize = kDefaultFolderSize;
    unsigned jobs = DefaultJobs();

    // With --sign the cabinets written are only read back to be signed and
    // never take a name: their signed copies are the ones flushed.
    bool SyncCabinets() const { return sync && signingKey.empty(); }
};

// Whether a file of `size` bytes starts a new folder after `folderBytes`
// (a file is never split between folders; an empty folder takes any file).
bool FolderFull(uint64_t folderBytes, uint64_t size, uint64_t folderSize) {
    if (folderBytes == 0) return false;
    const uint64_t limit = folderSize == 0 ? kFolderLimit : std::min(folderSize, kFolderLimit);
    return folderBytes + size > limit;
}

int UsageError(const std::string& what) {
    return CommandUsageError(kCreateInfo, what);
}

int Failure(const std::string& what) {
    std::fprintf(stderr, "cabtool: create: %s\n", what.c_str());
    return kExitFailed;
}

std::vector<Option> CreateOptionTable(CreateOptions& options) {
    return {
        {'m', "method", "METHOD",
         "none, mszip[:LEVEL] (LEVEL 0-9, default 6),\n"
         "lzx[:WINDOW] (window bits 15-21, default 21) or\n"
         "quantum[:WINDOW[:LEVEL]] (window bits 10-21, default\n"
         "21; LEVEL 1 fastest to 5 smallest, default 2);\n"
         "default mszip",
         [&options](const std::string& value, std::string& error) {
             if (!cabbuild::MakeCompressor(value, &error)) return false;
             options.method = value;
             return true;
         }},
        {0, "max-cabinet-size", "BYTES",
         "split into a set OUT.cab, OUT2.cab, ... of cabinets\n"
         "no larger than BYTES each (K, M or G may follow);\n"
         "0 (the default) means one cabinet",
         [&options](const std::string& value, std::string& error) {
             uint64_t size = 0;
             if (!ParseSize(value, size) || size > UINT32_MAX)
                 error = "bad cabinet size '" + value +
                         "' (bytes, K, M or G may follow; at most 4294967295)";
             options.maxCabinetSize = static_cast<uint32_t>(size);
             return error.empty();
         }},
        {'o', "output", "OUT.cab", "the (first) cabinet to write",
         [&options](const std::string& value, std::string& error) {
             if (value.empty())
                 error = "-o needs a file name";
             else if (value == "-")
                 error = "a cabinet cannot be written to standard output (it needs seeking)";
             options.output = value;
             return error.empty();
         }},
        {'T', "files-from", "FILE",
         "also pack the paths listed in FILE, one per line\n"
         "('-': standard input)",
         [&options](const std::string& value, std::string& error) {
             if (value.empty()) error = "-T needs a file name";
             options.listFiles.push_back(value);
             return error.empty();
         },
         true},
        {0, "null", nullptr, "-T lists are separated by NUL bytes, not lines",
         [&options](const std::string&, std::string&) { return options.nulSeparated = true; }},
        {0, "folder-size", "BYTES",
         "start a new folder once a folder holds BYTES\n"
         "(K, M or G may follow); folders are compressed in\n"
         "parallel; default 8M, 0: as few folders as possible",
         [&options](const std::string& value, std::string& error) {
             if (!ParseSize(value, options.folderSize))
                 error = "bad folder size '" + value + "' (bytes, K, M or G may follow)";
             return error.empty();
         }},
        JobsOption(options.jobs,
                   "compress with N threads (default: the number of\n"
                   "cores); the cabinet is the same for every N"),
        {'v', "verbose", nullptr, "name each file as it is packed",
         [&options](const std::string&, std::string&) { return options.verbose = true; }},
        {'q', "quiet", nullptr, "no progress line and no summary",
         [&options](const std::string&, std::string&) { return options.quiet = true; }},
        {0, "no-sync", nullptr,
         "don't flush the cabinets to the disk: faster, but a\n"
         "power cut may leave one empty or half written",
         [&options](const std::string&, std::string&) {
             options.sync = false;
             return true;
         }},
        {0, "sign", "NAME.key",
         "sign every cabinet written with this secret key\n(see cabtool keygen)",
         [&options](const std::string& value, std::string& error) {
             if (value.empty()) error = "--sign needs a key file";
             options.signingKey = value;
             return error.empty();
         }},
    };
}

// Appends the paths listed in `list`; false with error when it can't be read.
bool ReadPathList(const std::string& list, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file) {
            error = list + ": " + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    std::string path;
    while (std::getline(*in, path, nulSeparated ? '\0' : '\n')) {
        if (!nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) paths.push_back(path);
    }
    if (in->bad()) {
        error = list + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// "dir/name.cab" -> directory "dir", names "name.cab", "name2.cab", ...
struct OutputNames {
    std::string directory;
    std::string stem, extension;
    std::string Name(unsigned index) const {
        return index == 0 ? stem + extension : stem + std::to_string(index + 1) + extension;
    }
    std::string Path(unsigned index) const {
        return directory.empty() ? Name(index) : directory + "/" + Name(index);
    }
};

OutputNames SplitOutput(const std::string& output) {
    OutputNames names;
    const size_t slash = output.find_last_of('/');
    std::string base = output;
    if (slash != std::string::npos) {
        names.directory = slash == 0 ? "/" : output.substr(0, slash);
        base = output.substr(slash + 1);
    }
    const size_t dot = base.find_last_of('.');
    names.stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    names.extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    return names;
}

// A set ID that differs between different sets, yet is the same for the
// same input, so rebuilding gives the same bytes.
uint16_t SetIdFor(const std::vector<InputFile>& files) {
    uint32_t h = 2166136261u;
    for (const InputFile& f : files) {
        for (char c : f.storedName) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        h = (h ^ static_cast<uint32_t>(f.size)) * 16777619u;
    }
    return static_cast<uint16_t>(h ^ (h >> 16));
}

cabbuild::CompressorFactory FactoryFor(const std::string& method) {
    return [method] {
        std::string ignored;
        return cabbuild::MakeCompressor(method, &ignored);
    };
}

// A cabinet under a temporary name in the output folder, removed unless it
// takes its final name. Completing the data and taking the name are apart,
// so that a run can finish every cabinet (and sign them) before any of them
// replaces the cabinet already there.
class TemporaryOutput {
  public:
    // folder: the output folder, kept open by the caller while this lives
    // (a temporary file registered in it may be left). sync: Complete
    // flushes the data, so that no rename can reach the disk before it.
    TemporaryOutput(const platform::Folder& folder, bool sync) : m_folder(folder), m_sync(sync) {}
    ~TemporaryOutput() { Discard(); }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    bool Open(const std::string& finalPath, std::string& error) {
        m_final = finalPath;
        const size_t slash = finalPath.find_last_of('/');
        m_finalName = finalPath.substr(slash == std::string::npos ? 0 : slash + 1);
        // A name nobody can guess; readable by us only until it is complete.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_tempName = ".cabtool-" + platform::RandomHex(3) + ".part";
            m_fd = m_folder.CreateNewFile(m_tempName);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        if (m_fd < 0) {
            error = finalPath + ": " + std::strerror(errno);
            m_tempName.clear();
            return false;
        }
        m_slot = RegisterTempFile(m_folder.Handle(), m_tempName.c_str());
        return true;
    }
    int Fd() const { return m_fd; }

    // Completes the data (the access a new file gets; flushed when syncing)
    // and closes it; it keeps its temporary name.
    bool Complete(std::string& error) {
        platform::SetNewFileAccessOfHandle(m_fd, false, false);
        if (m_sync && !platform::FlushFile(m_fd)) {
            error = m_final + ": " + std::strerror(errno);
            return false;
        }
        const bool closed = platform::CloseHandle(m_fd);
        m_fd = -1;
        if (!closed) error = m_final + ": " + std::strerror(errno);
        return closed;
    }
    // Where the completed cabinet can be read before it takes its name.
    std::string TemporaryPath() const {
        return m_final.substr(0, m_final.size() - m_finalName.size()) + m_tempName;
    }
    // Gives the completed cabinet its final name, replacing what stands
    // there. The caller flushes the folder once the last one is renamed.
    bool TakeName(std::string& error) {
        if (!m_folder.MoveReplacing(m_tempName, m_folder, m_finalName)) {
            error = m_final + ": " + std::strerror(errno);
            return false;
        }
        Forget();
        return true;
    }

    // Closes and removes the file unless it took its final name. False when
    // its name could not be removed; the destructor then tries again.
    bool Discard() {
        if (m_fd >= 0) platform::CloseHandle(m_fd);
        m_fd = -1;
        if (!m_tempName.empty() && !m_folder.RemoveFile(m_tempName)) return false;
        Forget();
        return true;
    }
    const std::string& FinalPath() const { return m_final; }

  private:
    void Forget() {
        UnregisterTempFile(m_slot);
        m_slot = -1;
        m_tempName.clear();
    }

    const platform::Folder& m_folder;
    bool m_sync;
    std::string m_final, m_finalName, m_tempName;
    int m_fd = -1;
    int m_slot = -1;
};

// Cabinets complete under their temporary names, in the order of the set.
using CompletedCabinets = std::vector<std::unique_ptr<TemporaryOutput>>;

// Gives every completed cabinet its final name, in order, and flushes their
// folder once (when syncing). A failure after the first rename is reported,
// but the cabinets renamed by then stay: removing them would lose the ones
// they replaced as well.
bool PlaceCabinets(CompletedCabinets& cabinets, const platform::Folder& folder, bool sync,
                   std::string& error) {
    for (const auto& cabinet : cabinets)
        if (!cabinet->TakeName(error)) return false;
    if (sync && !platform::FlushFolderFd(folder.Handle())) {
        error = cabinets.front()->FinalPath() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

class PrivateFile {
  public:
    explicit PrivateFile(int fd) : m_fd(fd) {}
    ~PrivateFile() {
        if (m_fd >= 0) platform::CloseHandle(m_fd);
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

class StreamingCreate {
  public:
    StreamingCreate(const CreateOptions& options, std::vector<InputFile>& files)
        : m_options(options),
          m_files(files),
          m_progress(stderr, !options.quiet && platform::IsTerminal(platform::kStandardError),
                     "creating") {}

    // Exit status; problems with single inputs count in Problems(). The
    // cabinet, written in `folder`, is added to `completed` under its
    // temporary name.
    int Run(const std::string& output, uint16_t setID, const platform::Folder& folder,
            CompletedCabinets& completed);
    unsigned Problems() const { return m_problems; }

  private:
    bool PackFile(const InputFile& file, std::string& error);
    void Warn(const std::string& what) {
        m_progress.Clear();
        std::fprintf(stderr, "cabtool: create: %s\n", what.c_str());
        ++m_problems;
    }

    const CreateOptions& m_options;
    std::vector<InputFile>& m_files;
    ProgressLine m_progress;
    cabbuild::CabinetStreamWriter* m_writer = nullptr;
    std::vector<uint8_t> m_buffer;
    uint64_t m_done = 0, m_filesDone = 0;
    unsigned m_problems = 0;
};

int StreamingCreate::Run(const std::string& output, uint16_t setID, const platform::Folder& folder,
                         CompletedCabinets& completed) {
    std::vector<cabbuild::PlannedFolder> plan;
    uint64_t folderBytes = 0, total = 0;
    for (const InputFile& file : m_files) {
        if (plan.empty() || FolderFull(folderBytes, file.size, m_options.folderSize)) {
            plan.push_back({FactoryFor(m_options.method), {}});
            folderBytes = 0;
        }
        plan.back().files.push_back({file.storedName, static_cast<uint32_t>(file.size), file.date,
                                     file.time, file.attribs});
        folderBytes += file.size;
        total += file.size;
    }
    m_progress.SetTotals(m_files.size(), total);

    auto out = std::make_unique<TemporaryOutput>(folder, m_options.SyncCabinets());
    std::string error;
    if (!out->Open(output, error)) return Failure(error);
    cabbuild::CabinetStreamWriter writer(out->Fd(), setID, m_options.jobs);
    m_writer = &writer;
    if (!writer.Begin(std::move(plan), &error)) return Failure(error);
    m_buffer.resize(kReadChunk);
    for (const InputFile& file : m_files) {
        if (!PackFile(file, error)) {
            m_progress.Clear();
            return Failure(output + ": " + error);
        }
    }
    uint64_t size = 0;
    if (!writer.Finish(&size, &error)) {
        m_progress.Clear();
        return Failure(output + ": " + error);
    }
    if (!out->Complete(error)) {  // the error names the cabinet
        m_progress.Clear();
        return Failure(error);
    }
    completed.push_back(std::move(out));
    m_progress.Clear();
    if (!m_options.quiet) std::printf("%s: %" PRIu64 " bytes\n", output.c_str(), size);
    return kExitOk;
}

// Streams one file into the cabinet. The tables already hold its size, so a
// file that changed since it was looked at is cut or padded with zeros to
// that size (and warned about), as tar does; false only when the cabinet
// itself cannot be written.
bool StreamingCreate::PackFile(const InputFile& file, std::string& error) {
    if (m_options.verbose) {
        m_progress.Clear();
        std::printf("%s\n", file.storedName.c_str());
    }
    uint64_t left = file.size;
    const int fd = platform::OpenPathForReading(file.path);
    if (fd < 0) Warn(file.path + ": " + std::strerror(errno) + "; stored as zeros");
    while (fd >= 0 && left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
        const int64_t n = platform::ReadAll(fd, m_buffer.data(), want);
        if (n < 0) {
            Warn(file.path + ": " + std::strerror(errno) + "; the rest stored as zeros");
            break;
        }
        if (n == 0) {
            Warn(file.path + ": file shrank by " + std::to_string(left) +
                 " bytes; padded with zeros");
            break;
        }
        if (!m_writer->Append({m_buffer.data(), static_cast<size_t>(n)}, &error)) {
            platform::CloseHandle(fd);
            return false;
        }
        left -= static_cast<uint64_t>(n);
        m_done += static_cast<uint64_t>(n);
        m_progress.Update(m_filesDone, m_done);
    }
    if (fd >= 0) {
        char probe;
        if (left == 0 && file.size > 0 && platform::ReadAll(fd, &probe, 1) == 1)
            Warn(file.path + ": file grew while being read; stored as it was first seen");
        platform::CloseHandle(fd);
    }
    if (left > 0) {
        std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
            if (!m_writer->Append({m_buffer.data(), n}, &error)) return false;
            left -= n;
            m_done += n;
        }
    }
    ++m_filesDone;
    m_progress.Update(m_filesDone, m_done);
    return true;
}

// The input files' bytes one after the other, for a layout that pulls
// them. As in StreamingCreate, the tables already hold each file's size, so
// a file that changed is cut or padded with zeros (and warned about).
class InputReader {
  public:
    InputReader(const CreateOptions& options, const std::vector<InputFile>& files,
                ProgressLine& progress)
        : m_options(options), m_files(files), m_progress(progress) {}
    ~InputReader() { CloseFile(); }

    bool Read(uint8_t* dst, size_t n, std::string* error) {
        while (n > 0) {
            if (m_left == 0) {
                if (!NextFile()) {
                    *error = "more data asked for than the files hold";
                    return false;
                }
                continue;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(n, m_left));
            size_t got = want;
            if (m_fd >= 0) {
                const int64_t r = platform::ReadAll(m_fd, dst, want);
                if (r <= 0) {
                    Warn(Current().path + ": " +
                         (r < 0 ? std::string(std::strerror(errno)) + "; the rest stored as zeros"
                                : "file shrank by " + std::to_string(m_left) +
                                      " bytes; padded with zeros"));
                    CloseFile();
                    continue;
                }
                got = static_cast<size_t>(r);
            } else {
                std::memset(dst, 0, want);
            }
            dst += got;
            n -= got;
            m_left -= got;
            m_done += got;
            m_progress.Update(m_index, m_done);
        }
        return true;
    }
    unsigned Problems() const { return m_problems; }

  private:
    const InputFile& Current() const { return m_files[m_index - 1]; }
    void Warn(const std::string& what) {
        m_progress.Clear();
        std::fprintf(stderr, "cabtool: create: %s\n", what.c_str());
        ++m_problems;
    }
    void CloseFile() {
        if (m_fd < 0) return;
        char probe;
        if (m_left == 0 && platform::ReadAll(m_fd, &probe, 1) == 1)
            Warn(Current().path + ": file grew while being read; stored as it was first seen");
        platform::CloseHandle(m_fd);
        m_fd = -1;
    }
    bool NextFile() {
        CloseFile();
        if (m_index == m_files.size()) return false;
        const InputFile& file = m_files[m_index++];
        if (m_options.verbose) {
            m_progress.Clear();
            std::printf("%s\n", file.storedName.c_str());
        }
        m_left = file.size;
        if (m_left == 0) return true;
        m_fd = platform::OpenPathForReading(file.path);
        if (m_fd < 0) Warn(file.path + ": " + std::strerror(errno) + "; stored as zeros");
        return true;
    }

    const CreateOptions& m_options;
    const std::vector<InputFile>& m_files;
    ProgressLine& m_progress;
    size_t m_index = 0;  // files started
    int m_fd = -1;
    uint64_t m_left = 0, m_done = 0;
    unsigned m_problems = 0;
};

// A set limited in size. Its layout depends on the compressed sizes, so the
// compressed blocks wait in a temporary file beside the output until every
// cabinet's tables are known; each cabinet is then written under a
// temporary name in `folder` and added to `completed`.
int CreateSet(const CreateOptions& options, const OutputNames& names,
              const platform::Folder& folder, const std::vector<InputFile>& files,
              CompletedCabinets& completed, unsigned& problems) {
    cabbuild::SetOptions setOptions;
    // Signing grows every cabinet by its signature block afterwards: split so
    // that the signed cabinets fit the size asked for.
    setOptions.maxCabinetSize = options.maxCabinetSize;
    if (!options.signingKey.empty()) {
        constexpr uint32_t kGrowth = cabsign::kGrowthOfUnreservedCabinet;
        setOptions.maxCabinetSize =
            options.maxCabinetSize > kGrowth ? options.maxCabinetSize - kGrowth : 1;
    }
    setOptions.setID = SetIdFor(files);
    setOptions.cabinetName = [names](unsigned index) { return names.Name(index); };

    std::vector<cabbuild::PlannedFolder> plan;
    uint64_t folderBytes = 0, total = 0;
    for (const InputFile& file : files) {
        if (plan.empty() || FolderFull(folderBytes, file.size, options.folderSize)) {
            plan.push_back({FactoryFor(options.method), {}});
            folderBytes = 0;
        }
        plan.back().files.push_back({file.storedName, static_cast<uint32_t>(file.size), file.date,
                                     file.time, file.attribs});
        folderBytes += file.size;
        total += file.size;
    }

    ProgressLine progress(stderr, !options.quiet && platform::IsTerminal(platform::kStandardError),
                          "creating");
    progress.SetTotals(files.size(), total);
    InputReader reader(options, files, progress);
    std::string error;
    // The blocks wait in an unnamed file on the output's file system: it is
    // gone once closed, however the run ends.
    const PrivateFile spill(
        platform::CreatePrivateFile(names.directory.empty() ? "." : names.directory));
    if (spill.Fd() < 0) return Failure(names.Path(0) + ": " + std::strerror(errno));
    std::unique_ptr<TemporaryOutput> current;
    cabbuild::SetCabinetOutput output;
    output.open = [&](unsigned index, const std::string&, std::string* openError) {
        current = std::make_unique<TemporaryOutput>(folder, options.SyncCabinets());
        return current->Open(names.Path(index), *openError) ? current->Fd() : -1;
    };
    output.commit = [&](unsigned index, uint64_t size, std::string* commitError) {
        if (!current->Complete(*commitError)) return false;
        completed.push_back(std::move(current));
        progress.Clear();
        if (!options.quiet)
            std::printf("%s: %llu bytes\n", names.Path(index).c_str(),
                        static_cast<unsigned long long>(size));
        return true;
    };
    const bool written = cabbuild::WriteStreamedSet(
        setOptions, plan,
        [&reader](uint8_t* dst, size_t n, std::string* readError) {
            return reader.Read(dst, n, readError);
        },
        spill.Fd(), output, &error);
    progress.Clear();
    problems += reader.Problems();
    if (!written) return Failure(names.Path(0) + ": " + error);
    return kExitOk;
}

}  // namespace

int CreateMain(int argc, char** argv) {
    CreateOptions options;
    const auto parsed = ParseCommandLine(kCreateInfo, CreateOptionTable(options), argc, argv);
    if (parsed.finished) return parsed.status;
    for (const std::string& path : parsed.operands) {
        if (path.empty()) return UsageError("empty path");
        options.paths.push_back(path);
    }
    if (options.output.empty()) return UsageError("no output cabinet given (-o OUT.cab)");
    for (const std::string& list : options.listFiles) {
        std::string error;
        if (!ReadPathList(list, options.nulSeparated, options.paths, error)) return Failure(error);
    }
    if (options.paths.empty() && options.listFiles.empty()) return UsageError("nothing to pack");
    const OutputNames names = SplitOutput(options.output);
    if (names.stem.empty()) return UsageError("bad output name '" + options.output + "'");
    std::string keyError;
    if (!options.signingKey.empty() && !CheckSecretKeyFile(options.signingKey, &keyError))
        return Failure(keyError);  // before anything is written

    InstallTempCleanup();
    // A file is never split between folders, and in a single cabinet its
    // folder holds at most 65535 blocks; a set can continue a folder in the
    // next cabinet.
    const uint64_t maxFileSize =
        options.maxCabinetSize == 0 ? uint64_t{UINT16_MAX} * cabbuild::kFrameSize : UINT32_MAX;
    InputCollector collector(stderr, maxFileSize);
    for (const std::string& path : options.paths) collector.AddPath(path);
    collector.ReportLosses();
    std::vector<InputFile>& files = collector.Files();
    if (files.empty()) return Failure("no files to pack; no cabinet written");

    unsigned problems = collector.Skipped();
    const platform::Folder folder =
        platform::Folder::OpenTrusted(names.directory.empty() ? "." : names.directory);
    if (!folder.IsOpen()) return Failure(names.Path(0) + ": " + std::strerror(errno));
    // Every cabinet stays under its temporary name until the whole run has
    // succeeded: until then a failure removes only those, and the cabinets
    // already there stay as they were.
    CompletedCabinets cabinets;
    int status;
    if (options.maxCabinetSize == 0) {
        StreamingCreate create(options, files);
        status = create.Run(names.Path(0), SetIdFor(files), folder, cabinets);
        problems += create.Problems();
    } else {
        status = CreateSet(options, names, folder, files, cabinets, problems);
    }
    if (status != kExitOk) return status;
    std::string error;
    if (options.signingKey.empty()) {
        if (!PlaceCabinets(cabinets, folder, options.sync, error)) return Failure(error);
    } else {
        // The signed copies are written from the unsigned cabinets straight
        // to the final names; the unsigned ones are removed before those
        // renames, while a failure still leaves the old cabinets in place.
        std::vector<std::string> sources, targets;
        for (const auto& cabinet : cabinets) {
            sources.push_back(cabinet->TemporaryPath());
            targets.push_back(cabinet->FinalPath());
        }
        const auto removeUnsigned = [&cabinets](std::string* removeError) {
            for (const auto& cabinet : cabinets) {
                if (!cabinet->Discard()) {
                    *removeError = cabinet->FinalPath() +
                                   ": cannot remove the unsigned copy: " + std::strerror(errno);
                    return false;
                }
            }
            return true;
        };
        if (!SignCabinetsAs(options.signingKey, sources, targets, removeUnsigned, &error))
            return Failure(error);
        if (!options.quiet) std::printf("%s: signed\n", names.Path(0).c_str());
    }
    return problems ? kExitFailed : kExitOk;
}

}  // namespace cabtool
