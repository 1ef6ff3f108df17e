#include "tools/cabtool/cab_session.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>
#include <vector>

#include "cabclient/dos_time.h"
#include "cabclient/stored_name.h"
#include "fdi/fdi.h"
#include "platform/named_paths.h"
#include "tools/cabtool/member_filter.h"
#include "tools/cabtool/progress_line.h"
#include "tools/cabtool/session_text.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {
namespace {

const char* const kErrorNames[] = {
    "FDIERROR_NONE",
    "FDIERROR_CABINET_NOT_FOUND",
    "FDIERROR_NOT_A_CABINET",
    "FDIERROR_UNKNOWN_CABINET_VERSION",
    "FDIERROR_CORRUPT_CABINET",
    "FDIERROR_ALLOC_FAIL",
    "FDIERROR_BAD_COMPR_TYPE",
    "FDIERROR_MDI_FAIL",
    "FDIERROR_TARGET_FILE",
    "FDIERROR_RESERVE_MISMATCH",
    "FDIERROR_WRONG_CABINET",
    "FDIERROR_USER_ABORT",
};

std::string AttributeLetters(uint16_t attribs) {
    static const struct {
        uint16_t bit;
        char letter;
    } kBits[] = {
        {_A_RDONLY, 'r'}, {_A_HIDDEN, 'h'}, {_A_SYSTEM, 's'},
        {_A_ARCH, 'a'},   {_A_EXEC, 'x'},   {_A_NAME_IS_UTF, 'u'},
    };
    std::string letters;
    for (const auto& b : kBits) letters += (attribs & b.bit) ? b.letter : '-';
    return letters;
}

class Session {
  public:
    explicit Session(const SessionOptions& options)
        : m_options(options),
          m_filter(options.members),
          m_progress(options.err, options.progress,
                     options.mode == Mode::Test ? "testing" : "extracting") {}

    // Counts the files and bytes a run would handle (for the progress total).
    static void CountSelected(const SessionOptions& options, uint64_t& files, uint64_t& bytes);

    int Run();
    intptr_t Notify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);
    void ShowProgress() { m_progress.Update(m_files, BytesWritten()); }
    // The walk decodes nothing and tells observer what the lists hold.
    void ObserveLists(ListObserver& observer) {
        m_counting = true;
        m_observer = &observer;
    }

  private:
    intptr_t OnCabinetInfo(PFDINOTIFICATION pfdin);
    intptr_t OnCopyFile(PFDINOTIFICATION pfdin);
    void ListEntry(PFDINOTIFICATION pfdin);
    intptr_t OnCloseFileInfo(PFDINOTIFICATION pfdin);
    intptr_t OnNextCabinet(PFDINOTIFICATION pfdin);
    int Fail(int code, const std::string& cabinet, const std::string& what);
    void Warn(const std::string& what);
    void Note(const std::string& line);

    const SessionOptions& m_options;
    MemberFilter m_filter;
    ListObserver* m_observer = nullptr;
    ProgressLine m_progress;
    bool m_counting = false;  // the walk only counts selected files and bytes
    std::string m_folder;     // where every cabinet of the set is looked for

    // Where the walk stands.
    std::string m_pendingName;    // cabinet being opened (by us or the engine)
    std::string m_currentName;    // cabinet whose header was read last
    std::string m_currentNext;    // its next cabinet, UTF-8, empty if none
    std::string m_firstSpanned;   // first cabinet this FDICopy continued into
    uint16_t m_spannedIndex = 0;  // and its index in the set
    bool m_firstInfoOfCall = true;
    bool m_expectKnown = false;  // set and index the next cabinet must have
    uint16_t m_expectSetID = 0;
    uint16_t m_expectIndex = 0;
    uint16_t m_lastSetID = 0;
    uint16_t m_lastIndex = 0;

    // Why the client stopped the engine, if it did.
    int m_failure = FDIERROR_NONE;
    std::string m_failureCabinet;
    std::string m_failureText;

    // The member being decoded, for messages about its data.
    bool m_inMember = false;
    std::string m_memberName;
    uint64_t m_memberStart = 0;  // BytesWritten() when it began

    uint64_t m_files = 0;
    std::set<std::string> m_continuedListed;  // list: spanning files shown in earlier cabinets
    std::set<std::string> m_listedHere;       // ...and in this one
    uint64_t m_totalBytes = 0;
};

intptr_t NotifyTrampoline(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    return static_cast<Session*>(pfdin->pv)->Notify(fdint, pfdin);
}

