// Linux side of the power-loss simulator (fault.h).
//
// The durable state is kept per identity, not per path: a folder's durable
// entries map names to identities, and a file's durable bytes belong to its
// identity. That is how a disk behaves: a rename that was not flushed leaves
// the old name pointing at the same data. An identity is the inode number
// with the birth time, so an inode number that the file system hands out
// again to a new file is not mistaken for the old file.
#include "platform/power_loss_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fault.h"
#include "platform/folder_names_linux.h"
#include "platform/remove_tree_linux.h"

namespace platform {
namespace {

constexpr char kAttributeXattr[] = "user.morrowgate.attributes";

struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t bornSec = 0;
    uint32_t bornNsec = 0;
    auto operator<=>(const Identity&) const = default;
};

enum class Kind { kFile, kFolder, kLink, kOther };

// What a flush makes durable of one file or folder besides its entries.
struct Metadata {
    mode_t mode = 0;
    std::optional<std::string> attributes;  // the attribute record, when present
};

struct FileState {
    std::string bytes;
    Metadata meta;
};

struct Entry {
    Identity id;
    Kind kind = Kind::kOther;
    std::string linkTarget;
};

struct FolderState {
    std::map<std::string, Entry> entries;
    Metadata meta;
};

struct TreeState {
    std::map<Identity, FileState> files;
    std::map<Identity, FolderState> folders;
};

struct Armed {
    PowerLossMode mode = PowerLossMode::kOff;
    uint64_t seed = 0;
    std::string root;
    Identity rootId;
    TreeState durable;
};

std::mutex g_lock;
Armed g_armed;

Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::kFile;
    if (S_ISDIR(mode)) return Kind::kFolder;
    if (S_ISLNK(mode)) return Kind::kLink;
    return Kind::kOther;
}

// statx of name in folder fd (name "" with AT_EMPTY_PATH: fd itself).
bool Stat(int fd, const char* name, int flags, Identity* id, mode_t* mode) {
    struct statx sx {};
    if (::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MODE | STATX_BTIME, &sx) !=
        0) {
        return false;
    }
    id->dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    id->ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        id->bornSec = sx.stx_btime.tv_sec;
        id->bornNsec = sx.stx_btime.tv_nsec;
    }
    *mode = sx.stx_mode;
    return true;
}

std::optional<std::string> ReadAttributeRecord(int fd) {
    char buffer[64];
    const ssize_t n = ::fgetxattr(fd, kAttributeXattr, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// Reads a file's bytes through a descriptor of its own, so a write-only fd
// or the position of the caller's fd doesn't matter.
bool ReadBytes(int fd, std::string* bytes) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int in = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bytes->clear();
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    return ok;
}

bool CaptureFile(int fd, FileState* file) {
    Identity id;
    if (!Stat(fd, "", AT_EMPTY_PATH, &id, &file->meta.mode)) return false;
    file->meta.attributes = ReadAttributeRecord(fd);
    return ReadBytes(fd, &file->bytes);
}

// Captures the entries and metadata of the folder open on fd.
bool CaptureFolder(int fd, FolderState* folder) {
    Identity self;
    if (!Stat(fd, "", AT_EMPTY_PATH, &self, &folder->meta.mode)) return false;
    folder->meta.attributes = ReadAttributeRecord(fd);
    folder->entries.clear();
    std::vector<std::string> names;
    bool ok = detail::ListNamesAt(fd, names);
    for (const std::string& name : names) {
        Entry entry;
        mode_t mode = 0;
        if (!Stat(fd, name.c_str(), 0, &entry.id, &mode)) {
            ok = false;
            continue;
        }
        entry.kind = KindOf(mode);
        if (entry.kind == Kind::kLink) {
            char target[4096];
            const ssize_t n = ::readlinkat(fd, name.c_str(), target, sizeof target);
            if (n >= 0) entry.linkTarget.assign(target, static_cast<size_t>(n));
        }
        folder->entries[name] = entry;
    }
    return ok;
}

// Captures the whole tree below the folder open on fd into state.
bool CaptureTree(int fd, const Identity& id, TreeState* state, int depth = 0) {
    if (depth > 64) return false;
    FolderState folder;
    bool ok = CaptureFolder(fd, &folder);
    for (const auto& [name, entry] : folder.entries) {
        if (entry.kind != Kind::kFile && entry.kind != Kind::kFolder) continue;
        if (entry.kind == Kind::kFolder && state->folders.count(entry.id) != 0) continue;
        const int child = ::openat(
            fd, name.c_str(),
            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (entry.kind == Kind::kFolder ? O_DIRECTORY : 0));
        if (child < 0) {
            ok = false;
            continue;
        }
        if (entry.kind == Kind::kFolder) {
            ok = CaptureTree(child, entry.id, state, depth + 1) && ok;
        } else {
            FileState file;
            ok = CaptureFile(child, &file) && ok;
            state->files[entry.id] = std::move(file);
        }
        ::close(child);
    }
    state->folders[id] = std::move(folder);
    return ok;
}

bool CaptureRoot(const std::string& root, Identity* rootId, TreeState* state) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    mode_t mode = 0;
    bool ok = Stat(fd, "", AT_EMPTY_PATH, rootId, &mode);
    ok = ok && CaptureTree(fd, *rootId, state);
    ::close(fd);
    return ok;
}

