// Whole-file reads and writes and a plain snapshot of a folder's files, for
// tests that compare installations before and after a run.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes bytes to path, creating the folders on the way.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file below dir by relative path, with its bytes; empty when
// dir does not exist.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file()) files[fs::relative(item.path(), dir).string()] = ReadFile(item.path());
    return files;
}

}  // namespace testsupport
