#include "cabbuild/block_pipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace cabbuild {

BlockPipeline::BlockPipeline(unsigned threads, uint64_t batchBytes)
    : m_threads(std::max(1u, threads)), m_batchBytes(std::max<uint64_t>(batchBytes, kFrameSize)) {}

void BlockPipeline::StartFolder(size_t folder, std::unique_ptr<FolderCompressor> compressor,
                                MakeFolderCompressor make) {
    Folder& f = m_folders[folder];
    f.compressor = std::move(compressor);
    f.make = std::move(make);
    m_current = folder;
}

void BlockPipeline::AddFrame(std::vector<uint8_t> frame, bool lastOfFolder) {
    m_queuedBytes += frame.size();
    m_queue.push_back({m_current, std::move(frame)});
    if (lastOfFolder) {
        m_folders[m_current].ended = true;
        ++m_endedQueued;
    }
}

bool BlockPipeline::Ready() const {
    return m_endedQueued >= m_threads || m_queuedBytes >= m_batchBytes;
}

std::unique_ptr<FolderCompressor> BlockPipeline::RunTask(
    const Task& task, std::vector<std::vector<uint8_t>>& blocks) {
    Folder& folder = m_folders.at(m_queue[task.begin].folder);
    if (!task.run) {
        for (size_t k = task.begin; k < task.end; ++k)
            blocks[k] = folder.compressor->CompressBlock(m_queue[k].frame);
        return nullptr;
    }
    // Only this task touches the folder's openRun.
    std::unique_ptr<FolderCompressor> own =
        task.continues ? std::move(folder.openRun) : folder.make();
    if (!own) throw std::runtime_error("the folder's compressor could not be created");
    for (size_t k = task.begin; k < task.end; ++k) {
        if (k > task.begin || task.continues) {
            blocks[k] = own->CompressBlock(m_queue[k].frame);
            continue;
        }
        const bool first = k == 0 || m_queue[k - 1].folder != m_queue[k].folder;
        const std::vector<uint8_t>& previous = first ? folder.lastFrame : m_queue[k - 1].frame;
        blocks[k] = own->StartRun(previous, m_queue[k].frame);
    }
    return own;
}

bool BlockPipeline::Drain(const Sink& sink, std::string* error) {
    // Whole runs of stateful folders first: they are the longest tasks.
    // Runs are counted from each folder's first frame, whatever the batches.
    std::vector<Task> tasks, runs;
    for (size_t begin = 0; begin < m_queue.size();) {
        size_t end = begin;
        while (end < m_queue.size() && m_queue[end].folder == m_queue[begin].folder) ++end;
        const Folder& folder = m_folders.at(m_queue[begin].folder);
        const size_t run = folder.compressor->FramesPerRun();
        if (run == 0) {
            tasks.push_back({begin, end, false, false});
        } else {
            for (size_t k = begin, index = folder.framesDrained; k < end;) {
                const size_t stop = std::min(end, k + run - index % run);
                runs.push_back({k, stop, true, index % run != 0});
                index += stop - k;
                k = stop;
            }
        }
        begin = end;
    }
    const size_t stateful = tasks.size();
    tasks.insert(tasks.end(), runs.begin(), runs.end());

    std::vector<std::vector<uint8_t>> blocks(m_queue.size());
    std::vector<std::unique_ptr<FolderCompressor>> runCompressors(tasks.size());
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    auto work = [&] {
        for (size_t t; (t = next.fetch_add(1)) < tasks.size();) {
            try {
                runCompressors[t] = RunTask(tasks[t], blocks);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (failure.empty()) failure = e.what();
                next = tasks.size();
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min<size_t>(m_threads, tasks.size());
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    if (!failure.empty()) {
        *error = failure;
        return false;
    }

    // A folder's last run in this batch, left unfinished, goes on in the next.
    for (size_t t = stateful; t < tasks.size(); ++t) {
        const Task& task = tasks[t];
        Folder& folder = m_folders.at(m_queue[task.begin].folder);
        folder.framesDrained += task.end - task.begin;
        const bool lastOfBatch =
            task.end == m_queue.size() || m_queue[task.end].folder != m_queue[task.begin].folder;
        if (lastOfBatch && !folder.ended &&
            folder.framesDrained % folder.compressor->FramesPerRun() != 0)
            folder.openRun = std::move(runCompressors[t]);
    }

    for (size_t k = 0; k < m_queue.size(); ++k) {
        if (!sink(m_queue[k].folder, m_queue[k].frame.size(), blocks[k], error)) return false;
    }
    // What the next batch needs of these folders: the last frame of each,
    // and the compressors of folders still open.
    for (size_t k = 0; k < m_queue.size(); ++k) {
        const bool lastOfRun =
            k + 1 == m_queue.size() || m_queue[k + 1].folder != m_queue[k].folder;
        if (!lastOfRun) continue;
        auto it = m_folders.find(m_queue[k].folder);
        if (it->second.ended)
            m_folders.erase(it);
        else
            it->second.lastFrame = std::move(m_queue[k].frame);
    }
    m_queue.clear();
    m_queuedBytes = 0;
    m_endedQueued = 0;
    return true;
}

}  // namespace cabbuild
