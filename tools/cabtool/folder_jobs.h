// "cabtool test" and "cabtool extract" decode the folders of a cabinet set
// side by side, each folder with its own engine context, and still behave
// exactly as one walk through the set would: same files, same messages in
// the same order, same exit status, for every number of threads.
//
// The main thread walks the file lists (no data is decoded) and turns each
// cabinet's entries into units of work: one per folder, a folder that goes
// on in the next cabinets being one unit, queued costliest first (the most
// compressed bytes, cabinet_layout.h). Workers decode units into
// temporary files in the destination folder. Members are finished strictly
// in the order a single walk meets them: only then are folders created,
// temporary files renamed into place and -v lines, warnings and errors
// printed; the first failure in that order ends the run, and everything
// decoded after it is removed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cabclient/output_tree.h"
#include "fdi/fdi.h"
#include "platform/file_identity.h"
#include "platform/folder.h"
#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/cabinet_layout.h"
#include "tools/cabtool/member_filter.h"
#include "tools/cabtool/output_batch.h"
#include "tools/cabtool/progress_line.h"

namespace cabtool {

// A failure as reported: the FDIERROR code, the cabinet and what happened.
struct Failure {
    int code = FDIERROR_NONE;
    std::string cabinet;
    std::string text;
    explicit operator bool() const { return code != FDIERROR_NONE; }
};

// One entry of a cabinet's file list.
struct ListEntry {
    std::string stored;
    int32_t cb = 0;
    uint16_t date = 0, time = 0, attribs = 0, iFolder = 0;

    static ListEntry From(const FDINOTIFICATION& n);
    // The same file (the folder index differs between the cabinets of a set).
    bool SameFile(const ListEntry& other) const;
};

// What a worker hands in for one member.
struct MemberResult {
    enum class State { Missing, Decoded, Skipped, Failed } state = State::Missing;
    ListEntry entry;        // which file it was (for members met in a later cabinet)
    std::string temp;       // extract: its temporary name in the destination folder
    int slot = -1;          // its cleanup registration
    bool identity = false;  // file is known
    platform::FileIdentity file;
    Failure failure;
};

enum class MemberAction { Decode, RefuseName, Duplicate, Keep };

struct Member {
    ListEntry entry;
    std::string name;                     // shown name
    std::string cabinet;                  // path of the cabinet whose walk meets it
    std::vector<std::string> components;  // extract: where it goes
    MemberAction action = MemberAction::Decode;
    std::string refusal;  // RefuseName: why
    size_t unit = 0;
    long continuation = -1;  // its place among its unit's later-cabinet members
    MemberResult result;     // for members of the unit's first cabinet
};

// An entry of a unit's first cabinet that its worker decodes.
struct StartEntry {
    uint32_t position = 0;  // among the entries the cabinet's walk offers
    uint32_t offset = 0;    // of its record in the cabinet (0: unknown)
    ListEntry entry;
    long member = -1;  // -1: decoded only to follow the folder into the next cabinet
    bool decode = false;
};

struct Unit {
    std::string cabinetName;  // the cabinet it starts in, without the folder
    uint16_t setID = 0, iCabinet = 0;
    std::vector<StartEntry> entries;
    uint32_t listEntries = 0;           // entries the first cabinet's list holds
    bool continues = false;             // its folder goes on in the next cabinet
    std::vector<size_t> continuation;   // members planned in later cabinets
    std::vector<MemberResult> results;  // handed in for them, in the order met
    uint32_t cost = 0;                  // compressed bytes in its first cabinet (0: unknown)
    enum class State { Queued, Running, Finished } state = State::Queued;
    Failure failure;  // what ended its worker early
};

class FolderJobs {
  public:
    FolderJobs(const SessionOptions& options, std::string folder);
    ~FolderJobs();

    // --- The walk over the file lists (main thread) ---
    // False: the run has ended, the walk can stop.
    bool CabinetStart(const std::string& name, uint16_t setID, uint16_t iCabinet,
                      CabinetLayout layout);
    bool Entry(const FDINOTIFICATION& n, bool partial);
    void CabinetEnd();
    void WalkFailed(const Failure& failure);
    void WalkEnded();

    // --- Workers ---
    // Blocks until a unit is there (true) or no more will come (false).
    bool TakeUnit(size_t& unit, Unit& copy);
    // Waits while many decoded members wait for an earlier one that another
    // worker is still decoding (keeps temporary files bounded).
    void WaitForRoom(size_t unit);
    void StartResult(size_t member, MemberResult result);
    void ContinuationResult(size_t unit, MemberResult result);
    void UnitFinished(size_t unit, const Failure& failure);
    // The destination folder (opened on first use); nullptr with error.
    const platform::Folder* Root(std::string& error);
    const std::atomic<bool>& StopFlag() const { return m_stop; }
    const SessionOptions& Options() const { return m_options; }
    const std::string& CabinetFolder() const { return m_folder; }
    // A decoded member began (for the progress line's file count).
    void MemberBegun();
    void ShowProgress();

