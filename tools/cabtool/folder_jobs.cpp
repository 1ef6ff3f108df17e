#include "tools/cabtool/folder_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "cabclient/file_finish.h"
#include "cabclient/stored_name.h"
#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/handle_io.h"
#include "tools/cabtool/session_text.h"
#include "tools/cabtool/temp_cleanup.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {
namespace {

// Decoded members that may wait for an earlier one before a worker pauses.
constexpr size_t kMaxWaiting = 1024;

// How long decoded files may wait in a batch that does not fill.
constexpr std::chrono::milliseconds kLongestBatchWait{50};

bool ContinuedToNext(uint16_t iFolder) {
    return iFolder == ifoldCONTINUED_TO_NEXT || iFolder == ifoldCONTINUED_PREV_AND_NEXT;
}

// A file whose data spans cabinets has an entry in each of them.
std::string ContinuedKey(const ListEntry& e) {
    return e.stored + '\0' + std::to_string(e.cb) + '/' + std::to_string(e.date) + '/' +
           std::to_string(e.time) + '/' + std::to_string(e.attribs);
}

}  // namespace

ListEntry ListEntry::From(const FDINOTIFICATION& n) {
    ListEntry e;
    e.stored = n.psz1 ? n.psz1 : "";
    e.cb = n.cb;
    e.date = n.date;
    e.time = n.time;
    e.attribs = n.attribs;
    e.iFolder = n.iFolder;
    return e;
}

bool ListEntry::SameFile(const ListEntry& other) const {
    return stored == other.stored && cb == other.cb && date == other.date && time == other.time &&
           attribs == other.attribs;
}

FolderJobs::FolderJobs(const SessionOptions& options, std::string folder)
    : m_options(options),
      m_folder(std::move(folder)),
      m_output(options.destination, cabclient::NameLookup::ExactCase),
      m_filter(options.members),
      m_batch(options.sync),
      m_progress(options.err, options.progress,
                 options.mode == Mode::Test ? "testing" : "extracting") {
    m_output.TrackFoldersWithNewSubfolders(options.sync);
}

FolderJobs::~FolderJobs() = default;

// ---- The walk over the file lists ----

bool FolderJobs::CabinetStart(const std::string& name, uint16_t setID, uint16_t iCabinet,
                              CabinetLayout layout) {
    m_cabinet = Pending{name, setID, iCabinet, std::move(layout), {}};
    m_inCabinet = true;
    return !m_stop;
}

bool FolderJobs::Entry(const FDINOTIFICATION& n, bool partial) {
    m_cabinet.entries.emplace_back(ListEntry::From(n), partial);
    return !m_stop;
}

void FolderJobs::CabinetEnd() {
    PublishCabinet();
}

void FolderJobs::WalkFailed(const Failure& failure) {
    // What the walk met before it failed is done first, as one walk would.
    if (m_inCabinet) PublishCabinet();
    const std::lock_guard<std::mutex> lock(m_lock);
    m_walkFailure = failure;
    m_walkEnded = true;
    Advance();
    m_workAvailable.notify_all();
}

void FolderJobs::WalkEnded() {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_walkEnded = true;
    Advance();
    m_workAvailable.notify_all();
}

bool FolderJobs::FinalExistsNow(const std::vector<std::string>& components) const {
    const std::string& root = m_output.Destination();
    platform::Folder folder = platform::Folder::OpenTrusted(root.empty() ? "." : root);
    for (size_t i = 0; folder.IsOpen() && i + 1 < components.size(); ++i)
        folder = folder.OpenChild(components[i]);
    if (!folder.IsOpen()) return false;
    platform::EntryKind kind;
    return folder.Peek(components.back(), &kind);
}

