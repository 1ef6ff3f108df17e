/*
 * Converts between full paths and relative paths joined by '/' under a client folder, and keeps
 * folder handles open by relative path. ToRelative splits with SplitRelative, refuses "." and
 * "..", and rebuilds the path with JoinRelative. FolderCache::Get opens each folder through its
 * parent, starting from the root.
 */
#include "update/relative_path.h"

namespace install {

std::vector<std::string> SplitRelative(const std::string& rel) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : rel) {
        if (c == '/') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

bool ToRelative(const std::string& clientDir, const std::string& full, std::string& rel) {
    std::string base = clientDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (full.size() <= base.size() || full.compare(0, base.size(), base) != 0) return false;
    // The prefix must end at a separator: base "/opt/app" accepts "/opt/app/x" but not
    // "/opt/apps/x".
    if (base != "/" && full[base.size()] != '/') return false;
    rel.clear();
    for (const std::string& part : SplitRelative(full.substr(base.size()))) {
        if (part == "." || part == "..") return false;
        rel = JoinRelative(rel, part);
    }
    // A path that adds only slashes to the base, such as "/opt/app//", leaves no parts and fails.
    return !rel.empty();
}

std::string JoinRelative(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // Appended in place: g++ 12 warns falsely (-Wrestrict) about folder + "/" + name.
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder).append(1, '/').append(name);
    return joined;
}

void SplitRelativePath(const std::string& rel, std::string& folder, std::string& name) {
    const size_t slash = rel.rfind('/');
    folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

void SplitFullPath(const std::string& full, std::string& folder, std::string& name) {
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = full;
        return;
    }
    // A file directly under the root keeps "/" as its folder.
    folder.assign(full, 0, slash == 0 ? 1 : slash);
    name.assign(full, slash + 1, std::string::npos);
}

const platform::Folder* FolderCache::Get(const std::string& rel) {
    if (rel.empty()) return &m_root;
    const auto found = m_open.find(rel);
    if (found != m_open.end()) return &found->second;
    // Bounded: a tree of thousands of folders must not run out of handles.
    if (m_open.size() >= 256) m_open.clear();
    std::string parentRel, name;
    SplitRelativePath(rel, parentRel, name);
    // Parents open first, recursively: "a/b/c" opens "a", then "a/b". A returned pointer lasts
    // only until a later call clears the cache.
    const platform::Folder* parent = Get(parentRel);
    if (parent == nullptr) return nullptr;
    platform::Folder child = parent->OpenChild(name);
    if (!child.IsOpen()) return nullptr;
    return &m_open.emplace(rel, std::move(child)).first->second;
}

}  // namespace install