    // A thread of its own: commits a batch whose files have waited a while
    // (a member slow to decode, a next cabinet slow to come), so files
    // decoded earlier take their names without waiting for the batch to
    // fill. Returns once the run has settled.
    void CommitStalledBatches();

    // --- The end (main thread) ---
    // Waits until every member is finished or the run failed; returns the
    // exit status after the workers have stopped (JoinWorkers first).
    void WaitUntilSettled();
    int Conclude();

  private:
    void PublishCabinet();
    // Appends a member of the current cabinet and decides what becomes of it.
    void PlanMember(const ListEntry& entry, size_t unit, long continuation);
    bool FinalExistsNow(const std::vector<std::string>& components) const;
    void Advance();  // with m_lock held
    // The result to finish the member with; nullptr while it is not there.
    MemberResult* ResultOf(Member& member);
    void Finish(Member& member, MemberResult& result);
    void FinishExtracted(Member& member, MemberResult& result);
    // Gives a decoded member's file its final name (its data is durable
    // when the batch asks for it).
    void Place(Member& member, MemberResult& result, cabclient::PendingFile& target);
    bool MoveIntoPlace(const Member& member, MemberResult& result, cabclient::PendingFile& target,
                       std::string& error, bool& exists);
    void RefuseSecondWrite(const Member& member, const std::string& shown);
    // Flushes the waiting files, places them in order and flushes the
    // folders changed; with last, the folders even when no file waits.
    // False once the run has failed.
    bool CommitBatch(bool last = false);
    void Fatal(const Failure& what);
    // Removes the result's temporary file, if it still has one.
    void Discard(MemberResult& result);
    void Note(const std::string& line);
    void Warn(const std::string& line);
    void Settle();
    void NotifyRoom();  // with m_lock held

    const SessionOptions& m_options;
    const std::string m_folder;  // where every cabinet of the set is looked for
    cabclient::OutputTree m_output;
    MemberFilter m_filter;

    std::mutex m_lock;
    std::condition_variable m_workAvailable;  // units queued, or no more to come
    std::condition_variable m_room;           // members finished (WaitForRoom)
    std::condition_variable m_settledCv;
    int m_roomWaiters = 0;
    std::atomic<bool> m_stop{false};

    // The walk's view of the current cabinet.
    struct Pending {
        std::string name;
        uint16_t setID = 0, iCabinet = 0;
        CabinetLayout layout;
        std::vector<std::pair<ListEntry, bool>> entries;  // and whether partial
    } m_cabinet;
    bool m_inCabinet = false;
    long m_spanningUnit = -1;               // whose folder goes on into the next cabinet
    std::set<std::string> m_continuedSeen;  // continued files met so far
    std::set<std::string> m_plannedPaths;   // extract: where planned members go

    std::vector<Member> m_members;  // in the order one walk would finish them
    std::vector<Unit> m_units;
    std::deque<size_t> m_queue;
    bool m_walkEnded = false;
    Failure m_walkFailure;

    size_t m_next = 0;     // first member not finished
    size_t m_waiting = 0;  // decoded members not yet finished
    bool m_settled = false;
    Failure m_fatal;
    int m_laterFailure = FDIERROR_NONE;
    // Decoded members waiting in the batch for their final names, in order.
    struct WaitingFile {
        size_t member = 0;
        MemberResult result;
        cabclient::PendingFile target;
        size_t foldersBefore = 0;  // folders the output had made before this file's
    };
    OutputBatch m_batch;
    std::vector<WaitingFile> m_waitingFiles;
    bool m_committing = false;
    std::chrono::steady_clock::time_point m_batchBegan;  // its first file's addition
    std::set<std::string> m_writtenPaths;
    // The paths (output components joined by '/') of the files waiting in
    // the batch: a member whose folder is one of them lets that file take
    // its name first.
    std::set<std::string> m_waitingPaths;
    std::set<platform::FileIdentity> m_writtenFiles;
    const platform::Folder* m_root = nullptr;
    std::string m_rootError;
    bool m_rootTried = false;

    std::mutex m_progressLock;
    ProgressLine m_progress;
    std::atomic<uint64_t> m_filesShown{0};
    uint64_t m_totalFiles = 0, m_totalBytes = 0;
};

}  // namespace cabtool
