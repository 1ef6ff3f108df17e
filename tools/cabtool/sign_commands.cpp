/*
 * Implements keygen, sign and verify, along with helpers that other commands share. Signing
 * follows a set from its first cabinet through the next-cabinet name in each header (CollectSet)
 * and hashes every member into one set digest. It then writes each signed copy under a registered
 * temporary name beside its target and renames the copies into place only once all of them are
 * complete on disk; TempFiles removes leftovers on failure or interruption. Keygen writes its two
 * files the same way, but links them under names that must not already exist. Verify loads the
 * public keys and lets cabsign walk the set through FileSetReader.
 */
#include "tools/cabtool/sign_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cabclient/stored_name.h"
#include "cabsign/byte_stream.h"
#include "cabsign/keys.h"
#include "cabsign/sign.h"
#include "cabsign/verify.h"
#include "fdi/fdi.h"
#include "platform/durability.h"
#include "platform/file_stamp.h"
#include "platform/folder.h"
#include "platform/handle_io.h"
#include "platform/named_paths.h"
#include "platform/path_probe.h"
#include "platform/random.h"
#include "tools/cabtool/command_line.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/temp_cleanup.h"

namespace cabtool {
namespace {

// ReadSmallFile gives up once a file passes this size (64 KiB), so a wrong path to a large file is
// never read whole.
constexpr size_t kMaxKeyFileSize = 64 * 1024;
// Enough for any header area, whatever reserve a cabinet carries.
constexpr size_t kMaxHeaderArea = 36 + 4 + 65535 + 4 * 256;

// Name, usage, summary, help and exit-status text of keygen, handed to ParseCommandLine and
// CommandUsageError; kSignInfo and kVerifyInfo do the same for their commands.
const cabtool::CommandInfo kKeygenInfo = {
    "keygen",
    "-o NAME",
    "make a key pair for signing packages",
    "Makes an Ed25519 key pair: NAME.key, the secret key (mode 0600; keep it\n"
    "off the machines that download packages), and NAME.pub, one line with\n"
    "the public key, to be put into Update.keys. Existing files are never\n"
    "overwritten.\n",
    "Exit status: 0 success, 1 failure, 64 usage error.",
};

const cabtool::CommandInfo kSignInfo = {
    "sign",
    "--key NAME.key CABINET...",
    "sign cabinets and their sets in place",
    "Signs each CABINET and the rest of its set in place: a signature block\n"
    "goes into the header reserve of every cabinet of the set; the files\n"
    "inside stay byte for byte the same. Give the first cabinet of a set.\n"
    "Signing again replaces an earlier signature.\n",
    "Exit status: 0 success, 1 failure, 64 usage error.",
};

const cabtool::CommandInfo kVerifyInfo = {
    "verify",
    "--key NAME.pub [--key OTHER.pub]... CABINET",
    "check the signatures of a cabinet and its set",
    "Checks that CABINET and every following cabinet of its set (looked for\n"
    "in CABINET's folder) carry a valid signature by one of the keys, all\n"
    "signed together, in their order. A key file may hold several keys and\n"
    "'#' comments, as Update.keys does.\n",
    "Exit status: 0 valid, 12 not valid (the reason on one line), 64 usage\nerror.",
};

// Prints one "cabtool: COMMAND: WHAT" line to stderr and returns the status, so a caller can
// return Failure(...) directly; verify passes kExitNotVerified in place of kExitFailed.
int Failure(const char* command, const std::string& what, int status = kExitFailed) {
    std::fprintf(stderr, "cabtool: %s: %s\n", command, what.c_str());
    return status;
}

// errno is read here, so it must still hold the failing call's error: callers build `what` in the
// same expression, right after the call that failed.
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads the whole file into `text` in 4 KiB pieces. It returns false with *error when the file
// can't be opened or read, or when it grows past kMaxKeyFileSize; the descriptor is closed on
// every path.
bool ReadSmallFile(const std::string& path, std::string& text, std::string* error) {
    const int fd = platform::OpenPathForReading(path);
    if (fd < 0) {
        *error = SystemError("cannot read " + path);
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const int64_t n = platform::ReadAll(fd, buffer, sizeof buffer);
        if (n < 0) {
            *error = SystemError("cannot read " + path);
            platform::CloseHandle(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The limit is checked after each append. When every read fills the buffer, a 70000-byte
        // file fails after the 17th piece (69632 bytes), since 16 pieces make exactly 65536, which
        // still passes.
        if (text.size() > kMaxKeyFileSize) {
            platform::CloseHandle(fd);
            *error = path + " is too large for a key file";
            return false;
        }
    }
    platform::CloseHandle(fd);
    return true;
}

// The text copy of the key is overwritten with zeros whether or not it parsed, so this buffer no
// longer holds the key when it is freed.
bool LoadSecretKey(const std::string& path, cabsign::SecretKey& key, std::string* error) {
    std::string text;
    if (!ReadSmallFile(path, text, error)) return false;
    const bool ok = cabsign::ParseSecretKey(text, key);
    std::fill(text.begin(), text.end(), '\0');
    if (!ok) *error = path + " is not a secret key file (made by cabtool keygen)";
    return ok;
}

// Everything up to and including the last '/', or empty for a bare name; NameOf returns the rest,
// so FolderOf(p) + NameOf(p) equals p.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    return path.substr(FolderOf(path).size());
}

// The folder a path lies in, opened (the current one for a bare name).
platform::Folder OpenFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    return platform::Folder::OpenTrusted(folder.empty() ? "." : folder);
}

// The next cabinet's path as the extraction finds it: the stored name made a
// plain file name in the first cabinet's folder.
bool NextCabinetPath(const std::string& folder, const std::string& stored, std::string& path) {
    // The stored name is copied into a zeroed buffer, which keeps it NUL-terminated. Names that
    // would fill the buffer are refused before PrepareNextCabinetName works on it. The result is
    // always joined to the first cabinet's folder.
    char name[FDI_NAME_BUFFER] = {};
    if (stored.size() >= sizeof name) return false;
    std::memcpy(name, stored.data(), stored.size());
    if (!cabclient::PrepareNextCabinetName(name, sizeof name)) return false;
    path = folder + name;
    return true;
}

// Reads the header area of the cabinet at `path`.
bool ReadHeader(const std::string& path, cabsign::HeaderArea& header, std::string* error) {
    const int fd = platform::OpenPathForReading(path);
    if (fd < 0) {
        *error = SystemError("cannot open " + path);
        return false;
    }
    // At most kMaxHeaderArea bytes are read. A shorter file gives a smaller n, and ParseHeaderArea
    // decides whether that is enough. The descriptor is closed before parsing because only this
    // prefix is needed.
    std::vector<uint8_t> prefix(kMaxHeaderArea);
    cabsign::FdSource source(fd);
    const std::ptrdiff_t n = cabsign::ReadFully(source, prefix.data(), prefix.size());
    platform::CloseHandle(fd);
    if (n < 0) {
        *error = SystemError("cannot read " + path);
        return false;
    }
    const cabsign::HeaderStatus status =
        cabsign::ParseHeaderArea(prefix.data(), static_cast<size_t>(n), header);
    if (status != cabsign::HeaderStatus::Ok) {
        *error = path + ": " + cabsign::HeaderStatusText(status);
        return false;
    }
    return true;
}

// The paths of the set that starts at `first`, in order.
bool CollectSet(const std::string& first, std::vector<std::string>& members, std::string* error) {
    // Every member is looked for in the first cabinet's folder. `members` grows as cabinets are
    // accepted and is left partly filled when a later one fails.
    const std::string folder = FolderOf(first);
    std::set<std::string> seen;
    std::string path = first;
    for (;;) {
        platform::PathInfo info;
        if (!platform::LookAtPath(path, platform::LinkAtPath::Look, &info)) {
            *error = SystemError("cannot read " + path);
            return false;
        }
        // Signing replaces the file: a link would be replaced, not what it
        // points to.
        if (info.kind != platform::EntryKind::File) {
            *error = path + " is not a regular file";
            return false;
        }
        cabsign::HeaderArea header;
        if (!ReadHeader(path, header, error)) return false;
        // Only the first path is checked for a previous cabinet, so signing can't start in the
        // middle of a set.
        if (members.empty() && header.HasPrev()) {
            *error = path + " is not the first cabinet of its set; give the first one";
            return false;
        }
        // A repeated path means the next-cabinet names loop, which would otherwise never end; for
        // example, a.cab naming b.cab naming a.cab stops at the second a.cab. The cap of 65535
        // members keeps the count within the uint16_t memberCount.
        if (!seen.insert(path).second || members.size() == UINT16_MAX) {
            *error = path + ": the set names this cabinet twice";
            return false;
        }
        members.push_back(path);
        // A cabinet that names no next one ends the set successfully.
        if (!header.HasNext()) return true;
        if (!NextCabinetPath(folder, header.nextCabinet, path)) {
            *error = members.back() + ": next cabinet name is not a plain file name";
            return false;
        }
    }
}

// New files under temporary names in one folder, removed unless kept; an
// interruption (Ctrl-C) removes them too.
class TempFiles {
  public:
    // In the folder `path` lies in.
    explicit TempFiles(const std::string& path) : folder_(OpenFolderOf(path)) {
        // The open error is saved because later calls may change errno; Create hands it back when
        // asked for a file.
        if (!folder_.IsOpen()) openError_ = errno;
    }
    // Removes each file not passed to Keep and frees its clean-up slot; a slot of -1 (registration
    // failed) is ignored by UnregisterTempFile. folder_ is still open here, because members are
    // destroyed after this body runs.
    ~TempFiles() {
        for (const Temp& temp : temps_) {
            folder_.RemoveFile(temp.name);
            UnregisterTempFile(temp.slot);
        }
    }
    // Not copyable: two copies would each remove and unregister the same files.
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    const platform::Folder& Folder() const { return folder_; }
    // A new file beside the file `neighbour` of the folder, readable by
    // its owner only; the descriptor, or -1 (errno set).
    int Create(const std::string& neighbour, std::string& name) {
        if (!folder_.IsOpen()) {
            errno = openError_;
            return -1;
        }
        // No interruption between the creation and the registration.
        if (!BeginTempCreation()) {
            errno = EINTR;
            return -1;
        }
        int fd = -1;
        // Up to 100 random names are tried, each a dot, the neighbour's name, ".signing-" and
        // RandomHex(3). Only a clash (EEXIST) tries again; any other error ends the loop at once.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            name = "." + neighbour + ".signing-" + platform::RandomHex(3);
            fd = folder_.CreateNewFile(name);
            if (fd < 0 && errno != EEXIST) break;
        }
        // errno is saved because registering and EndTempCreation may change it, and callers read
        // it through SystemError.
        const int error = errno;
        // Registration happens while the creation count is still held, so the interrupt clean-up,
        // which waits for that count to fall to zero, finds the file registered. If no slot is
        // free, only the destructor removes the file.
        if (fd >= 0) temps_.push_back({name, RegisterTempFile(folder_.Handle(), name.c_str())});
        EndTempCreation();
        errno = error;
        return fd;
    }
    // Keep is called once the file has its final name, so neither the destructor nor an
    // interruption deletes that name afterwards.
    void Keep(const std::string& name) {
        std::erase_if(temps_, [&](const Temp& temp) {
            if (temp.name != name) return false;
            UnregisterTempFile(temp.slot);
            return true;
        });
    }