void FolderJobs::PlanMember(const ListEntry& entry, size_t unit, long continuation) {
    Member m;
    m.entry = entry;
    m.name = DisplayName(entry.stored.c_str(), entry.attribs);
    m.cabinet = m_folder + m_cabinet.name;
    m.unit = unit;
    m.continuation = continuation;
    std::vector<std::string> components;
    const auto nameError =
        cabclient::ParseStoredName(entry.stored.c_str(), entry.attribs, components);
    if (nameError != cabclient::NameError::None) {
        m.action = MemberAction::RefuseName;
        m.refusal = "refusing file name \"" + m.name + "\": " + cabclient::NameErrorText(nameError);
    } else if (m_options.mode == Mode::Extract) {
        // Decided in the order of the walk, so for every number of threads
        // the first member for a path is the one written.
        const std::string shown = m_output.OutputPath(components);
        if (m_plannedPaths.count(shown) != 0)
            m.action = MemberAction::Duplicate;
        else if (m_options.noOverwrite && FinalExistsNow(components))
            m.action = MemberAction::Keep;
        else
            m_plannedPaths.insert(shown);
        m.components = std::move(components);
    }
    if (continuation >= 0) m_units[unit].continuation.push_back(m_members.size());
    m_totalFiles += 1;
    m_totalBytes += static_cast<uint32_t>(entry.cb);
    m_members.push_back(std::move(m));
}

void FolderJobs::PublishCabinet() {
    m_inCabinet = false;
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_settled) return;
    const size_t firstNewUnit = m_units.size();

    // Files that go on from the previous cabinet come first: one walk
    // decodes them while it follows their folder, before this cabinet's own.
    const long spanning = m_spanningUnit;
    bool passesThrough = false;
    // Entries are matched with those of earlier cabinets only: two alike in
    // this one are two members.
    std::set<std::string> seenHere;
    for (const auto& [entry, partial] : m_cabinet.entries) {
        if (!partial) continue;
        if (ContinuedToNext(entry.iFolder)) passesThrough = true;
        seenHere.insert(ContinuedKey(entry));
        if (m_continuedSeen.count(ContinuedKey(entry)) != 0) continue;  // listed before
        // A folder that began before the first cabinet read is out of reach.
        if (spanning < 0) continue;
        if (!m_filter.Selects(DisplayName(entry.stored.c_str(), entry.attribs))) continue;
        Unit& unit = m_units[static_cast<size_t>(spanning)];
        PlanMember(entry, static_cast<size_t>(spanning),
                   static_cast<long>(unit.continuation.size()));
    }

    // This cabinet's own folders, one unit each.
    std::map<uint32_t, size_t> unitOfFolder;
    long lastFolderUnit = -1;
    uint32_t position = 0;
    // Each record: 16 bytes and the name with its NUL.
    uint64_t offset = m_cabinet.layout.listOffset;
    for (const auto& [entry, partial] : m_cabinet.entries) {
        const uint32_t at = position++;
        const uint64_t recordAt = offset;
        offset += 16 + entry.stored.size() + 1;
        if (partial) continue;
        const bool toNext = ContinuedToNext(entry.iFolder);
        uint32_t folder = entry.iFolder;
        if (toNext) {
            // The engine takes the cabinet's last folder for such a file.
            const uint16_t folders = m_cabinet.layout.folders;
            folder = folders > 0 ? folders - 1u : 0u;
            seenHere.insert(ContinuedKey(entry));
        }
        auto found = unitOfFolder.find(folder);
        if (found == unitOfFolder.end()) {
            Unit unit;
            unit.cabinetName = m_cabinet.name;
            unit.setID = m_cabinet.setID;
            unit.iCabinet = m_cabinet.iCabinet;
            unit.listEntries = static_cast<uint32_t>(m_cabinet.entries.size());
            const auto& folderBytes = m_cabinet.layout.folderBytes;
            if (folder < folderBytes.size()) unit.cost = folderBytes[folder];
            found = unitOfFolder.emplace(folder, m_units.size()).first;
            m_units.push_back(std::move(unit));
        }
        const size_t unitIndex = found->second;
        StartEntry start;
        start.position = at;
        if (m_cabinet.layout.listOffset != 0 && recordAt <= INT32_MAX)
            start.offset = static_cast<uint32_t>(recordAt);
        start.entry = entry;
        if (m_filter.Selects(DisplayName(entry.stored.c_str(), entry.attribs))) {
            start.member = static_cast<long>(m_members.size());
            PlanMember(entry, unitIndex, -1);
            const MemberAction action = m_members.back().action;
            if (action == MemberAction::RefuseName) continue;  // never decoded
            start.decode = action == MemberAction::Decode;
        }
        // A file not wanted here is still decoded (and dropped) when its
        // folder goes on: the members there can only be reached through it.
        if (!start.decode && !toNext) continue;
        if (toNext) {
            m_units[unitIndex].continues = true;
            lastFolderUnit = static_cast<long>(unitIndex);
        }
        m_units[unitIndex].entries.push_back(std::move(start));
    }
    m_continuedSeen.insert(seenHere.begin(), seenHere.end());
    m_spanningUnit = lastFolderUnit >= 0 ? lastFolderUnit : passesThrough ? spanning : -1;

    // Costliest first: the threads then finish close together instead of
    // one decoding a large folder alone at the end. Members are still
    // finished in list order, whichever thread decodes them when.
    std::vector<size_t> ready;
    for (size_t u = firstNewUnit; u < m_units.size(); ++u) {
        if (m_units[u].entries.empty())
            m_units[u].state = Unit::State::Finished;  // nothing of it is decoded
        else
            ready.push_back(u);
    }
    std::stable_sort(ready.begin(), ready.end(),
                     [this](size_t a, size_t b) { return m_units[a].cost > m_units[b].cost; });
    m_queue.insert(m_queue.end(), ready.begin(), ready.end());
    {
        const std::lock_guard<std::mutex> progress(m_progressLock);
        m_progress.SetTotals(m_totalFiles, m_totalBytes);
    }
    m_cabinet.entries.clear();
    Advance();
    if (m_queue.size() > 0) m_workAvailable.notify_all();
    NotifyRoom();
}

