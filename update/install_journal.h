// The install journal: everything needed to finish or undo an update run
// after the process died or the machine lost power at any instant.
//
// It lives in the client folder as "Update.journal" and is written whole
// under a temporary name, flushed, renamed into place and the folder flushed,
// before the run changes anything in the installation. Records appended
// later mark the phases: "commit" once every new file is in place and
// durable (the point of no return), "registered" once the registrations were
// started. The text format is described in docs/install-journal.md.
//
// All paths in it are relative to the client folder, '/'-separated, spelled
// as on disk; no component is a link, "." or "..".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace journal {

inline constexpr char kJournalName[] = "Update.journal";
// Prefix of the temporary names the journal is written under.
inline constexpr char kJournalTempPrefix[] = "Update.journal.tmp-";

struct Target {
    std::string path;        // the installed file
    std::string staged;      // where the new file waits until the switch
    std::string backup;      // where the old file waits; empty when there was none
    uint32_t oldAttributes;  // attribute word of the old file (0 when none)
};

struct Journal {
    std::string runId;                    // unique per run; part of every temporary name
    std::vector<std::string> newFolders;  // folders this run creates, parents first
    std::vector<Target> targets;
    std::vector<std::string> registrations;  // installed files to register after commit
    std::vector<std::string> package;        // cabinets of the set, deleted after commit
    std::string extractionFolder;            // deleted after commit or undo
    std::string installedVersion;            // recorded after commit; empty: none
    bool committed = false;
    bool registered = false;
};

// The journal's text (without the phase records).
std::string Serialize(const Journal& journal);

// Parses a journal file's whole text. Nothing when it is not a complete,
// intact journal. Phase records are taken only when whole and naming this
// run, so a torn append reads as "not reached".
std::optional<Journal> Parse(const std::string& text);

// The phase records appended to the file.
std::string CommitRecord(const std::string& runId);
std::string RegisteredRecord(const std::string& runId);

// A fresh run id: 16 hexadecimal digits from the system's random source.
std::string NewRunId();

}  // namespace journal
