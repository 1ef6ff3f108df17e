// Snapshots of a folder tree for tests that must show "exactly the old tree
// or exactly the new one, nothing extra": every entry below a root by
// relative path, with its kind, bytes, attribute word and link target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

enum class NodeKind { kFile, kFolder, kLink, kOther };

struct TreeNode {
    NodeKind kind = NodeKind::kOther;
    std::string bytes;        // files only
    uint32_t attributes = 0;  // the attribute word the platform reports; 0 for links
    std::string linkTarget;   // links only
    bool operator==(const TreeNode&) const = default;
};

// Relative path ('/'-separated) -> node. Folders appear as entries too, so
// an extra empty folder is a difference.
using Tree = std::map<std::string, TreeNode>;

// Reads the tree below root without following links. Entries whose relative
// path equals one of skip, or lies below it, are left out. A missing root
// gives an empty tree.
Tree SnapshotTree(const std::string& root, const std::vector<std::string>& skip = {});

// Empty when the trees are equal; else a readable account of the first
// differences (missing, extra, changed entries), at most maxLines of them.
std::string DescribeDifferences(const Tree& expected, const Tree& actual, size_t maxLines = 8);

// Creates every entry of tree below root (which must exist; nothing there is
// removed first): folders, files with their bytes and attribute word (a
// read-only word gives mode 0444, else 0644; folders 0755), links. False when
// anything could not be made.
bool WriteTree(const std::string& root, const Tree& tree);

// One line per entry, for messages.
std::string DescribeTree(const Tree& tree);

}  // namespace testsupport