// ---- Workers ----

bool FolderJobs::TakeUnit(size_t& unit, Unit& copy) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_workAvailable.wait(lock, [this] { return m_stop || !m_queue.empty() || m_walkEnded; });
    if (m_stop || m_queue.empty()) return false;
    unit = m_queue.front();
    m_queue.pop_front();
    m_units[unit].state = Unit::State::Running;
    copy.cabinetName = m_units[unit].cabinetName;
    copy.setID = m_units[unit].setID;
    copy.iCabinet = m_units[unit].iCabinet;
    copy.entries = m_units[unit].entries;
    copy.listEntries = m_units[unit].listEntries;
    copy.continues = m_units[unit].continues;
    return true;
}

void FolderJobs::WaitForRoom(size_t unit) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Only while the member everyone waits for is being decoded by another
    // worker: that one never waits, so this cannot stall.
    ++m_roomWaiters;
    m_room.wait(lock, [this, unit] {
        if (m_stop || m_waiting < kMaxWaiting || m_next >= m_members.size()) return true;
        const size_t blocking = m_members[m_next].unit;
        return blocking == unit || m_units[blocking].state != Unit::State::Running;
    });
    --m_roomWaiters;
}

void FolderJobs::StartResult(size_t member, MemberResult result) {
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_settled) {
        Discard(result);
        return;
    }
    if (result.state == MemberResult::State::Decoded) ++m_waiting;
    m_members[member].result = std::move(result);
    Advance();
    NotifyRoom();
}

void FolderJobs::ContinuationResult(size_t unit, MemberResult result) {
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_settled) {
        Discard(result);
        return;
    }
    if (result.state == MemberResult::State::Decoded) ++m_waiting;
    m_units[unit].results.push_back(std::move(result));
    Advance();
    NotifyRoom();
}

void FolderJobs::UnitFinished(size_t unit, const Failure& failure) {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_units[unit].state = Unit::State::Finished;
    m_units[unit].failure = failure;
    Advance();
    NotifyRoom();
}

const platform::Folder* FolderJobs::Root(std::string& error) {
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_rootTried) {
        m_rootTried = true;
        m_root = m_output.Root(m_rootError);
    }
    error = m_rootError;
    return m_root;
}