  private:
    struct Temp {
        std::string name;
        int slot;
    };
    platform::Folder folder_;  // open while a file registered in it may be left
    // errno from the failed folder open, handed back by Create.
    int openError_ = 0;
    std::vector<Temp> temps_;
};

// Opens the folder only to flush it, so that its new entries reach the disk; false when the open
// or the flush fails.
bool FlushFolderOf(const std::string& path) {
    const platform::Folder folder = OpenFolderOf(path);
    return folder.IsOpen() && platform::FlushFolderFd(folder.Handle());
}

// Signs the cabinets read from `sources` as one set, in that order, and
// gives the signed copies the names `targets` (one each, all in the first
// target's folder; a source may be its own target). The signature covers
// the cabinets' bytes only, never the names they are read from, so a
// cabinet may be signed under a temporary name. Messages name the targets:
// a source's temporary name means nothing to the user.
bool SignFilesAs(const cabsign::SecretKey& key, const std::vector<std::string>& sources,
                 const std::vector<std::string>& targets,
                 const std::function<bool(std::string*)>& beforeNaming, std::string* error) {
    // Sources and targets must pair up one to one, and the count must fit memberCount's uint16_t.
    // Three sources with two targets, or no sources at all, are refused here.
    if (sources.empty() || sources.size() != targets.size() || sources.size() > UINT16_MAX) {
        *error = "cannot sign " + std::to_string(sources.size()) + " cabinets as one set";
        return false;
    }
    // First pass: every source is hashed, in order, into one set digest that each member's
    // signature carries. The sources are opened again in the second pass.
    cabsign::SetDigestBuilder digest;
    for (size_t i = 0; i < sources.size(); ++i) {
        const int fd = platform::OpenPathForReading(sources[i]);
        cabsign::FdSource source(fd);
        const bool ok = fd >= 0 && digest.Add(source);
        if (fd >= 0) platform::CloseHandle(fd);
        if (!ok) {
            *error = SystemError("cannot read " + targets[i]);
            return false;
        }
    }
    cabsign::SignRequest request;
    request.memberCount = static_cast<uint16_t>(sources.size());
    request.setDigest = digest.Finish();

    // Every signed cabinet is complete on disk before any of them takes its
    // name, so a failure leaves the set as it was.
    TempFiles temps(targets.front());
    std::vector<std::string> signedNames;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& target = targets[i];
        // The member index is 0-based: DescribeSignature shows cabinet 1 for member 0.
        request.member = static_cast<uint16_t>(i);
        const int in = platform::OpenPathForReading(sources[i]);
        if (in < 0) {
            *error = SystemError("cannot read " + target);
            return false;
        }
        std::string tempName;
        const int out = temps.Create(NameOf(target), tempName);
        if (out < 0) {
            *error = SystemError("cannot write beside " + target);
            platform::CloseHandle(in);
            return false;
        }
        cabsign::FdSource source(in);
        cabsign::FdSink sink(out);
        std::string why;
        bool ok = cabsign::WriteSignedCabinet(source, sink, key, request, &why);
        // The signed cabinet keeps the access of its source (the cabinet it
        // replaces, when signing in place).
        if (ok && (!platform::CopyFileAttributesOfHandle(in, out) || !platform::FlushFile(out))) {
            why = SystemError("cannot write");
            ok = false;
        }
        platform::CloseHandle(in);
        // A failed close also fails the copy, since a write error may only show up then; an
        // earlier error's text is kept.
        if (!platform::CloseHandle(out) && ok) {
            why = SystemError("cannot write");
            ok = false;
        }
        if (!ok) {
            *error = target + ": " + why;
            return false;
        }
        signedNames.push_back(tempName);
    }
    // beforeNaming runs after every copy is written and closed and before any rename. When it
    // fails, every target is left untouched and TempFiles removes the copies.
    if (beforeNaming && !beforeNaming(error)) return false;
    // A rename that fails after the first one is reported; the signed
    // cabinets renamed by then stay, as the ones they replaced are gone.
    const platform::Folder& folder = temps.Folder();
    for (size_t i = 0; i < targets.size(); ++i) {
        // Targets are replaced in order. Keep runs only for copies already renamed, so on a
        // failure at index i the destructor removes copies i onwards, while targets before i are
        // already signed.
        if (!folder.MoveReplacing(signedNames[i], folder, NameOf(targets[i]))) {
            *error = SystemError("cannot replace " + targets[i]);
            return false;
        }
        temps.Keep(signedNames[i]);
    }
    // Flushing the folder makes the renames themselves reach the disk.
    if (!platform::FlushFolderFd(folder.Handle())) {
        *error = SystemError("cannot flush the folder of " + targets.front());
        return false;
    }
    return true;
}