// The tree as it will be written back.
struct ImageNode {
    Kind kind = Kind::kFile;
    std::string bytes;  // file bytes or link target
    Metadata meta;
    std::map<std::string, ImageNode> children;
};

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class ImageBuilder {
  public:
    ImageBuilder(const Armed& armed, const TreeState& live) : m_armed(armed), m_live(live) {}

    ImageNode Folder(const Identity& id, const std::string& path) {
        ImageNode node;
        node.kind = Kind::kFolder;
        const FolderState* state = Choose(m_armed.durable.folders, m_live.folders, id, path,
                                          m_armed.mode == PowerLossMode::kKeepNames);
        if (state == nullptr) {
            // Made since arming and never flushed: it exists (its parent's
            // entry says so) but holds nothing.
            const auto live = m_live.folders.find(id);
            node.meta = live != m_live.folders.end() ? live->second.meta : Metadata{0755, {}};
            return node;
        }
        node.meta = state->meta;
        m_path.insert(id);
        for (const auto& [name, entry] : state->entries) {
            if (entry.kind == Kind::kFolder) {
                // A folder inside itself can only come from mixing entries of
                // different moments; a disk would not show it.
                if (m_path.count(entry.id) == 0) {
                    node.children[name] = Folder(entry.id, path + "/" + name);
                }
            } else if (entry.kind == Kind::kFile) {
                node.children[name] = File(entry.id, path + "/" + name);
            } else if (entry.kind == Kind::kLink) {
                ImageNode link;
                link.kind = Kind::kLink;
                link.bytes = entry.linkTarget;
                node.children[name] = std::move(link);
            }
        }
        m_path.erase(id);
        return node;
    }

  private:
    ImageNode File(const Identity& id, const std::string& path) {
        ImageNode node;
        const FileState* state = Choose(m_armed.durable.files, m_live.files, id, path,
                                        m_armed.mode == PowerLossMode::kKeepData);
        if (state != nullptr) {
            node.bytes = state->bytes;
            node.meta = state->meta;
        } else {
            // Never flushed: the name may be durable, the data is not.
            const auto live = m_live.files.find(id);
            node.meta = live != m_live.files.end() ? live->second.meta : Metadata{0644, {}};
        }
        return node;
    }

    // The state at the crash or the durable one, as the mode says. The
    // random choice hangs on the seed and the path in the image (not on
    // inode numbers), so a seed gives the same choices in every run.
    template <typename State>
    const State* Choose(const std::map<Identity, State>& durable,
                        const std::map<Identity, State>& live, const Identity& id,
                        const std::string& path, bool modeKeepsLive) {
        bool useLive = modeKeepsLive;
        if (m_armed.mode == PowerLossMode::kRandom) {
            uint64_t hash = Mix(m_armed.seed);
            for (const char c : path) hash = Mix(hash ^ static_cast<unsigned char>(c));
            useLive = (hash & 1) != 0;
        }
        if (useLive) {
            const auto found = live.find(id);
            if (found != live.end()) return &found->second;
        }
        const auto found = durable.find(id);
        return found != durable.end() ? &found->second : nullptr;
    }

    const Armed& m_armed;
    const TreeState& m_live;
    std::set<Identity> m_path;
};

