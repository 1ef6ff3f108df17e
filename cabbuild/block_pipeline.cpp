#include "cabbuild/block_pipeline.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace cabbuild {

BlockPipeline::BlockPipeline(unsigned threads, uint64_t batchBytes)
    : m_threads(std::max(1u, threads)),
      m_batchBytes(std::max<uint64_t>(batchBytes, kFrameSize)),
      m_spare(int(m_threads)) {}

BlockPipeline::~BlockPipeline() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_tasks.clear();
    }
    m_workAvailable.notify_all();
    for (std::thread& t : m_workers) t.join();
}

void BlockPipeline::StartFolder(size_t folder, std::unique_ptr<FolderCompressor> compressor,
                                MakeFolderCompressor make) {
    std::unique_ptr<Folder>& f = m_folders[folder];
    if (!f) f = std::make_unique<Folder>();
    f->compressor = std::move(compressor);
    f->compressor->ShareCores(&m_spare);
    f->make = std::move(make);
    m_current = f.get();
    m_currentIndex = folder;
}

void BlockPipeline::AddFrame(std::vector<uint8_t> frame, bool lastOfFolder) {
    m_queuedBytes += frame.size();
    m_queue.push_back({m_currentIndex, m_current, std::move(frame), lastOfFolder});
    if (lastOfFolder) ++m_endedQueued;
}

std::vector<uint8_t> BlockPipeline::SpareFrame() {
    std::vector<uint8_t> frame;
    if (!m_spareFrames.empty()) {
        frame = std::move(m_spareFrames.back());
        m_spareFrames.pop_back();
        frame.clear();
    }
    frame.reserve(kFrameSize);
    return frame;
}

bool BlockPipeline::Ready() const {
    if (!QueueEndsBetweenGroups()) return false;
    if (m_endedQueued >= m_threads) return true;
    // Batches of runs end between two runs (at most a run later), so that
    // the next batch can be read and handed over while they are compressed;
    // two of them are then in hand, so each is half as large.
    if (m_queue.empty() || !m_queue.back().state->compressor->FramesPerRun())
        return m_queuedBytes >= m_batchBytes;
    return m_queuedBytes >= m_batchBytes / 2 && QueueEndsCleanly();
}

bool BlockPipeline::QueueEndsBetweenGroups() const {
    return OpenGroupFrames(m_queue) == 0;
}

size_t BlockPipeline::OpenGroupFrames(const std::vector<Queued>& queue) {
    if (queue.empty() || queue.back().lastOfFolder) return 0;
    const Queued& last = queue.back();
    const size_t group = last.state->compressor->FramesPerGroup();
    if (group <= 1) return 0;
    size_t queued = 0;  // frames of the last folder in the queue
    for (auto q = queue.rbegin(); q != queue.rend() && q->state == last.state; ++q) ++queued;
    return std::min(queued, (last.state->framesLaunched + queued) % group);
}

bool BlockPipeline::QueueEndsCleanly() const {
    const Queued& last = m_queue.back();
    if (last.lastOfFolder) return true;
    const size_t run = last.state->compressor->FramesPerRun();
    if (run == 0) return false;
    size_t queued = 0;  // frames of the last folder in the queue
    for (auto q = m_queue.rbegin(); q != m_queue.rend() && q->state == last.state; ++q) ++queued;
    return (last.state->framesLaunched + queued) % run == 0;
}

