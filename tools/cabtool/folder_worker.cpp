/*
 * Decodes units of work handed out by FolderJobs, one at a time and each with a fresh engine
 * context, and hands each member's result back to FolderJobs. Run takes units until TakeUnit
 * returns false. RunUnit calls FDICopy with this worker as the callback's pv and ends every unit
 * with exactly one UnitFinished. In the unit's first cabinet its entries are picked out by their
 * position in the list; in later cabinets they are picked out by SameFile or by the member filter.
 * Begin opens a temporary file (or the discard handle), and OnCloseFileInfo closes it and hands a
 * Decoded result.
 */
#include "tools/cabtool/folder_worker.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cabclient/file_finish.h"
#include "cabclient/stored_name.h"
#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/file_identity.h"
#include "platform/process.h"
#include "tools/cabtool/session_text.h"
#include "tools/cabtool/temp_cleanup.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {
namespace {

// Shared by every worker of the process. Together with the process id it numbers temporary names,
// and CreateTemp still tries the next number when a name exists.
std::atomic<unsigned> g_tempCounter{0};

// A file whose data goes on into the next cabinet must still be decoded, at least as a carrier, so
// that the engine follows the folder there.
bool ContinuedToNext(uint16_t iFolder) {
    return iFolder == ifoldCONTINUED_TO_NEXT || iFolder == ifoldCONTINUED_PREV_AND_NEXT;
}

// The pv passed to FDICopy is the worker itself (RunUnit passes this), so every notification
// reaches the worker that started the copy.
intptr_t NotifyTrampoline(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    return static_cast<FolderWorker*>(pfdin->pv)->Notify(fdint, pfdin);
}

}  // namespace

// The filter is consulted only for files met in a later cabinet; members of the first cabinet were
// already chosen by the walk over the lists.
FolderWorker::FolderWorker(FolderJobs& jobs) : m_jobs(jobs), m_filter(jobs.Options().members) {}

void FolderWorker::Run() {
    // Set for this thread while it takes units, and cleared before Run returns.
    SetThreadStopFlag(&m_jobs.StopFlag());
    size_t index = 0;
    Unit unit;
    while (m_jobs.TakeUnit(index, unit)) RunUnit(index, unit);
    SetThreadStopFlag(nullptr);
}

bool FolderWorker::Done() const {
    // True once every start entry has been met and the folder does not continue. The walk can then
    // be stopped early: with three start entries and continues false, it stops when m_nextStart
    // reaches 3.
    return m_nextStart == m_unit->entries.size() && !m_unit->continues;
}

Failure FolderWorker::Fail(int code, const std::string& text) const {
    // Before the first cabinet info arrives, m_cabinets is 0, so a failure names the cabinet being
    // opened; after that it names the cabinet actually entered.
    const std::string& where = m_cabinets == 0 ? m_pendingName : m_currentName;
    return {code, m_jobs.CabinetFolder() + where, text};
}

// The worker object is reused for every unit, so all per-unit and per-member state is reset here
// before the copy begins.
void FolderWorker::RunUnit(size_t index, const Unit& unit) {
    m_index = index;
    m_unit = &unit;
    m_nextStart = 0;
    m_position = 0;
    m_cabinets = 0;
    m_done = false;
    m_pendingName = m_currentName = unit.cabinetName;
    m_failure = {};
    m_kind = Kind::None;
    m_inMember = false;

    // A context per unit: nothing one folder leaves in it reaches another.
    ERF erf{};
    HFDI hfdi = FDICreate(ToolAlloc, ToolFree, ToolOpen, ToolRead, ToolWrite, ToolClose, ToolSeek,
                          cpu80386, &erf);
    bool ok = false;
    if (hfdi == nullptr) {
        m_failure = Fail(FDIERROR_ALLOC_FAIL, "out of memory");
    } else {
        // No decryption callback is given, and the worker goes as pv so that NotifyTrampoline can
        // reach it.
        ok = FDICopy(hfdi, unit.cabinetName.c_str(), m_jobs.CabinetFolder().c_str(), 0,
                     NotifyTrampoline, nullptr, this) != 0;
        FDIDestroy(hfdi);
    }
    // m_done means the worker itself returned -1 because nothing of the unit was left. FDICopy
    // then reports failure, but the unit is complete.
    if (ok || m_done) {
        m_jobs.UnitFinished(index, {});
        return;
    }
    // The engine has closed the handle it was writing to.
    DropTemp();
    // A failure the worker recorded itself wins over the engine's error code.
    Failure failure = m_failure;
    if (!failure) {
        // Operation codes 1 to 11 are reported as they are; anything else, 0 included, is reported
        // as a user abort.
        const int code = erf.erfOper >= 1 && erf.erfOper <= 11 ? erf.erfOper : FDIERROR_USER_ABORT;
        std::string what = FdiErrorText(code);
        if (code == FDIERROR_TARGET_FILE && LastWriteError() != 0)
            what += std::string(": ") + std::strerror(LastWriteError());
        // The offset is the number of bytes written since Begin; for example, BytesWritten 5000
        // with m_memberStart 3000 gives "at offset 2000".
        if (m_inMember)
            what += " in member \"" + m_name + "\" at offset " +
                    std::to_string(BytesWritten() - m_memberStart);
        failure = Fail(code, what);
    }
    // A member that began but never handed a result gets a Failed one, so FolderJobs can finish it
    // in its turn. Carriers hand nothing.
    if ((m_kind == Kind::Start || m_kind == Kind::Continuation) && !m_handed) {
        MemberResult result;
        result.state = MemberResult::State::Failed;
        result.entry = m_entry;
        result.failure = failure;
        Hand(std::move(result));
    }
    m_jobs.UnitFinished(index, failure);
}