// Signs the set that starts at `first` in place, following it by the names
// in its headers; `members` gets its paths.
bool SignSetWithKey(const cabsign::SecretKey& key, const std::string& first,
                    std::vector<std::string>& members, std::string* error) {
    // The same list serves as sources and targets, so each cabinet is replaced by its own signed
    // copy; CollectSet's checks all pass before any cabinet is hashed.
    return CollectSet(first, members, error) && SignFilesAs(key, members, members, {}, error);
}

// Writes `text` as a new file `path` that `readers` may read: complete on
// disk before it takes its name, and never over an existing file.
bool WriteNewFile(const std::string& path, const std::string& text,
                  platform::NewFileReaders readers, std::string* error) {
    // The text is written and flushed under a temporary name, then linked under `path`. After
    // that, the destructor of temps removes only the temporary name, and the file stays under its
    // final name.
    TempFiles temps(path);
    std::string tempName;
    const int fd = temps.Create(NameOf(path), tempName);
    if (fd < 0) {
        *error = SystemError("cannot create " + path);
        return false;
    }
    cabsign::FdSink sink(fd);
    bool ok = platform::SetReadersOfHandle(fd, readers) && sink.Write(text.data(), text.size()) &&
              platform::FlushFile(fd);
    // The descriptor is closed even when an earlier step failed, and a failed close fails the
    // write.
    ok = platform::CloseHandle(fd) && ok;
    // A second name fails when the name exists, whoever made it meanwhile.
    const platform::Folder& folder = temps.Folder();
    if (!ok || !folder.LinkNoReplace(tempName, folder, NameOf(path))) {
        *error = errno == EEXIST ? path + " already exists" : SystemError("cannot write " + path);
        return false;
    }
    return true;
}

}  // namespace