std::unique_ptr<FolderCompressor> BlockPipeline::RunTask(Batch& batch, const Task& task) {
    const std::vector<Queued>& queue = batch.queue;
    Folder& folder = *queue[task.begin].state;
    if (!task.run) {
        FolderCompressor& compressor = *folder.compressor;
        const size_t group = std::max<size_t>(1, compressor.FramesPerGroup());
        // Groups are counted from the folder's first frame; batches end
        // between them (Ready), so each lies in one task.
        for (size_t k = task.begin, index = task.firstFrame; k < task.end;) {
            const size_t stop = std::min(task.end, k + group - index % group);
            if (stop - k == 1) {
                batch.blocks[k] = compressor.CompressBlock(queue[k].frame);
            } else {
                std::vector<std::span<const uint8_t>> frames;
                for (size_t i = k; i < stop; ++i) frames.emplace_back(queue[i].frame);
                std::vector<std::vector<uint8_t>> blocks = compressor.CompressGroup(frames);
                for (size_t i = k; i < stop; ++i) batch.blocks[i] = std::move(blocks[i - k]);
            }
            index += stop - k;
            k = stop;
        }
        // Nothing asks for a finished folder's compressor again: its tables
        // go now, not when the batch is passed on, so that the compressors
        // of the next batch starting meanwhile do not add to them.
        if (queue[task.end - 1].lastOfFolder) folder.compressor.reset();
        return nullptr;
    }
    // Only this task touches the folder's openRun.
    std::unique_ptr<FolderCompressor> own =
        task.continues ? std::move(folder.openRun) : RunCompressor(folder);
    if (!own) throw std::runtime_error("the folder's compressor could not be created");
    for (size_t k = task.begin; k < task.end; ++k) {
        if (k > task.begin || task.continues) {
            batch.blocks[k] = own->CompressBlock(queue[k].frame);
            continue;
        }
        static const std::vector<uint8_t> kNone;
        const std::vector<uint8_t>& previous = k == 0 ? batch.previous
                                               : queue[k - 1].folder != queue[k].folder
                                                   ? kNone
                                                   : queue[k - 1].frame;
        batch.blocks[k] = own->StartRun(previous, queue[k].frame);
    }
    if (!task.closes) return own;
    if (!queue[task.end - 1].lastOfFolder) KeepSpare(folder, std::move(own));
    return nullptr;
}

std::unique_ptr<FolderCompressor> BlockPipeline::RunCompressor(Folder& folder) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!folder.spareRuns.empty()) {
            std::unique_ptr<FolderCompressor> spare = std::move(folder.spareRuns.back());
            folder.spareRuns.pop_back();
            return spare;
        }
    }
    return folder.make();
}

void BlockPipeline::KeepSpare(Folder& folder, std::unique_ptr<FolderCompressor> compressor) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (folder.spareRuns.size() < m_threads) folder.spareRuns.push_back(std::move(compressor));
}

void BlockPipeline::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_workAvailable.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_stop) return;
        const auto [batch, t] = m_tasks.front();
        m_tasks.pop_front();
        std::string failure;
        if (batch->failure.empty()) {
            lock.unlock();
            m_spare.Occupy();
            try {
                batch->runCompressors[t] = RunTask(*batch, batch->tasks[t]);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            m_spare.Release();
            lock.lock();
        }
        if (!failure.empty() && batch->failure.empty()) batch->failure = failure;
        if (--batch->unfinished == 0) m_taskDone.notify_all();
    }
}

std::unique_ptr<BlockPipeline::Batch> BlockPipeline::Launch() {
    auto batch = std::make_unique<Batch>();
    batch->queue = std::move(m_queue);
    m_queue.clear();
    m_queuedBytes = 0;
    m_endedQueued = 0;
    // The frames of a group not complete yet stay for the next batch: a
    // batch never splits a group, whenever the caller submits.
    const size_t open = OpenGroupFrames(batch->queue);
    for (size_t k = batch->queue.size() - open; k < batch->queue.size(); ++k) {
        m_queuedBytes += batch->queue[k].frame.size();
        m_queue.push_back(std::move(batch->queue[k]));
    }
    batch->queue.resize(batch->queue.size() - open);
    const std::vector<Queued>& queue = batch->queue;

    // Whole stateful folders first, longest first: they are the longest
    // tasks. Runs are counted from each folder's first frame, whatever the
    // batches (a folder's earlier batch is complete before this one starts).
    std::vector<Task> runs;
    for (size_t begin = 0; begin < queue.size();) {
        size_t end = begin;
        while (end < queue.size() && queue[end].folder == queue[begin].folder) ++end;
        Folder& folder = *queue[begin].state;
        const size_t run = folder.compressor->FramesPerRun();
        if (begin == 0 && folder.framesLaunched > 0) batch->previous = m_lastLaunched;
        if (run == 0) {
            batch->tasks.push_back({begin, end, false, false, true, folder.framesLaunched});
        } else {
            for (size_t k = begin, index = folder.framesLaunched; k < end;) {
                const size_t stop = std::min(end, k + run - index % run);
                index += stop - k;
                const bool closes = index % run == 0 || queue[stop - 1].lastOfFolder;
                runs.push_back({k, stop, true, (index - (stop - k)) % run != 0, closes});
                k = stop;
            }
        }
        folder.framesLaunched += end - begin;
        begin = end;
    }
    if (!queue.back().lastOfFolder && queue.back().state->compressor->FramesPerRun() != 0)
        m_lastLaunched = queue.back().frame;
    std::stable_sort(batch->tasks.begin(), batch->tasks.end(), [](const Task& a, const Task& b) {
        return a.end - a.begin > b.end - b.begin;
    });
    batch->tasks.insert(batch->tasks.end(), runs.begin(), runs.end());
    batch->blocks.resize(queue.size());
    batch->runCompressors.resize(batch->tasks.size());

    std::lock_guard<std::mutex> lock(m_lock);
    batch->unfinished = batch->tasks.size();
    for (size_t t = 0; t < batch->tasks.size(); ++t) m_tasks.emplace_back(batch.get(), t);
    const size_t wanted = std::min<size_t>(m_threads, m_workers.size() + batch->tasks.size());
    while (m_workers.size() < wanted) m_workers.emplace_back([this] { Work(); });
    m_workAvailable.notify_all();
    return batch;
}

