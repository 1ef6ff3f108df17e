// A thread that decodes units of work (folders) for FolderJobs, each with
// an engine context of its own, into temporary files of the destination
// folder ("cabtool test": into nothing).
#pragma once

#include <cstdint>
#include <string>

#include "fdi/fdi.h"
#include "tools/cabtool/folder_jobs.h"

namespace cabtool {

class FolderWorker {
  public:
    explicit FolderWorker(FolderJobs& jobs);
    // Takes units until there are no more.
    void Run();

    intptr_t Notify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);

  private:
    enum class Kind { None, Start, Continuation, Carrier };

    void RunUnit(size_t index, const Unit& unit);
    void SkipToFirstEntry(PFDINOTIFICATION pfdin);
    intptr_t OnCabinetInfo(PFDINOTIFICATION pfdin);
    intptr_t OnCopyFile(PFDINOTIFICATION pfdin);
    intptr_t OnCloseFileInfo(PFDINOTIFICATION pfdin);
    intptr_t OnNextCabinet(PFDINOTIFICATION pfdin);
    // Nothing of the unit is left in this walk.
    bool Done() const;
    intptr_t Begin(Kind kind, long member, const ListEntry& entry);
    int CreateTemp(const ListEntry& entry);
    void Hand(MemberResult result);
    void DropTemp();
    Failure Fail(int code, const std::string& text) const;

    FolderJobs& m_jobs;
    MemberFilter m_filter;

    // The unit being decoded.
    size_t m_index = 0;
    const Unit* m_unit = nullptr;
    size_t m_nextStart = 0;   // its first entry not met yet
    uint32_t m_position = 0;  // entries the first cabinet's walk has offered
    int m_cabinets = 0;       // cabinets the walk has entered
    bool m_done = false;      // the walk was stopped because nothing was left
    std::string m_pendingName, m_currentName;
    Failure m_failure;

    // The member being decoded.
    Kind m_kind = Kind::None;
    long m_member = -1;
    ListEntry m_entry;
    std::string m_name;
    bool m_inMember = false;
    bool m_handed = false;
    uint64_t m_memberStart = 0;
    std::string m_temp;
    int m_slot = -1;
};

}  // namespace cabtool
