/*
 * Snapshots a folder tree into a Tree keyed by relative path, describes the differences between
 * two snapshots, and writes a snapshot back to disk. Walk recurses with lstat, so links are
 * recorded as links and never followed. AttributeWord derives each file's or folder's word from
 * its mode bits and an extended attribute, and SetAttributeWord writes the same word back.
 * DescribeDifferences merges both trees in one pass in key order. WriteTree relies on that order
 * to create each folder before its contents, and applies folder attributes only at the end.
 */
#include "tree_snapshot.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The platform's attribute word, read without the platform layer so that a
// snapshot neither counts as file-system operations nor follows links:
// read-only is the owner write bit, hidden/system/archive come from the
// attribute record, a file without one reads archive.
uint32_t AttributeWord(const std::string& path, const struct stat& st) {
    const bool folder = S_ISDIR(st.st_mode);
    // Without a record, a file starts as 0x20 (archive) and a folder starts with no bits.
    uint32_t kept = folder ? 0 : 0x20;
    unsigned char stored[4];
    if (::lgetxattr(path.c_str(), "user.morrowgate.attributes", stored, sizeof stored) ==
        sizeof stored) {
        // Only the low two record bytes count, masked by 0xA6. For example, stored[0]=0x22 and
        // stored[1]=0 give kept 0x22.
        kept = (static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8) & 0xA6;
    }
    uint32_t word = kept & ~0x80u;
    if (folder) word |= 0x10;
    if ((st.st_mode & S_IWUSR) == 0) word |= 0x01;
    // An empty word reads as 0x80. For example, a writable file whose record stores 0 gives word
    // 0, so 0x80 is returned.
    return word == 0 ? 0x80 : word;
}

