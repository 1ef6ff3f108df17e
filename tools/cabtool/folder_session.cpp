// "cabtool test" and "cabtool extract": the main thread walks the file
// lists and plans the folders; worker threads decode them (folder_jobs.h).
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/cabtool/cab_session.h"
#include "tools/cabtool/cabinet_layout.h"
#include "tools/cabtool/folder_jobs.h"
#include "tools/cabtool/folder_worker.h"
#include "tools/cabtool/session_text.h"
#include "tools/cabtool/temp_cleanup.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {
namespace {

class PlanFromLists : public ListObserver {
  public:
    PlanFromLists(FolderJobs& jobs, std::string folder)
        : m_jobs(jobs), m_folder(std::move(folder)) {}

    bool CabinetStart(const std::string& name, uint16_t setID, uint16_t iCabinet) override {
        return m_jobs.CabinetStart(name, setID, iCabinet, ReadCabinetLayout(m_folder + name));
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

    // The workers leave Ctrl-C and the like to the main thread, which waits
    // or walks the lists meanwhile and never creates a file unguarded.
    std::vector<std::thread> workers;
    BlockInterrupts();
    for (unsigned i = 0; i < std::max(1u, options.jobs); ++i) {
        try {
            workers.emplace_back([&jobs] { FolderWorker(jobs).Run(); });
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: fewer will do
        }
    }
    // Extracted files wait in batches for their names (output_batch.h); this
    // one sees that none waits long.
    std::thread committer;
    if (!workers.empty() && options.mode == Mode::Extract) {
        try {
            committer = std::thread([&jobs] { jobs.CommitStalledBatches(); });
        } catch (const std::system_error&) {
            // Then batches are committed when full and at the end only.
        }
    }
    UnblockInterrupts();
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
    if (committer.joinable()) committer.join();
    SetWriteObserver(nullptr, nullptr);
    return jobs.Conclude();
}

}  // namespace cabtool