int Session::Fail(int code, const std::string& cabinet, const std::string& what) {
    if (m_observer) {
        m_observer->Failed(code, cabinet, what);
        return code;
    }
    m_progress.Clear();
    std::fprintf(m_options.err, "cabtool: %s: %s (%s)\n", cabinet.c_str(), what.c_str(),
                 FdiErrorName(code));
    return code;
}

void Session::Warn(const std::string& what) {
    m_progress.Clear();
    std::fprintf(m_options.err, "cabtool: %s\n", what.c_str());
}

// A -v line: on standard output unless that carries the members' bytes.
void Session::Note(const std::string& line) {
    if (!m_options.verbose || m_counting) return;
    std::FILE* out = m_options.toStdout ? m_options.err : m_options.out;
    if (out == m_options.err) m_progress.Clear();
    std::fprintf(out, "%s\n", line.c_str());
}

intptr_t Session::Notify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    switch (fdint) {
        case fdintCABINET_INFO:
            return OnCabinetInfo(pfdin);
        case fdintPARTIAL_FILE:
            if (m_observer) return m_observer->Entry(*pfdin, true) ? 0 : -1;
            // Extracted by following its folder from an earlier cabinet;
            // listed once, where it is first seen.
            if (m_options.mode == Mode::List || m_counting) ListEntry(pfdin);
            return 0;
        case fdintCOPY_FILE:
            if (m_observer) return m_observer->Entry(*pfdin, false) ? 0 : -1;
            return OnCopyFile(pfdin);
        case fdintCLOSE_FILE_INFO:
            return OnCloseFileInfo(pfdin);
        case fdintNEXT_CABINET:
            return OnNextCabinet(pfdin);
        case fdintENUMERATE:
            return 0;
    }
    return 0;
}

intptr_t Session::OnCabinetInfo(PFDINOTIFICATION pfdin) {
    if (m_firstInfoOfCall && m_expectKnown &&
        (pfdin->setID != m_expectSetID || pfdin->iCabinet != m_expectIndex)) {
        m_failure = FDIERROR_WRONG_CABINET;
        m_failureCabinet = m_folder + m_pendingName;
        m_failureText = "not the next cabinet of the set";
        return -1;
    }
    if (!m_firstInfoOfCall && m_firstSpanned.empty()) {
        m_firstSpanned = m_pendingName;
        m_spannedIndex = pfdin->iCabinet;
    }
    m_firstInfoOfCall = false;
    m_continuedListed.insert(m_listedHere.begin(), m_listedHere.end());
    m_listedHere.clear();
    m_currentName = m_pendingName;
    m_lastSetID = pfdin->setID;
    m_lastIndex = pfdin->iCabinet;
    char next[FDI_NAME_BUFFER] = {};
    std::snprintf(next, sizeof next, "%s", pfdin->psz1);
    m_currentNext.clear();
    if (next[0] != '\0') {
        if (!cabclient::PrepareNextCabinetName(next, sizeof next)) {
            m_failure = FDIERROR_CABINET_NOT_FOUND;
            m_failureCabinet = m_folder + m_currentName;
            m_failureText = "next cabinet name is not a plain file name";
            return -1;
        }
        m_currentNext = next;
    }
    if (m_observer && !m_observer->CabinetStart(m_currentName, pfdin->setID, pfdin->iCabinet))
        return -1;
    return 0;
}

void Session::ListEntry(PFDINOTIFICATION pfdin) {
    // A file whose data spans cabinets has an entry in each of them.
    if (pfdin->iFolder >= ifoldCONTINUED_FROM_PREV) {
        const std::string key = std::string(pfdin->psz1) + '\0' + std::to_string(pfdin->cb) + '/' +
                                std::to_string(pfdin->date) + '/' + std::to_string(pfdin->time) +
                                '/' + std::to_string(pfdin->attribs);
        // Two alike in one cabinet are two files.
        if (m_continuedListed.count(key) != 0) return;
        m_listedHere.insert(key);
    }
    const std::string name = DisplayName(pfdin->psz1, pfdin->attribs);
    if (!m_filter.Selects(name)) return;
    ++m_files;
    m_totalBytes += static_cast<uint32_t>(pfdin->cb);
    if (m_counting) return;
    if (m_options.namesOnly) {
        std::fprintf(m_options.out, "%s%c", name.c_str(), m_options.nameEnd);
        return;
    }
    char when[20];
    cabclient::FormatDosDateTime(pfdin->date, pfdin->time, when);
    std::fprintf(m_options.out, "%12" PRIu32 "  %s  %s  %s\n", static_cast<uint32_t>(pfdin->cb),
                 when, AttributeLetters(pfdin->attribs).c_str(), name.c_str());
}