intptr_t FolderWorker::Notify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    // Returning -1 makes FDICopy fail, and the run's stop is then reported through UnitFinished.
    if (m_jobs.StopFlag().load()) return -1;
    switch (fdint) {
        case fdintCABINET_INFO:
            return OnCabinetInfo(pfdin);
        case fdintENUMERATE:
            // Done only on the first enumeration of the unit's own cabinet, before any entry has
            // been counted.
            if (m_cabinets == 1 && m_position == 0) SkipToFirstEntry(pfdin);
            if (!Done()) return 0;
            m_done = true;
            return -1;
        case fdintPARTIAL_FILE:
            // Partial files of the first cabinet count as offered entries, so that positions match
            // the ones the walk over the lists recorded.
            if (m_cabinets == 1) ++m_position;
            if (!Done()) return 0;
            m_done = true;
            return -1;
        case fdintCOPY_FILE:
            return OnCopyFile(pfdin);
        case fdintCLOSE_FILE_INFO:
            return OnCloseFileInfo(pfdin);
        case fdintNEXT_CABINET:
            return OnNextCabinet(pfdin);
    }
    return 0;
}

// Before the walk begins, the list is entered at the unit's first entry:
// the entries before it belong to other units.
void FolderWorker::SkipToFirstEntry(PFDINOTIFICATION pfdin) {
    // Nothing is skipped when there are no start entries, when the record offset is unknown (0),
    // when the first entry already comes first, or when its position lies past the list.
    if (m_unit->entries.empty()) return;
    const StartEntry& first = m_unit->entries.front();
    if (first.offset == 0 || first.position == 0 || first.position >= m_unit->listEntries) return;
    // The record offset and the number of entries left are written into the notification. For
    // example, with listEntries 10 and position 4, iFolder becomes 6 and counting resumes at 4.
    pfdin->cb = static_cast<int32_t>(first.offset);
    pfdin->iFolder = static_cast<uint16_t>(m_unit->listEntries - first.position);
    m_position = first.position;
}

intptr_t FolderWorker::OnCabinetInfo(PFDINOTIFICATION pfdin) {
    ++m_cabinets;
    // The walk over the lists met this cabinet as such; it must not have
    // been replaced since.
    if (m_cabinets == 1 && (pfdin->setID != m_unit->setID || pfdin->iCabinet != m_unit->iCabinet)) {
        m_failure = Fail(FDIERROR_WRONG_CABINET, "not the next cabinet of the set");
        return -1;
    }
    // The cabinet named by the last NEXT_CABINET notification is now the one entered.
    m_currentName = m_pendingName;
    char next[FDI_NAME_BUFFER] = {};
    // The name is copied into a bounded buffer, so the check works on a copy and leaves the
    // engine's buffer alone; OnNextCabinet takes the name later.
    std::snprintf(next, sizeof next, "%s", pfdin->psz1);
    if (next[0] != '\0' && !cabclient::PrepareNextCabinetName(next, sizeof next)) {
        m_failure = Fail(FDIERROR_CABINET_NOT_FOUND, "next cabinet name is not a plain file name");
        return -1;
    }
    return 0;
}