void FolderJobs::NotifyRoom() {
    if (m_roomWaiters > 0) m_room.notify_all();
}

void FolderJobs::MemberBegun() {
    m_filesShown.fetch_add(1);
}

void FolderJobs::ShowProgress() {
    const std::unique_lock<std::mutex> lock(m_progressLock, std::try_to_lock);
    if (lock.owns_lock()) m_progress.Update(m_filesShown.load(), TotalBytesWritten());
}

// ---- Finishing members in order ----

MemberResult* FolderJobs::ResultOf(Member& member) {
    static const MemberResult kNone{};
    Unit& unit = m_units[member.unit];
    if (member.continuation < 0) {
        // Members of the unit's first cabinet that are not decoded need nothing.
        if (member.action != MemberAction::Decode) {
            member.result = kNone;
            member.result.state = MemberResult::State::Skipped;
            return &member.result;
        }
        if (member.result.state != MemberResult::State::Missing) return &member.result;
    } else if (static_cast<size_t>(member.continuation) < unit.results.size()) {
        MemberResult& result = unit.results[static_cast<size_t>(member.continuation)];
        if (result.entry.SameFile(member.entry)) return &result;
        Discard(result);
        member.result.state = MemberResult::State::Failed;
        member.result.failure = {FDIERROR_CORRUPT_CABINET, member.cabinet,
                                 "member \"" + member.name + "\" is not where its folder goes on"};
        return &member.result;
    }
    if (unit.state != Unit::State::Finished) return nullptr;
    // Its unit ended without it.
    member.result.state = MemberResult::State::Failed;
    member.result.failure = unit.failure
                                ? unit.failure
                                : Failure{FDIERROR_CORRUPT_CABINET, member.cabinet,
                                          "its folder ends before member \"" + member.name + "\""};
    return &member.result;
}

void FolderJobs::Advance() {
    while (!m_settled) {
        if (m_next == m_members.size()) {
            if (!m_walkEnded) return;
            // Everything placed is on the disk before the run reports.
            if (!CommitBatch(true)) return;
            if (m_walkFailure)
                Fatal(m_walkFailure);
            else
                Settle();
            return;
        }
        Member& member = m_members[m_next];
        MemberResult* result = ResultOf(member);
        if (result == nullptr) return;
        ++m_next;
        if (result->state == MemberResult::State::Decoded && m_waiting > 0) --m_waiting;
        // Decoded members were counted when their decoding began.
        if (member.action != MemberAction::Decode && member.continuation < 0)
            m_filesShown.fetch_add(1);
        Finish(member, *result);
    }
}

void FolderJobs::Finish(Member& member, MemberResult& result) {
    if (member.action == MemberAction::RefuseName) {
        Discard(result);
        Fatal({FDIERROR_TARGET_FILE, member.cabinet, member.refusal});
        return;
    }
    if (m_options.mode == Mode::Test) {
        Note(member.name);
        if (result.state != MemberResult::State::Decoded) Fatal(result.failure);
        return;
    }
    FinishExtracted(member, result);
}