intptr_t Session::OnCopyFile(PFDINOTIFICATION pfdin) {
    if (m_options.mode == Mode::List || m_counting) {
        ListEntry(pfdin);
        return 0;  // listed, not decoded
    }
    // Extraction to standard output: the name never becomes a path.
    const std::string name = DisplayName(pfdin->psz1, pfdin->attribs);
    if (!m_filter.Selects(name)) return 0;
    ++m_files;
    m_inMember = true;
    m_memberName = name;
    m_memberStart = BytesWritten();
    ShowProgress();
    Note(name);
    return kStdoutHandle;
}

intptr_t Session::OnCloseFileInfo(PFDINOTIFICATION) {
    m_inMember = false;
    ShowProgress();
    return 1;
}

intptr_t Session::OnNextCabinet(PFDINOTIFICATION pfdin) {
    if (pfdin->fdie != FDIERROR_NONE) {
        // The engine could not use the cabinet just named: stop with that.
        m_failure = pfdin->fdie;
        m_failureCabinet = m_folder + m_pendingName;
        m_failureText =
            std::string("cannot continue into the next cabinet: ") + FdiErrorText(pfdin->fdie);
        if (pfdin->fdie == FDIERROR_CABINET_NOT_FOUND && LastOpenError() != 0)
            m_failureText += std::string(": ") + std::strerror(LastOpenError());
        return -1;
    }
    const std::string stored = pfdin->psz1;
    if (!cabclient::PrepareNextCabinetName(pfdin->psz1, FDI_NAME_BUFFER)) {
        m_failure = FDIERROR_CABINET_NOT_FOUND;
        m_failureCabinet = m_folder + m_currentName;
        m_failureText =
            "next cabinet name \"" + DisplayName(stored.c_str(), 0) + "\" is not a plain file name";
        return -1;
    }
    m_pendingName = pfdin->psz1;
    return 0;
}

void Session::CountSelected(const SessionOptions& options, uint64_t& files, uint64_t& bytes) {
    SessionOptions quiet = options;
    quiet.progress = false;
    quiet.verbose = false;
    Session counter(quiet);
    counter.m_counting = true;
    files = bytes = 0;
    if (counter.Run() == kExitOk) {
        files = counter.m_files;
        bytes = counter.m_totalBytes;
    }
}