intptr_t FolderWorker::OnCopyFile(PFDINOTIFICATION pfdin) {
    const ListEntry entry = ListEntry::From(*pfdin);
    const auto& entries = m_unit->entries;
    if (m_cabinets == 1) {
        // The unit's own cabinet: its entries are known by their place.
        const uint32_t at = m_position++;
        if (m_nextStart < entries.size() && entries[m_nextStart].position == at) {
            const StartEntry& start = entries[m_nextStart++];
            // A start entry with decode false is decoded only so the folder can be followed; its
            // output goes to the discard handle.
            return Begin(start.decode ? Kind::Start : Kind::Carrier, start.member, start.entry);
        }
        if (!Done()) return 0;
        m_done = true;
        return -1;
    }
    // Followed into a later cabinet. A file of the first cabinet whose data
    // lies in a block split across the two is met here.
    if (m_nextStart < entries.size() && entries[m_nextStart].entry.SameFile(entry)) {
        const StartEntry& start = entries[m_nextStart++];
        return Begin(start.decode ? Kind::Start : Kind::Carrier, start.member, start.entry);
    }
    const bool carries = ContinuedToNext(entry.iFolder);
    if (!m_filter.Selects(DisplayName(entry.stored.c_str(), entry.attribs)))
        return carries ? Begin(Kind::Carrier, -1, entry) : 0;
    std::vector<std::string> components;
    if (cabclient::ParseStoredName(entry.stored.c_str(), entry.attribs, components) !=
        cabclient::NameError::None) {
        // Refused when its turn comes; nothing is written for it.
        MemberResult skipped;
        skipped.state = MemberResult::State::Skipped;
        skipped.entry = entry;
        m_jobs.ContinuationResult(m_index, std::move(skipped));
        return carries ? Begin(Kind::Carrier, -1, entry) : 0;
    }
    return Begin(Kind::Continuation, -1, entry);
}

intptr_t FolderWorker::Begin(Kind kind, long member, const ListEntry& entry) {
    m_kind = kind;
    m_member = member;
    m_entry = entry;
    m_name = DisplayName(entry.stored.c_str(), entry.attribs);
    m_inMember = true;
    m_handed = false;
    m_memberStart = BytesWritten();
    // Carriers are not counted, do not wait for room and get no file.
    if (kind == Kind::Carrier) return kDiscardHandle;
    m_jobs.MemberBegun();
    // This may block until earlier members have been finished, before any file is created for this
    // one.
    m_jobs.WaitForRoom(m_index);
    m_jobs.ShowProgress();
    if (m_jobs.Options().mode == Mode::Test) return kDiscardHandle;
    const int fd = CreateTemp(entry);
    if (fd >= 0 && m_jobs.Options().sync) SetWriteBackFile(fd);
    // Returning -1 from a copy notification aborts FDICopy; CreateTemp has already recorded why in
    // m_failure.
    return fd < 0 ? -1 : fd;
}

// A new file under a temporary name in the destination folder: it is moved
// to its own folder, made only when its turn comes.
int FolderWorker::CreateTemp(const ListEntry& entry) {
    std::string error;
    const platform::Folder* root = m_jobs.Root(error);
    if (root == nullptr) {
        m_failure = Fail(FDIERROR_TARGET_FILE, error);
        return -1;
    }
    if (!BeginTempCreation()) return -1;  // a signal ends the run
    int fd = -1;
    int err = 0;
    // At most 100 names are tried, and only EEXIST leads to another try. Each name is registered
    // for cleanup before the file is created and unregistered again if creation fails.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        m_temp = ".cabtool-" + std::to_string(platform::CurrentProcessId()) + "-" +
                 std::to_string(g_tempCounter.fetch_add(1) + 1) + ".part";
        m_slot = RegisterTempFile(root->Handle(), m_temp.c_str());
        fd = root->CreateNewFile(m_temp, platform::NewFileReaders::Everyone);
        // errno is saved at once, before UnregisterTempFile or the next attempt can change it.
        err = errno;
        if (fd < 0) {
            UnregisterTempFile(m_slot);
            m_slot = -1;
            m_temp.clear();
            if (err != EEXIST) break;
        }
    }
    EndTempCreation();
    if (fd >= 0) {
        fd = platform::MoveAboveStandardDescriptors(fd);
        // Saved in case the move fails; a failed move leaves fd negative.
        err = errno;
    }
    if (fd < 0) {
        // Removes a file that was created before a later step failed, and releases its
        // registration.
        DropTemp();
        std::vector<std::string> components;
        cabclient::ParseStoredName(entry.stored.c_str(), entry.attribs, components);
        // Built only to show the member's output path in the message.
        const cabclient::OutputTree names(m_jobs.Options().destination,
                                          cabclient::NameLookup::ExactCase);
        m_failure = Fail(FDIERROR_TARGET_FILE, "cannot create " + names.OutputPath(components) +
                                                   ": " + std::strerror(err));
        return -1;
    }
    return fd;
}