// Removes everything inside the folder open on fd; links are removed, never
// followed.
bool EmptyFolder(int fd) {
    std::vector<std::string> names;
    bool ok = detail::ListNamesAt(fd, names);
    for (const std::string& name : names) ok = detail::RemoveTreeAt(fd, name.c_str()) && ok;
    return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Attribute record first, permission bits last: a read-only file takes no
// attribute record from a user other than root.
bool ApplyMetadata(int fd, const Metadata& meta) {
    bool ok = true;
    if (meta.attributes) {
        ok = ::fsetxattr(fd, kAttributeXattr, meta.attributes->data(), meta.attributes->size(),
                         0) == 0;
    }
    return ::fchmod(fd, meta.mode & 07777) == 0 && ok;
}

bool WriteChildren(int fd, const ImageNode& folder) {
    bool ok = true;
    for (const auto& [name, node] : folder.children) {
        if (node.kind == Kind::kLink) {
            ok = ::symlinkat(node.bytes.c_str(), fd, name.c_str()) == 0 && ok;
        } else if (node.kind == Kind::kFolder) {
            if (::mkdirat(fd, name.c_str(), 0700) != 0) {
                ok = false;
                continue;
            }
            const int child =
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            ok = WriteChildren(child, node) && ok;
            ok = ApplyMetadata(child, node.meta) && ok;
            ::close(child);
        } else {
            const int out = ::openat(fd, name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0) {
                ok = false;
                continue;
            }
            ok = WriteAll(out, node.bytes) && ok;
            ok = ApplyMetadata(out, node.meta) && ok;
            ok = ::close(out) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

bool ArmPowerLoss(PowerLossMode mode, const std::string& root, uint64_t seed) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_armed = Armed{};
    if (mode == PowerLossMode::kOff) return true;
    Armed armed;
    armed.mode = mode;
    armed.seed = seed;
    armed.root = root;
    if (!CaptureRoot(root, &armed.rootId, &armed.durable)) return false;
    g_armed = std::move(armed);
    return true;
}

void DisarmPowerLoss() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_armed = Armed{};
}

bool PowerLossArmed() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_armed.mode != PowerLossMode::kOff;
}

bool SimulatePowerCut() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_armed.mode == PowerLossMode::kOff) return false;
    TreeState live;
    Identity liveRoot;
    CaptureRoot(g_armed.root, &liveRoot, &live);  // what can't be read counts as lost
    if (liveRoot != g_armed.rootId) return false;
    const ImageNode image = ImageBuilder(g_armed, live).Folder(g_armed.rootId, "");
    const int fd = ::open(g_armed.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = EmptyFolder(fd);
    ok = WriteChildren(fd, image) && ok;
    ::close(fd);
    return ok;
}

namespace detail {

void NoteFlushed(int fd) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_armed.mode == PowerLossMode::kOff) return;
    Identity id;
    mode_t mode = 0;
    if (!Stat(fd, "", AT_EMPTY_PATH, &id, &mode) || id.dev != g_armed.rootId.dev) return;
    if (S_ISDIR(mode)) {
        FolderState folder;
        if (CaptureFolder(fd, &folder)) g_armed.durable.folders[id] = std::move(folder);
    } else if (S_ISREG(mode)) {
        FileState file;
        if (CaptureFile(fd, &file)) g_armed.durable.files[id] = std::move(file);
    }
}

}  // namespace detail
}  // namespace platform