int Session::Run() {
    std::string first;
    SplitPath(m_options.cabinet, m_folder, first);
    if (m_options.progress && !m_counting) {
        uint64_t files = 0, bytes = 0;
        CountSelected(m_options, files, bytes);
        m_progress.SetTotals(files, bytes);
    }
    ResetBytesWritten();
    // Large files report progress while they are written, too.
    if (m_options.progress && !m_counting)
        SetWriteObserver([](void* self) { static_cast<Session*>(self)->ShowProgress(); }, this);

    ERF erf{};
    HFDI hfdi = FDICreate(ToolAlloc, ToolFree, ToolOpen, ToolRead, ToolWrite, ToolClose, ToolSeek,
                          cpu80386, &erf);
    if (hfdi == nullptr) return Fail(FDIERROR_ALLOC_FAIL, m_options.cabinet, "out of memory");

    // Is it a cabinet at all? Nothing is created otherwise. A folder is
    // named as such (the runtime's open would call it access denied).
    platform::PathInfo there;
    if (m_options.cabinet != "-" &&
        platform::LookAtPath(m_options.cabinet, platform::LinkAtPath::Follow, &there) &&
        there.kind == platform::EntryKind::Folder) {
        FDIDestroy(hfdi);
        return Fail(FDIERROR_CABINET_NOT_FOUND, m_options.cabinet,
                    std::string("cannot open: ") + std::strerror(EISDIR));
    }
    const int hf = ToolOpen(m_options.cabinet.c_str(), FDI_O_BINARY | FDI_O_SEQUENTIAL, 0);
    if (hf == -1) {
        FDIDestroy(hfdi);
        return Fail(FDIERROR_CABINET_NOT_FOUND, m_options.cabinet,
                    std::string("cannot open: ") + std::strerror(LastOpenError()));
    }
    FDICABINETINFO info{};
    const bool isCabinet = FDIIsCabinet(hfdi, hf, &info) != 0;
    ToolClose(hf);
    if (!isCabinet) {
        FDIDestroy(hfdi);
        if (erf.fError && erf.erfOper == FDIERROR_UNKNOWN_CABINET_VERSION)
            return Fail(FDIERROR_UNKNOWN_CABINET_VERSION, m_options.cabinet,
                        "unsupported cabinet version " + std::to_string(erf.erfType >> 8) + "." +
                            std::to_string(erf.erfType & 0xFF));
        return Fail(FDIERROR_NOT_A_CABINET, m_options.cabinet, "not a cabinet");
    }

    // One FDICopy per cabinet that must be started by us: the engine follows
    // a folder into the next cabinet itself but stops at that cabinet's first
    // file of its own, so the walk goes on from there.
    std::set<std::string> started;
    std::string name = first;
    while (!name.empty()) {
        if (!started.insert(name).second) {
            FDIDestroy(hfdi);
            return Fail(FDIERROR_WRONG_CABINET, m_folder + name,
                        "cabinet set loops back to this cabinet");
        }
        m_pendingName = name;
        m_firstSpanned.clear();
        m_firstInfoOfCall = true;
        const bool ok =
            FDICopy(hfdi, name.c_str(), m_folder.c_str(), 0, NotifyTrampoline, nullptr, this) != 0;
        if (!ok) {
            FDIDestroy(hfdi);
            if (m_failure != FDIERROR_NONE) return Fail(m_failure, m_failureCabinet, m_failureText);
            const std::string& where = m_firstInfoOfCall ? m_pendingName : m_currentName;
            // A failure always carries a code; never report one as success.
            const int code =
                erf.erfOper >= 1 && erf.erfOper <= 11 ? erf.erfOper : FDIERROR_USER_ABORT;
            std::string what = FdiErrorText(code);
            if (code == FDIERROR_TARGET_FILE && LastWriteError() != 0)
                what += std::string(": ") + std::strerror(LastWriteError());
            if (m_inMember)
                what += " in member \"" + m_memberName + "\" at offset " +
                        std::to_string(BytesWritten() - m_memberStart);
            return Fail(code, m_folder + where, what);
        }
        if (m_observer) m_observer->CabinetEnd();
        m_expectKnown = true;
        m_expectSetID = m_lastSetID;
        if (!m_firstSpanned.empty()) {
            name = m_firstSpanned;           // its own files are still to come
            m_expectIndex = m_spannedIndex;  // the same cabinet, read again
        } else {
            name = m_currentNext;
            m_expectIndex = static_cast<uint16_t>(m_lastIndex + 1);
        }
    }
    FDIDestroy(hfdi);
    m_progress.Clear();
    if (m_counting) return kExitOk;
    if (m_options.mode == Mode::List && !m_options.namesOnly)
        std::fprintf(m_options.out, "%12" PRIu64 "  %" PRIu64 " file%s\n", m_totalBytes, m_files,
                     m_files == 1 ? "" : "s");
    int status = kExitOk;
    for (const std::string& pattern : m_filter.Unmatched()) {
        Warn(m_options.cabinet + ": " + pattern + ": no such member");
        if (status == kExitOk) status = kExitMemberNotFound;
    }
    return status;
}

}  // namespace

const char kSessionExitStatus[] =
    "Exit status: 0 success, 1-11 the cabinet error code (1 cabinet not found,\n"
    "2 not a cabinet, 4 corrupt, 8 target file, 9 reserve mismatch, 10 wrong\n"
    "cabinet, ...), 12 a member named is not in the cabinet, 64 usage error.";

int TakeCabinetOperand(const CommandInfo& info, std::vector<std::string>& operands,
                       SessionOptions& options) {
    if (operands.empty()) return CommandUsageError(info, "no cabinet given");
    if (operands.front().empty()) return CommandUsageError(info, "empty cabinet name");
    options.cabinet = operands.front();
    operands.erase(operands.begin());
    return kExitOk;
}

const char* FdiErrorName(int code) {
    if (code < 0 || code > 11) return "FDIERROR_UNKNOWN";
    return kErrorNames[code];
}

int WalkFileLists(const SessionOptions& options, ListObserver& observer) {
    SessionOptions quiet = options;
    quiet.progress = false;
    quiet.verbose = false;
    Session walk(quiet);
    walk.ObserveLists(observer);
    return walk.Run();
}

int RunSession(const SessionOptions& options) {
    // Files are decoded folder by folder on several threads; members going
    // to standard output keep their order and are decoded in one walk.
    if (options.mode != Mode::List && !options.toStdout) return RunFolderSession(options);
    int status;
    {
        Session session(options);
        status = session.Run();
    }
    SetWriteObserver(nullptr, nullptr);
    return status;
}

}  // namespace cabtool