void FolderJobs::FinishExtracted(Member& member, MemberResult& result) {
    const bool decoded =
        member.action == MemberAction::Decode && result.state == MemberResult::State::Decoded;
    // Anything but a file to place says something or ends the run, and a
    // folder made where a waiting file goes would take that file's name:
    // the files before it take their names first, as one walk would have it.
    bool folderIsWaitingFile = false;
    std::string folderKey;
    for (size_t i = 0; i + 1 < member.components.size(); ++i) {
        folderKey += (i == 0 ? "" : "/") + member.components[i];
        if (m_waitingPaths.count(folderKey) != 0) folderIsWaitingFile = true;
    }
    if ((!decoded || folderIsWaitingFile) && !CommitBatch()) {
        Discard(result);
        return;
    }
    cabclient::PendingFile target;
    std::string error;
    // The folders are made now, in order: a run that stops early leaves
    // exactly what one walk would have left (a file waiting before this
    // one that fails to take its name takes these folders back).
    const size_t foldersBefore = m_output.FoldersMade();
    if (!m_output.PrepareFolder(member.components, target, error)) {
        Discard(result);
        Fatal({FDIERROR_TARGET_FILE, member.cabinet, error});
        return;
    }
    m_batch.UseFolders(m_output.TakeFoldersWithNewSubfolders());
    const std::string shown = target.shownPath;
    if (!decoded) {
        cabclient::OutputTree::DiscardPending(target);
        Discard(result);
        if (member.action == MemberAction::Duplicate)
            RefuseSecondWrite(member, shown);
        else if (member.action == MemberAction::Keep)
            Note(shown + " (exists, kept)");
        else
            Fatal(result.failure ? result.failure
                                 : Failure{FDIERROR_CORRUPT_CABINET, member.cabinet,
                                           "member \"" + member.name + "\" was not decoded"});
        return;
    }
    if (m_waitingFiles.empty()) m_batchBegan = std::chrono::steady_clock::now();
    m_waitingPaths.insert(folderKey.empty() ? member.components.back()
                                            : folderKey + "/" + member.components.back());
    m_batch.Add(result.temp, static_cast<uint32_t>(member.entry.cb));
    // Files waiting share their folder's handle: the batch keeps one per
    // folder.
    m_batch.UseFolder(target.dirKey, std::move(target.folder));
    m_waitingFiles.push_back({static_cast<size_t>(&member - m_members.data()), std::move(result),
                              std::move(target), foldersBefore});
    // The batch owns the temporary file now.
    result.temp.clear();
    result.slot = -1;
    if (m_batch.Full()) CommitBatch();
}

bool FolderJobs::CommitBatch(bool last) {
    if (m_committing) return !m_fatal;
    if (m_waitingFiles.empty() && !last) return !m_fatal;
    m_committing = true;
    std::string cabinet = m_options.cabinet;
    const auto folderFailed = [&](const std::string& dirKey, int err) {
        const std::string shown =
            dirKey.empty() ? m_output.Destination() : m_output.OutputPath({dirKey});
        Fatal({FDIERROR_TARGET_FILE, cabinet,
               "cannot write folder " + shown + ": " + std::strerror(err)});
    };
    if (!m_waitingFiles.empty()) {
        cabinet = m_members[m_waitingFiles.front().member].cabinet;
        // Written files are in the destination folder, so it is open.
        OutputBatch::FlushResult flushed;
        if (!m_fatal) flushed = m_batch.FlushFiles(*m_root);
        // The folders flushed were the batch before's: their failure comes
        // before any of these files.
        if (!m_fatal && flushed.folderError != 0)
            folderFailed(flushed.failedFolder, flushed.folderError);
        // The first file of the batch that a walk would not have reached.
        size_t unreached = m_fatal ? 0 : m_waitingFiles.size();
        for (size_t i = 0; i < m_waitingFiles.size(); ++i) {
            WaitingFile& file = m_waitingFiles[i];
            const Member& member = m_members[file.member];
            if (!m_fatal && flushed.fileErrors[i] != 0) {
                Fatal({FDIERROR_TARGET_FILE, member.cabinet,
                       "cannot write " + file.target.shownPath + ": " +
                           std::strerror(flushed.fileErrors[i])});
                unreached = i + 1;
            }
            if (m_fatal) {
                // Nothing after the first failure gets its name.
                cabclient::OutputTree::DiscardPending(file.target);
                Discard(file.result);
                continue;
            }
            file.target.folder = m_batch.FolderAt(file.target.dirKey).Duplicate();
            Place(m_members[file.member], file.result, file.target);
            if (m_fatal) unreached = i + 1;
        }
        // Folders made for files that never got their names: a walk stopping
        // at the failure would not have made them.
        if (unreached < m_waitingFiles.size())
            m_output.RemoveFoldersMadeSince(m_waitingFiles[unreached].foldersBefore);
        m_waitingFiles.clear();
        m_waitingPaths.clear();
        // Temporary names came and went in the destination folder.
        if (m_root != nullptr) m_batch.UseFolder("", m_root->Duplicate());
        m_batch.EndBatch();
    }
    // At the end every folder changed is flushed (after a failure too: the
    // files placed before it stay).
    std::string folder;
    int err = 0;
    if ((last || m_fatal) && !m_batch.FlushFolders(folder, err) && !m_fatal)
        folderFailed(folder, err);
    m_committing = false;
    return !m_fatal;
}

