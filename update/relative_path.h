// Paths below the client folder, as the install journal keeps them:
// '/'-separated, no empty, "." or ".." component, no leading separator.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace install {

// full = clientDir + "/" + rel; false when full is not below clientDir or a
// component is "." or "..". Empty components (doubled separators) are dropped.
bool ToRelative(const std::string& clientDir, const std::string& full, std::string& rel);
std::vector<std::string> SplitRelative(const std::string& rel);
std::string JoinRelative(const std::string& folder, const std::string& name);
// "a/b/c" -> "a/b" and "c"; "c" -> "" and "c".
void SplitRelativePath(const std::string& rel, std::string& folder, std::string& name);
// "/x/y/z" -> "/x/y" and "z".
void SplitFullPath(const std::string& full, std::string& folder, std::string& name);

// Folders below root kept open while a phase runs, so a thousand targets in a
// hundred folders open each folder once rather than walking to it each time.
class FolderCache {
  public:
    explicit FolderCache(const platform::Folder& root) : m_root(root) {}
    // The folder rel below root, or nullptr (errno set) when it can't be opened.
    const platform::Folder* Get(const std::string& rel);

  private:
    const platform::Folder& m_root;
    std::map<std::string, platform::Folder> m_open;
};

}  // namespace install
