// Writing, appending to, reading and removing the install journal.
#include <cerrno>

#include "platform/crt.h"
#include "platform/durability.h"
#include "update/journal_files.h"

namespace install {
namespace {

// A journal is a few hundred bytes per target; anything far larger is not one.
constexpr size_t kMaxJournalBytes = 64u << 20;

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<size_t>(text.size() - done, 1u << 20));
        const uint32_t n = platform::_write(fd, text.data() + done, chunk);
        if (n == 0xFFFFFFFFu || n == 0) return false;
        done += n;
    }
    return true;
}

// Writes `text` under the run's temporary journal name, flushes it, gives
// it the journal's name (replacing the journal there, or only where that
// name is free) and flushes the client folder. *named tells whether the
// rename happened.
bool WriteWholeJournal(const platform::Folder& root, const std::string& runId,
                       const std::string& text, bool replace, bool* named) {
    *named = false;
    const std::string temp = journal::kJournalTempPrefix + runId;
    const int fd = root.CreateNewFile(temp);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text) && platform::FlushFile(fd);
    const int error = errno;
    ok = platform::CloseHandle(fd) && ok;
    if (ok) {
        ok = *named = replace ? root.MoveReplacing(temp, root, journal::kJournalName)
                              : root.MoveTo(temp, root, journal::kJournalName);
    }
    if (!ok) {
        const int saved = errno != 0 ? errno : error;
        root.RemoveFile(temp);
        errno = saved;
        return false;
    }
    return platform::FlushFolderFd(root.Handle());
}

}  // namespace

bool WriteJournal(const platform::Folder& root, const journal::Journal& journal, bool* named) {
    return WriteWholeJournal(root, journal.runId, journal::Serialize(journal), false, named);
}

bool AppendJournalRecord(const platform::Folder& root, const std::string& record) {
    const int fd = root.OpenFileForAppending(journal::kJournalName);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, record) && platform::FlushFile(fd);
    ok = platform::CloseHandle(fd) && ok;
    return ok;
}

bool RewriteJournal(const platform::Folder& root, const journal::Journal& journal) {
    std::string text = journal::Serialize(journal);
    if (journal.committed) text += journal::CommitRecord(journal.runId);
    if (journal.registered) text += journal::RegisteredRecord(journal.runId);
    // A copy left by an earlier attempt of this run is of no use.
    const std::string temp = journal::kJournalTempPrefix + journal.runId;
    if (!root.RemoveFile(temp) && errno != ENOENT) return false;
    bool named = false;
    return WriteWholeJournal(root, journal.runId, text, true, &named);
}

JournalState ReadJournal(const platform::Folder& root, std::optional<journal::Journal>& journal) {
    journal.reset();
    const platform::EntryInfo info = root.Inspect(journal::kJournalName);
    if (info.kind == platform::EntryKind::Missing) return JournalState::Absent;
    // Only ever a plain file of ours; a link there was planted and means nothing.
    if (info.kind == platform::EntryKind::Link) return JournalState::Invalid;
    if (info.kind != platform::EntryKind::File) return JournalState::Unreadable;
    if (info.size > kMaxJournalBytes) return JournalState::Invalid;
    const int fd = root.OpenFileForReading(journal::kJournalName);
    if (fd < 0) return JournalState::Unreadable;
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const uint32_t n = platform::_read(fd, buffer, sizeof buffer);
        if (n == 0xFFFFFFFFu) {
            platform::CloseHandle(fd);
            return JournalState::Unreadable;
        }
        if (n == 0) break;
        text.append(buffer, n);
        if (text.size() > kMaxJournalBytes) break;
    }
    platform::CloseHandle(fd);
    journal = journal::Parse(text);
    return journal ? JournalState::Valid : JournalState::Invalid;
}

bool RemoveJournal(const platform::Folder& root) {
    if (!root.RemoveFile(journal::kJournalName) && errno != ENOENT) return false;
    return platform::FlushFolderFd(root.Handle());
}

void RemoveJournalTempFiles(const platform::Folder& root) {
    std::vector<std::string> names;
    if (!root.ListNames(names)) return;
    for (const std::string& name : names) {
        if (name.rfind(journal::kJournalTempPrefix, 0) == 0 &&
            root.Inspect(name).kind == platform::EntryKind::File) {
            root.RemoveFile(name);
        }
    }
}

}  // namespace install