void FolderJobs::CommitStalledBatches() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_settled) {
        m_settledCv.wait_for(lock, kLongestBatchWait / 2);
        if (!m_settled && !m_waitingFiles.empty() &&
            std::chrono::steady_clock::now() - m_batchBegan >= kLongestBatchWait)
            CommitBatch();
    }
}

void FolderJobs::RefuseSecondWrite(const Member& member, const std::string& shown) {
    Warn(member.cabinet + ": " + member.name +
         ": not extracted, an earlier member was written to " + shown);
    m_laterFailure = FDIERROR_TARGET_FILE;
}

void FolderJobs::Place(Member& member, MemberResult& result, cabclient::PendingFile& target) {
    const std::string shown = target.shownPath;
    // On a file system that folds case two names can still meet: the file
    // there now is one this run wrote.
    platform::FileIdentity there;
    if (platform::IdentityOfEntry(target.folder, target.finalName, &there) &&
        m_writtenFiles.count(there) != 0) {
        cabclient::OutputTree::DiscardPending(target);
        Discard(result);
        RefuseSecondWrite(member, shown);
        return;
    }
    bool exists = false;
    std::string error;
    const bool moved = MoveIntoPlace(member, result, target, error, exists);
    cabclient::OutputTree::DiscardPending(target);
    Discard(result);  // whatever is left of it
    if (!moved) {
        Fatal({FDIERROR_TARGET_FILE, member.cabinet, error});
        return;
    }
    if (exists) {
        Note(shown + " (exists, kept)");
        return;
    }
    m_writtenPaths.insert(shown);
    if (result.identity) m_writtenFiles.insert(result.file);
    Note(shown);
}

// Renames the temporary file from the destination folder to its place (with
// -n as a second link, never replacing). Across file systems (a folder
// below the destination is a mount point) it is copied under a temporary
// name beside its final one first.
bool FolderJobs::MoveIntoPlace(const Member& member, MemberResult& result,
                               cabclient::PendingFile& target, std::string& error, bool& exists) {
    // A decoded member's temporary file was made in the root, so it is open.
    const platform::Folder& root = *m_root;
    bool placed;
    int err;
    if (m_options.noOverwrite) {
        placed = root.LinkNoReplace(result.temp, target.folder, target.finalName);
        err = errno;
    } else {
        placed = root.MoveReplacing(result.temp, target.folder, target.finalName);
        err = errno;
        if (placed) result.temp.clear();
    }
    if (placed) return true;
    if (m_options.noOverwrite && err == EEXIST) {
        exists = true;
        return true;
    }
    if (err != EXDEV) {
        error = "cannot create " + target.shownPath + ": " + std::strerror(err);
        return false;
    }
    const int from = root.OpenFileForReading(result.temp);
    if (from < 0) {
        error = "cannot create " + target.shownPath + ": " + std::strerror(errno);
        return false;
    }
    cabclient::PendingFile copy;
    if (!BeginTempCreation()) {
        platform::CloseHandle(from);
        error = "cannot create " + target.shownPath + ": stopped";
        return false;
    }
    const bool created = m_output.CreatePending(member.components, copy, error);
    const int slot = created ? RegisterTempFile(copy.folder.Handle(), copy.tempName.c_str()) : -1;
    EndTempCreation();
    bool ok = created;
    char buffer[1 << 16];
    while (ok) {
        const int64_t n = platform::ReadAll(from, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0) error = "cannot read " + result.temp + ": " + std::strerror(errno);
            ok = n == 0;
            break;
        }
        if (platform::_write(copy.fd, buffer, static_cast<uint32_t>(n)) !=
            static_cast<uint32_t>(n)) {
            error = "cannot write " + target.shownPath + ": " + std::strerror(errno);
            ok = false;
        }
    }
    platform::CloseHandle(from);
    if (ok) {
        const uint16_t attribs = member.entry.attribs;
        cabclient::FinishOutputFile(copy.fd, member.entry.date, member.entry.time,
                                    static_cast<uint16_t>(attribs & ~_A_EXEC),
                                    (attribs & _A_EXEC) != 0);
        result.identity = platform::IdentityOfHandle(copy.fd, &result.file);
        if (m_batch.Durable() && !platform::FlushFile(copy.fd)) {
            error = "cannot write " + target.shownPath + ": " + std::strerror(errno);
            cabclient::OutputTree::DiscardPending(copy);
            UnregisterTempFile(slot);
            return false;
        }
        switch (m_output.CommitPending(copy, m_options.noOverwrite, error)) {
            case cabclient::CommitResult::Done:
                break;
            case cabclient::CommitResult::Exists:
                exists = true;
                break;
            case cabclient::CommitResult::Failed:
                ok = false;
                break;
        }
    } else if (created) {
        cabclient::OutputTree::DiscardPending(copy);
    }
    UnregisterTempFile(slot);
    return ok;
}

