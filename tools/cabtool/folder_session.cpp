// "cabtool test" and "cabtool extract": the main thread walks the file
// lists and plans the folders; worker threads decode them (folder_jobs.h).
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/folder_jobs.h"
#include "tools/cabtool/folder_worker.h"
#include "tools/cabtool/session_text.h"
#include "tools/cabtool/temp_cleanup.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {
namespace {

// From a cabinet's header: where its file list starts (workers go straight
// to their own entries) and its folder count (a file continued into the
// next cabinet belongs to the last folder). Zeros if it cannot be read.
void ReadListStart(const std::string& path, uint32_t& listOffset, uint16_t& folders) {
    listOffset = 0;
    folders = 0;
    const int hf = ToolOpen(path.c_str(), FDI_O_BINARY | FDI_O_SEQUENTIAL, 0);
    if (hf == -1) return;
    uint8_t header[28];
    const bool read = ToolRead(hf, header, sizeof header) == sizeof header;
    ToolClose(hf);
    if (!read) return;
    listOffset = uint32_t(header[16]) | uint32_t(header[17]) << 8 | uint32_t(header[18]) << 16 |
                 uint32_t(header[19]) << 24;
    folders = static_cast<uint16_t>(header[26] | header[27] << 8);
}

class PlanFromLists : public ListObserver {
  public:
    PlanFromLists(FolderJobs& jobs, std::string folder)
        : m_jobs(jobs), m_folder(std::move(folder)) {}

    bool CabinetStart(const std::string& name, uint16_t setID, uint16_t iCabinet) override {
        uint32_t listOffset = 0;
        uint16_t folders = 0;
        ReadListStart(m_folder + name, listOffset, folders);
        return m_jobs.CabinetStart(name, setID, iCabinet, folders, listOffset);
    }
    bool Entry(const FDINOTIFICATION& entry, bool partial) override {
        return m_jobs.Entry(entry, partial);
    }
    void CabinetEnd() override { m_jobs.CabinetEnd(); }
    void Failed(int code, const std::string& cabinet, const std::string& text) override {
        m_failed = true;
        m_jobs.WalkFailed({code, cabinet, text});
    }
    bool HasFailed() const { return m_failed; }

  private:
    FolderJobs& m_jobs;
    std::string m_folder;
    bool m_failed = false;
};

}  // namespace

int RunFolderSession(const SessionOptions& options) {
    InstallTempCleanup();
    std::string folder, first;
    SplitPath(options.cabinet, folder, first);
    ResetBytesWritten();
    FolderJobs jobs(options, folder);

    // The workers leave SIGINT and the like to the main thread, which waits
    // or walks the lists meanwhile and never creates a file unguarded.
    std::vector<std::thread> workers;
    BlockCleanupSignals();
    for (unsigned i = 0; i < std::max(1u, options.jobs); ++i) {
        try {
            workers.emplace_back([&jobs] { FolderWorker(jobs).Run(); });
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: fewer will do
        }
    }
    UnblockCleanupSignals();
    if (workers.empty()) {
        std::fprintf(options.err, "cabtool: %s: cannot start a thread (%s)\n",
                     options.cabinet.c_str(), FdiErrorName(FDIERROR_ALLOC_FAIL));
        return FDIERROR_ALLOC_FAIL;
    }
    if (options.progress)
        SetWriteObserver([](void* self) { static_cast<FolderJobs*>(self)->ShowProgress(); }, &jobs);

    PlanFromLists plan(jobs, folder);
    WalkFileLists(options, plan);
    if (!plan.HasFailed()) jobs.WalkEnded();
    jobs.WaitUntilSettled();
    for (std::thread& worker : workers) worker.join();
    SetWriteObserver(nullptr, nullptr);
    return jobs.Conclude();
}

}  // namespace cabtool