intptr_t FolderWorker::OnCloseFileInfo(PFDINOTIFICATION pfdin) {
    // The member is over whatever happens next, so a later engine failure is no longer reported as
    // lying inside it.
    m_inMember = false;
    // A carrier writes to the discard handle, so there is nothing to close or hand.
    if (m_kind == Kind::Carrier) return 1;
    MemberResult result;
    result.entry = m_entry;
    result.state = MemberResult::State::Decoded;
    // In test mode the handle is the discard handle, and the Decoded result carries no temporary
    // file.
    if (pfdin->hf != kDiscardHandle) {
        const int fd = static_cast<int>(pfdin->hf);
        // Its data goes to the disk while others are decoded; the batch
        // flushes it before it takes its name (output_batch.h).
        SetWriteBackFile(-1);
        if (m_jobs.Options().sync) platform::StartWriteBack(fd);
        cabclient::FinishOutputFile(fd, pfdin->date, pfdin->time, pfdin->attribs, pfdin->cb == 1);
        result.identity = platform::IdentityOfHandle(fd, &result.file);
        if (ToolClose(fd) != 0) {
            const int err = errno;
            DropTemp();
            m_failure =
                Fail(FDIERROR_TARGET_FILE, "cannot write " + m_name + ": " + std::strerror(err));
            return 0;  // the engine reports a target-file failure
        }
        // The temporary file and its cleanup slot now belong to the result. Clearing them here
        // keeps a later DropTemp from removing the file.
        result.temp = m_temp;
        result.slot = m_slot;
        m_temp.clear();
        m_slot = -1;
    }
    Hand(std::move(result));
    m_jobs.ShowProgress();
    return 1;
}

intptr_t FolderWorker::OnNextCabinet(PFDINOTIFICATION pfdin) {
    if (pfdin->fdie != FDIERROR_NONE) {
        // The engine could not use the cabinet just named: stop with that.
        std::string text =
            std::string("cannot continue into the next cabinet: ") + FdiErrorText(pfdin->fdie);
        if (pfdin->fdie == FDIERROR_CABINET_NOT_FOUND && LastOpenError() != 0)
            text += std::string(": ") + std::strerror(LastOpenError());
        // This names m_pendingName directly, the cabinet the engine could not use, whereas Fail
        // would name the current cabinet.
        m_failure = {pfdin->fdie, m_jobs.CabinetFolder() + m_pendingName, text};
        return -1;
    }
    // Copied before PrepareNextCabinetName changes psz1 in place, so the message shows the name as
    // stored.
    const std::string stored = pfdin->psz1;
    if (!cabclient::PrepareNextCabinetName(pfdin->psz1, FDI_NAME_BUFFER)) {
        m_failure = Fail(FDIERROR_CABINET_NOT_FOUND, "next cabinet name \"" +
                                                         DisplayName(stored.c_str(), 0) +
                                                         "\" is not a plain file name");
        return -1;
    }
    // It becomes the current name at the next cabinet info notification.
    m_pendingName = pfdin->psz1;
    return 0;
}

void FolderWorker::Hand(MemberResult result) {
    m_handed = true;
    // A start member is addressed by its member index; a continuation member is addressed by its
    // unit, in the order met. Carriers hand nothing.
    if (m_kind == Kind::Start)
        m_jobs.StartResult(static_cast<size_t>(m_member), std::move(result));
    else if (m_kind == Kind::Continuation)
        m_jobs.ContinuationResult(m_index, std::move(result));
}

void FolderWorker::DropTemp() {
    // It can be called again without harm: the name ends up empty and the slot -1 even when the
    // destination folder cannot be opened.
    SetWriteBackFile(-1);
    std::string error;
    if (!m_temp.empty()) {
        if (const platform::Folder* root = m_jobs.Root(error)) root->RemoveFile(m_temp);
    }
    m_temp.clear();
    UnregisterTempFile(m_slot);
    m_slot = -1;
}

}  // namespace cabtool
