// The files "cabtool create" packs: the paths given, folder trees walked in
// name order. Anything that cannot be stored (unreadable, a name a cabinet
// cannot hold, a second file under one stored name) is warned about once and
// left out, so the rest is still packed; what a cabinet cannot keep (empty
// folders, times outside 1980-2107, permission bits beyond read-only and
// executable) is warned about too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/named_paths.h"

namespace cabtool {

struct InputFile {
    std::string storedName;  // Windows-style, UTF-8
    std::string path;        // where to read it
    uint64_t size = 0;
    uint16_t date = 0, time = 0, attribs = 0;
};

class InputCollector {
  public:
    // Files larger than maxFileSize are warned about and left out: one
    // cabinet's folder holds at most 65535 blocks, a file at most 4 GB.
    InputCollector(std::FILE* err, uint64_t maxFileSize) : m_err(err), m_maxFileSize(maxFileSize) {}

    // A path given by the user: a file (stored under its own name) or a
    // folder (its files stored relative to it).
    void AddPath(const std::string& path);
    // Warnings about what the format cannot keep, one line per kind.
    void ReportLosses();

    std::vector<InputFile>& Files() { return m_files; }
    // Inputs left out (each warned about): the run ends with status 1.
    unsigned Skipped() const { return m_skipped; }

  private:
    void Skip(const std::string& what);
    void AddTree(const std::string& dir, const std::string& prefix);
    void AddFile(const std::string& path, const std::string& storedName,
                 const platform::PathInfo& info);

    std::FILE* m_err;
    uint64_t m_maxFileSize;
    std::vector<InputFile> m_files;
    std::set<std::string> m_names;
    unsigned m_skipped = 0;
    // What the format cannot keep: a count and the first example each.
    uint64_t m_emptyFolders = 0, m_clampedTimes = 0, m_lostModes = 0;
    std::string m_emptyExample, m_timeExample, m_modeExample;
};

// The modification time as local DOS date and time (2-second steps); false
// when it lies outside 1980-2107 and was clamped to the nearest end.
bool ToDosDateTime(int64_t when, uint16_t& date, uint16_t& time);

}  // namespace cabtool
