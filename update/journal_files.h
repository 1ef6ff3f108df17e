// The install journal on disk: writing it durably, appending its phase
// records, reading it back, and replaying it (undo before the commit record,
// finish after it). Every operation goes through link-proof folder handles
// and is idempotent, so a replay that is itself interrupted can be repeated.
#pragma once

#include <optional>
#include <string>

#include "platform/folder.h"
#include "update/install_journal.h"
#include "update/install_transaction.h"

namespace install {

// Written under a temporary name, flushed, renamed to its own name (which
// must be free) and the client folder flushed.
// *named tells whether the journal took its name (then it is this run's, even
// when the final flush failed).
bool WriteJournal(const platform::Folder& root, const journal::Journal& journal, bool* named);
// Appends one record and flushes the journal.
bool AppendJournalRecord(const platform::Folder& root, const std::string& record);
// Puts the journal as read (its phase records included) on the disk for
// certain: written whole under a temporary name, flushed, renamed over the
// journal and the client folder flushed. A record read back from the file
// may be only in the system's cache, and a flush that failed once may later
// report success for data it dropped, so flushing again proves nothing;
// a fresh copy does. False when that failed (the journal on the disk is then
// the old one or this one, whole).
bool RewriteJournal(const platform::Folder& root, const journal::Journal& journal);

enum class JournalState { Absent, Valid, Invalid, Unreadable };
JournalState ReadJournal(const platform::Folder& root, std::optional<journal::Journal>& journal);

// Removes the journal and flushes the client folder.
bool RemoveJournal(const platform::Folder& root);
// Removes journals that never got their own name (a run died writing one).
void RemoveJournalTempFiles(const platform::Folder& root);

// Before the commit: every target back to its old file (or to nothing),
// staged files and created folders removed, the extraction folder deleted,
// then the journal. False (journal kept) when anything could not be undone.
bool UndoJournal(const platform::Folder& root, const journal::Journal& journal);
// After the commit: backups, staged leftovers, the package and the
// extraction folder (unless keepPackage) removed, then the journal.
bool FinishJournal(const platform::Folder& root, const journal::Journal& journal, bool keepPackage);
// Starts the registrations unless the journal says they were, then records
// that they were.
void StartRegistrations(const std::string& clientDir, const platform::Folder& root,
                        journal::Journal& journal, const Registrar& registrar);

}  // namespace install