// The key is loaded into a local and dropped; only the result and the error text matter.
bool CheckSecretKeyFile(const std::string& path, std::string* error) {
    cabsign::SecretKey key;
    return LoadSecretKey(path, key, error);
}

bool SignCabinetsAs(const std::string& keyPath, const std::vector<std::string>& sources,
                    const std::vector<std::string>& targets,
                    const std::function<bool(std::string*)>& beforeNaming, std::string* error) {
    cabsign::SecretKey key;
    // The key is loaded first, so a bad key file fails before any cabinet is read.
    return LoadSecretKey(keyPath, key, error) &&
           SignFilesAs(key, sources, targets, beforeNaming, error);
}

// Parses -o NAME and refuses when NAME.key or NAME.pub already exists. It then generates a key
// pair and writes the secret file (owner only) before the public one.
int KeygenMain(int argc, char** argv) {
    std::string output;
    const std::vector<Option> table = {
        {'o', "output", "NAME", "write NAME.key and NAME.pub",
         [&output](const std::string& value, std::string& error) {
             if (value.empty()) error = "-o needs a name";
             output = value;
             return !value.empty();
         }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kKeygenInfo, table, argc, argv);
    // When the parser has already ended the run itself, its status is returned unchanged.
    if (parsed.finished) return parsed.status;
    if (output.empty()) return CommandUsageError(kKeygenInfo, "no key name given (-o NAME)");
    if (!parsed.operands.empty())
        return CommandUsageError(kKeygenInfo, "unexpected '" + parsed.operands[0] + "'");
    const std::string secretPath = output + ".key", publicPath = output + ".pub";
    // Installed before any file is created, so an interruption during the writes removes the
    // temporary files.
    InstallTempCleanup();
    // This early check gives a clear message; WriteNewFile still refuses a name that appears in
    // the meantime.
    for (const std::string& path : {secretPath, publicPath})
        if (platform::AnythingAt(path)) return Failure("keygen", path + " already exists");

    cabsign::SecretKey key;
    if (!key.Generate()) return Failure("keygen", "no source of randomness");
    std::string error;
    std::string secretText = cabsign::FormatSecretKey(key);
    const bool secretWritten =
        WriteNewFile(secretPath, secretText, platform::NewFileReaders::OwnerOnly, &error);
    // The secret text is zeroed whether or not it was written.
    std::fill(secretText.begin(), secretText.end(), '\0');
    if (!secretWritten) return Failure("keygen", error);
    // The public file holds one line: the formatted public key and a newline.
    if (!WriteNewFile(publicPath, cabsign::FormatPublicKey(key.Public()) + "\n",
                      platform::NewFileReaders::Everyone, &error)) {
        OpenFolderOf(secretPath).RemoveFile(NameOf(secretPath));  // half a key pair is no use
        return Failure("keygen", error);
    }
    // Flushes the shared folder so that both new names reach the disk.
    FlushFolderOf(secretPath);
    std::printf("%s: secret key (keep it private)\n%s: public key, key id %s\n", secretPath.c_str(),
                publicPath.c_str(), cabsign::KeyIdText(key.Public().Id()).c_str());
    return kExitOk;
}

// Loads the key once, then signs the set of each operand. Given a1.cab a2.cab of one set, the set
// is signed once and a2.cab is skipped. The command stops at the first set that fails, and sets
// signed before it stay signed.
int SignMain(int argc, char** argv) {
    std::string keyPath;
    const std::vector<Option> table = {
        {'k', "key", "NAME.key", "the secret key to sign with (from cabtool keygen)",
         [&keyPath](const std::string& value, std::string& error) {
             if (value.empty()) error = "--key needs a file";
             keyPath = value;
             return !value.empty();
         }},
    };
    ParsedCommandLine parsed = ParseCommandLine(kSignInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    if (keyPath.empty())
        return CommandUsageError(kSignInfo, "no secret key given (--key NAME.key)");
    if (parsed.operands.empty()) return CommandUsageError(kSignInfo, "no cabinet given");
    cabsign::SecretKey key;
    std::string error;
    if (!LoadSecretKey(keyPath, key, &error)) return Failure("sign", error);
    InstallTempCleanup();
    std::set<std::string> done;
    for (const std::string& cabinet : parsed.operands) {
        if (done.count(cabinet) != 0) continue;  // signed with an earlier set
        std::vector<std::string> members;
        if (!SignSetWithKey(key, cabinet, members, &error)) return Failure("sign", error);
        done.insert(members.begin(), members.end());
        // "cabinet" gets an "s" for any count other than one.
        std::printf("%s: signed %zu cabinet%s with key %s\n", cabinet.c_str(), members.size(),
                    members.size() == 1 ? "" : "s", cabsign::KeyIdText(key.Public().Id()).c_str());
    }
    return kExitOk;
}

namespace {

// Hands VerifySet the cabinets of a set one at a time. Position 0 is the path given; later
// positions are built from the stored next-cabinet name in that path's folder. At most one
// descriptor is open, and each Open closes the previous one, so a returned source is usable only
// until the next Open or the reader's destruction.
class FileSetReader : public cabsign::SetReader {
  public:
    explicit FileSetReader(std::string first)
        : first_(std::move(first)), folder_(FolderOf(first_)) {}
    std::unique_ptr<cabsign::ByteSource> Open(unsigned position, const std::string& storedName,
                                              std::string& shownName, std::string& error) override {
        std::string path = first_;
        if (position > 0 && !NextCabinetPath(folder_, storedName, path)) {
            error = "next cabinet name is not a plain file name";
            return nullptr;
        }
        // shownName is set before opening, so a failure message can name the path.
        shownName = path;
        close();
        fd_ = platform::OpenPathForReading(path);
        if (fd_ < 0) {
            error = SystemError(path);
            return nullptr;
        }
        return std::make_unique<cabsign::FdSource>(fd_);
    }
    ~FileSetReader() override { close(); }

  private:
    void close() {
        if (fd_ >= 0) platform::CloseHandle(fd_);
        fd_ = -1;
    }
    std::string first_, folder_;
    int fd_ = -1;
};

}  // namespace

// Collects every key from all --key files, then verifies the single cabinet and its set. A key
// file that can't be read or holds no key also exits with kExitNotVerified, not kExitFailed.
int VerifyMain(int argc, char** argv) {
    std::vector<std::string> keyPaths;
    const std::vector<Option> table = {
        {'k', "key", "NAME.pub", "a public key file to trust; may be given again",
         [&keyPaths](const std::string& value, std::string& error) {
             if (value.empty()) error = "--key needs a file";
             keyPaths.push_back(value);
             return !value.empty();
         },
         true},
    };
    ParsedCommandLine parsed = ParseCommandLine(kVerifyInfo, table, argc, argv);
    if (parsed.finished) return parsed.status;
    if (keyPaths.empty())
        return CommandUsageError(kVerifyInfo, "no public key given (--key NAME.pub)");
    if (parsed.operands.size() != 1) return CommandUsageError(kVerifyInfo, "give one cabinet");
    std::vector<cabsign::PublicKey> keys;
    for (const std::string& path : keyPaths) {
        std::string text, error;
        std::vector<cabsign::PublicKey> found;
        if (!ReadSmallFile(path, text, &error)) return Failure("verify", error, kExitNotVerified);
        // A file that parses but yields no key also fails; when the parser gives no reason, "holds
        // no key" is shown.
        if (!cabsign::ParseTrustedKeys(text, found, &error) || found.empty())
            return Failure("verify",
                           path + ": " + (found.empty() && error.empty() ? "holds no key" : error),
                           kExitNotVerified);
        keys.insert(keys.end(), found.begin(), found.end());
    }
    FileSetReader reader(parsed.operands[0]);
    const cabsign::SetCheck check = cabsign::VerifySet(reader, keys, false);
    if (!check.valid) return Failure("verify", check.reason, kExitNotVerified);
    // For a set of three, this prints "…: valid signature on all 3 cabinets of its set by key …".
    // The temporary string lives until printf returns, as it ends with the full expression. The
    // key id shown is the one in the first member's block.
    std::printf(
        "%s: valid signature%s by key %s\n", parsed.operands[0].c_str(),
        check.members.size() == 1
            ? ""
            : (" on all " + std::to_string(check.members.size()) + " cabinets of its set").c_str(),
        cabsign::KeyIdText(check.members.front().block.keyId).c_str());
    return kExitOk;
}

// Only reads the signature block of this one cabinet and checks it against no key. A cabinet that
// can't be opened or read, or isn't a cabinet, gives an empty string. Member 0 of a set of 3 shows
// as "cabinet 1 of 3".
std::string DescribeSignature(const std::string& cabinetPath) {
    const int fd = platform::OpenPathForReading(cabinetPath);
    if (fd < 0) return "";
    cabsign::FdSource source(fd);
    const cabsign::CabinetCheck check = cabsign::InspectCabinet(source);
    platform::CloseHandle(fd);
    if (check.verdict == cabsign::Verdict::NotCabinet ||
        check.verdict == cabsign::Verdict::ReadFailed)
        return "";
    if (check.verdict == cabsign::Verdict::Unsigned) return "not signed";
    return "signed by key " + cabsign::KeyIdText(check.block.keyId) + ", cabinet " +
           std::to_string(check.block.member + 1) + " of " +
           std::to_string(check.block.memberCount) + " (not checked here; see cabtool verify)";
}

}  // namespace cabtool