void FolderJobs::Discard(MemberResult& result) {
    if (!result.temp.empty() && m_root != nullptr) m_root->RemoveFile(result.temp);
    result.temp.clear();
    UnregisterTempFile(result.slot);
    result.slot = -1;
}

void FolderJobs::Fatal(const Failure& what) {
    // A copy: what may live in a result the commit below discards.
    const Failure failure = what;
    // The members before this one take their names first; a failure among
    // them is the one reported. The run ends: their folders are flushed.
    CommitBatch(true);
    if (m_fatal) return;
    m_fatal = failure;
    if (!m_fatal) m_fatal.code = FDIERROR_USER_ABORT;
    Settle();
}

void FolderJobs::Settle() {
    m_settled = true;
    m_stop = true;  // whatever still runs is not wanted
    m_workAvailable.notify_all();
    m_room.notify_all();
    m_settledCv.notify_all();
}

void FolderJobs::Note(const std::string& line) {
    if (!m_options.verbose) return;
    std::fprintf(m_options.out, "%s\n", line.c_str());
}

void FolderJobs::Warn(const std::string& line) {
    {
        const std::lock_guard<std::mutex> progress(m_progressLock);
        m_progress.Clear();
    }
    std::fprintf(m_options.err, "cabtool: %s\n", line.c_str());
}

// ---- The end ----

void FolderJobs::WaitUntilSettled() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_settledCv.wait(lock, [this] { return m_settled; });
}

int FolderJobs::Conclude() {
    const std::lock_guard<std::mutex> lock(m_lock);
    // Decoded after the failure, or never needed: none of it stays.
    for (Member& member : m_members) Discard(member.result);
    for (Unit& unit : m_units)
        for (MemberResult& result : unit.results) Discard(result);
    // The temporary names just removed must not come back after a power cut.
    if (m_fatal && m_batch.Durable() && m_root != nullptr)
        platform::FlushFolderFd(m_root->Handle());
    {
        const std::lock_guard<std::mutex> progress(m_progressLock);
        m_progress.Clear();
    }
    if (m_fatal) {
        std::fprintf(m_options.err, "cabtool: %s: %s (%s)\n", m_fatal.cabinet.c_str(),
                     m_fatal.text.c_str(), FdiErrorName(m_fatal.code));
        return m_fatal.code;
    }
    int status = m_laterFailure;
    for (const std::string& pattern : m_filter.Unmatched()) {
        Warn(m_options.cabinet + ": " + pattern + ": no such member");
        if (status == kExitOk) status = kExitMemberNotFound;
    }
    return status;
}

}  // namespace cabtool