// The inverse of AttributeWord: the attribute record only when the word
// differs from what a file or folder without one reads.
bool SetAttributeWord(const std::string& path, uint32_t word, mode_t writableMode) {
    const uint32_t stored = word & 0x26;  // hidden, system, archive
    // Example: a file with word 0x20 has stored 0x20, which equals implied, so no record is
    // written.
    const uint32_t implied = (word & 0x10) != 0 ? 0 : 0x20;
    bool ok = true;
    if (stored != implied) {
        const unsigned char record[4] = {static_cast<unsigned char>(stored), 0, 0, 0};
        ok = ::lsetxattr(path.c_str(), "user.morrowgate.attributes", record, sizeof record, 0) == 0;
    }
    const mode_t mode =
        (word & 0x01) != 0 ? (writableMode & ~static_cast<mode_t>(0222)) : writableMode;
    // chmod runs even when the record write failed, and both results decide the return value.
    return ::chmod(path.c_str(), mode) == 0 && ok;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Matches the skipped path itself and anything below it: "a" skips "a/b" but not "ab".
bool Skipped(const std::string& rel, const std::vector<std::string>& skip) {
    for (const std::string& s : skip) {
        if (rel == s ||
            (rel.size() > s.size() && rel.compare(0, s.size(), s) == 0 && rel[s.size()] == '/')) {
            return true;
        }
    }
    return false;
}

void Walk(const std::string& root, const std::string& rel, const std::vector<std::string>& skip,
          Tree* tree) {
    std::error_code error;
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    // The error_code form yields no entries for an unreadable folder instead of throwing.
    for (const auto& item : fs::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        if (Skipped(childRel, skip)) continue;
        const std::string path = item.path().string();
        struct stat st {};
        // An entry that vanishes between the listing and lstat is left out of the tree.
        if (::lstat(path.c_str(), &st) != 0) continue;
        TreeNode node;
        if (S_ISLNK(st.st_mode)) {
            node.kind = NodeKind::kLink;
            node.linkTarget = fs::read_symlink(item.path(), error).string();
        } else if (S_ISDIR(st.st_mode)) {
            node.kind = NodeKind::kFolder;
            node.attributes = AttributeWord(path, st);
            // The folder's contents are entered under their own keys before the folder's own node
            // is stored.
            Walk(root, childRel, skip, tree);
        } else if (S_ISREG(st.st_mode)) {
            node.kind = NodeKind::kFile;
            node.attributes = AttributeWord(path, st);
            node.bytes = ReadBytes(path);
        }
        (*tree)[childRel] = std::move(node);
    }
}

const char* KindName(NodeKind kind) {
    switch (kind) {
        case NodeKind::kFile:
            return "file";
        case NodeKind::kFolder:
            return "folder";
        case NodeKind::kLink:
            return "link";
        case NodeKind::kOther:
            return "special";
    }
    return "?";
}

std::string Hex(uint32_t value) {
    char text[16];
    // %02X pads to at least two hex digits, so 0x20 prints as "0x20" and 0x1 as "0x01".
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string Summary(const TreeNode& node) {
    std::string text = KindName(node.kind);
    if (node.kind == NodeKind::kFile) text += ", " + std::to_string(node.bytes.size()) + " bytes";
    if (node.kind == NodeKind::kLink) text += " -> " + node.linkTarget;
    if (node.kind != NodeKind::kLink) text += ", attributes " + Hex(node.attributes);
    return text;
}

// What differs between two nodes at the same path.
std::string Change(const TreeNode& expected, const TreeNode& actual) {
    // A change of kind or link target is reported as the two whole summaries.
    if (expected.kind != actual.kind || expected.linkTarget != actual.linkTarget) {
        return Summary(expected) + " became " + Summary(actual);
    }
    std::string text;
    if (expected.bytes != actual.bytes) {
        size_t at = 0;
        // Stops at the first differing offset, or at the shorter length when one side is a prefix
        // of the other.
        while (at < expected.bytes.size() && at < actual.bytes.size() &&
               expected.bytes[at] == actual.bytes[at])
            ++at;
        text = "bytes differ from offset " + std::to_string(at) + " (" +
               std::to_string(expected.bytes.size()) + " expected, " +
               std::to_string(actual.bytes.size()) + " found)";
    }
    if (expected.attributes != actual.attributes) {
        if (!text.empty()) text += "; ";
        text += "attributes " + Hex(expected.attributes) + " became " + Hex(actual.attributes);
    }
    return text;
}

}  // namespace

Tree SnapshotTree(const std::string& root, const std::vector<std::string>& skip) {
    Tree tree;
    Walk(root, "", skip, &tree);
    return tree;
}

std::string DescribeDifferences(const Tree& expected, const Tree& actual, size_t maxLines) {
    std::vector<std::string> lines;
    size_t total = 0;
    const auto add = [&](const std::string& line) {
        // total counts every difference, so the closing line can report how many were left out
        // after maxLines.
        if (++total <= maxLines) lines.push_back(line);
    };
    auto e = expected.begin();
    auto a = actual.begin();
    while (e != expected.end() || a != actual.end()) {
        // A merge over both trees in key order: a key present only in expected is missing, and one
        // present only in actual is extra.
        if (a == actual.end() || (e != expected.end() && e->first < a->first)) {
            add("missing " + e->first + " (" + Summary(e->second) + ")");
            ++e;
        } else if (e == expected.end() || a->first < e->first) {
            add("extra " + a->first + " (" + Summary(a->second) + ")");
            ++a;
        } else {
            // Relies on TreeNode's operator==; Change then names the fields that differ.
            if (!(e->second == a->second))
                add("changed " + e->first + ": " + Change(e->second, a->second));
            ++e;
            ++a;
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (total > lines.size())
        text += "... and " + std::to_string(total - lines.size()) + " more differences\n";
    return text;
}

bool WriteTree(const std::string& root, const Tree& tree) {
    bool ok = true;
    std::vector<std::pair<std::string, uint32_t>> folders;
    // The map's order puts every folder before what is inside it.
    for (const auto& [rel, node] : tree) {
        const std::string path = root + "/" + rel;
        if (node.kind == NodeKind::kFolder) {
            // A failed mkdir (an existing folder, say) marks the result as failed but the rest of
            // the tree is still written.
            ok = ::mkdir(path.c_str(), 0755) == 0 && ok;
            folders.emplace_back(path, node.attributes);
        } else if (node.kind == NodeKind::kLink) {
            ok = ::symlink(node.linkTarget.c_str(), path.c_str()) == 0 && ok;
        } else if (node.kind == NodeKind::kFile) {
            {
                std::ofstream out(path, std::ios::binary);
                out << node.bytes;
                ok = out.good() && ok;
            }
            ok = SetAttributeWord(path, node.attributes, 0644) && ok;
        }
    }
    // Folders last, deepest first: a read-only folder takes no new entries.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        ok = SetAttributeWord(it->first, it->second, 0755) && ok;
    }
    return ok;
}

std::string DescribeTree(const Tree& tree) {
    std::string text;
    for (const auto& [path, node] : tree) text += "  " + path + " (" + Summary(node) + ")\n";
    return text;
}

}  // namespace testsupport
