#include "cabbuild/block_pipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace cabbuild {

namespace {

// Frames of one folder per task when the frames are compressed apart:
// enough work to pay for a fresh compressor, small enough to balance.
constexpr size_t kFramesPerTask = 16;

}  // namespace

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

void BlockPipeline::RunTask(const Task& task, std::vector<std::vector<uint8_t>>& blocks) {
    Folder& folder = m_folders.at(m_queue[task.begin].folder);
    if (!task.apart) {
        for (size_t k = task.begin; k < task.end; ++k)
            blocks[k] = folder.compressor->CompressBlock(m_queue[k].frame);
        return;
    }
    std::unique_ptr<FolderCompressor> own = folder.make();
    if (!own) throw std::runtime_error("the folder's compressor could not be created");
    for (size_t k = task.begin; k < task.end; ++k) {
        const bool first = k == 0 || m_queue[k - 1].folder != m_queue[k].folder;
        const std::vector<uint8_t>& previous = first ? folder.lastFrame : m_queue[k - 1].frame;
        blocks[k] = own->CompressFrameAfter(previous, m_queue[k].frame);
    }
}

bool BlockPipeline::Drain(const Sink& sink, std::string* error) {
    // Whole runs of stateful folders first: they are the longest tasks.
    std::vector<Task> tasks, apart;
    for (size_t begin = 0; begin < m_queue.size();) {
        size_t end = begin;
        while (end < m_queue.size() && m_queue[end].folder == m_queue[begin].folder) ++end;
        if (m_folders.at(m_queue[begin].folder).compressor->FramesApart()) {
            for (size_t k = begin; k < end; k += kFramesPerTask)
                apart.push_back({k, std::min(end, k + kFramesPerTask), true});
        } else {
            tasks.push_back({begin, end, false});
        }
        begin = end;
    }
    tasks.insert(tasks.end(), apart.begin(), apart.end());

    std::vector<std::vector<uint8_t>> blocks(m_queue.size());
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    auto work = [&] {
        for (size_t t; (t = next.fetch_add(1)) < tasks.size();) {
            try {
                RunTask(tasks[t], blocks);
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