bool BlockPipeline::Complete(std::unique_ptr<Batch> batch, const Sink& sink, std::string* error) {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_taskDone.wait(lock, [&] { return batch->unfinished == 0; });
        if (!batch->failure.empty()) {
            *error = batch->failure;
            return false;
        }
    }
    std::vector<Queued>& queue = batch->queue;
    // A folder's last run in this batch, left unfinished, goes on in the next.
    for (size_t t = 0; t < batch->tasks.size(); ++t) {
        const Task& task = batch->tasks[t];
        if (!task.run) continue;
        if (!task.closes) queue[task.begin].state->openRun = std::move(batch->runCompressors[t]);
    }

    for (size_t k = 0; k < queue.size(); ++k) {
        if (!sink(queue[k].folder, queue[k].frame.size(), batch->blocks[k], error)) return false;
    }
    for (const Queued& q : queue)
        if (q.lastOfFolder) m_folders.erase(q.folder);
    // One batch's worth at most, which the batch held anyway.
    for (Queued& q : queue)
        if (q.frame.capacity() >= kFrameSize && m_spareFrames.size() < queue.size())
            m_spareFrames.push_back(std::move(q.frame));
    return true;
}

bool BlockPipeline::Submit(const Sink& sink, std::string* error) {
    if (m_queue.size() == OpenGroupFrames(m_queue)) return true;  // nothing to hand over yet
    // A batch in hand ended cleanly (else it was finished at once), so a
    // folder going on from it needs nothing of it, except an LZX or Quantum
    // folder its compressor, should a caller submit in mid-folder.
    if (m_inFlight && m_inFlight->queue.back().folder == m_queue.front().folder &&
        m_queue.front().state->compressor->FramesPerRun() == 0 &&
        !Complete(std::move(m_inFlight), sink, error))
        return false;
    // A batch that ends cleanly is left compressing while the next one is
    // read: whole LZX or Quantum folders (a thread done with its folder goes
    // on with the next batch instead of waiting for the slowest), or MSZIP
    // runs (the threads compress while the caller reads). One that ends
    // inside a folder or a run is finished at once, so that the next one
    // finds the folder's compressor or open run; at most two batches are in
    // hand.
    const bool overlap = QueueEndsCleanly();
    // The new batch is the pipeline's from its launch on: if the older one
    // fails, the threads may still be compressing it, and only the
    // destructor (after joining them) may free it.
    std::unique_ptr<Batch> older = std::move(m_inFlight);
    m_inFlight = Launch();
    if (older && !Complete(std::move(older), sink, error)) return false;
    return overlap || Complete(std::move(m_inFlight), sink, error);
}

bool BlockPipeline::Drain(const Sink& sink, std::string* error) {
    if (!Submit(sink, error)) return false;
    return !m_inFlight || Complete(std::move(m_inFlight), sink, error);
}

}  // namespace cabbuild
