// Compresses the frames of a cabinet's folders on several threads and hands
// the blocks back in frame order, so the cabinet is the same for any number
// of threads.
//
// Frames are queued folder after folder and handed to the threads a batch at
// a time: folders whose method carries state from frame to frame (LZX,
// Quantum) run side by side, each on its own compressor; the runs of a
// method whose frames fall into runs (MSZIP) are spread over every thread.
// A batch is handed over once it holds as many complete folders as there are
// threads, or batchBytes of frames (half as many for MSZIP, and then between
// two runs). While a batch that ends with a folder or a run is compressed the
// caller reads the next one, and a thread done with its folder goes on with
// the next batch instead of waiting for the slowest folder; at most two
// batches are in hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cabbuild/parallel_frames.h"
#include "cabbuild/spare_cores.h"

namespace cabbuild {

class BlockPipeline {
  public:
    BlockPipeline(unsigned threads, uint64_t batchBytes);
    // Stops the threads; work not begun is dropped.
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // The next folder's compressor, and how to make more of its kind.
    void StartFolder(size_t folder, std::unique_ptr<FolderCompressor> compressor,
                     MakeFolderCompressor make);
    // The next frame of the folder started last.
    void AddFrame(std::vector<uint8_t> frame, bool lastOfFolder);
    // A batch is complete: Submit now to keep memory bounded.
    bool Ready() const;
    // An empty buffer for the next frame, from frames already passed on when
    // there are any: new ones would come as fresh pages from the system, one
    // page fault per 4 KiB, batch after batch.
    std::vector<uint8_t> SpareFrame();

    // Receives each block in frame order: its folder, its uncompressed size
    // and its payload; false stops the drain.
    using Sink = std::function<bool(size_t folder, size_t frameSize, std::vector<uint8_t>& payload,
                                    std::string* error)>;
    // Hands the queued frames to the threads and passes the blocks of the
    // batch handed over before them to sink (waiting for them if need be).
    bool Submit(const Sink& sink, std::string* error);
    // Compresses every queued frame and passes every block still held to
    // sink (but for the frames of a group not complete yet, which wait for
    // the rest of it: call at a folder's end to have them all).
    bool Drain(const Sink& sink, std::string* error);

  private:
    struct Folder {
        std::unique_ptr<FolderCompressor> compressor;
        MakeFolderCompressor make;
        size_t framesLaunched = 0;  // handed to the threads (caller's thread only)
        // The compressor of a run that the last batch ended in the middle of.
        std::unique_ptr<FolderCompressor> openRun;
        // Compressors of finished runs, for the next runs to start on (under
        // m_lock): a fresh one per run of 512 KiB spent as much again on new
        // zeroed memory, page faults and all. StartRun sets a compressor up
        // afresh, so a used one gives the same blocks as a new one (as on a
        // single thread, where one compressor takes every run of a folder).
        std::vector<std::unique_ptr<FolderCompressor>> spareRuns;
    };
    struct Queued {
        size_t folder;
        Folder* state;  // the threads never look folders up in m_folders
        std::vector<uint8_t> frame;
        bool lastOfFolder;  // by the time a batch completes, later frames may be queued
    };
    // Frames [begin, end) of a batch, all of one folder.
    struct Task {
        size_t begin, end;
        bool run;               // one run (or its end) on a compressor of its own
        bool continues;         // the run began in the last batch: on the folder's openRun
        bool closes;            // the run ends here (else the next batch goes on with it)
        size_t firstFrame = 0;  // the folder's frame number of `begin`
    };
    struct Batch {
        std::vector<Queued> queue;
        // The frame before the first one, when the first folder began in an
        // earlier batch: for a run starting there (a copy, as that batch
        // may be passed on and freed while this one is compressed).
        std::vector<uint8_t> previous;
        std::vector<Task> tasks;
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<std::unique_ptr<FolderCompressor>> runCompressors;
        size_t unfinished = 0;  // tasks not done yet (under m_lock)
        std::string failure;    // the first task that failed (under m_lock)
    };

    // Starts compressing the queued frames; they become the batch returned.
    std::unique_ptr<Batch> Launch();
    // Whether the queued frames end where a batch after them needs nothing
    // of theirs: at the end of a folder, or between two runs of one.
    bool QueueEndsCleanly() const;
    // Whether the queued frames end between two of their folder's groups
    // (FolderCompressor::FramesPerGroup): a batch never splits one.
    bool QueueEndsBetweenGroups() const;
    // The frames at the end of `queue` that belong to a group of their
    // folder not complete yet.
    static size_t OpenGroupFrames(const std::vector<Queued>& queue);
    // Waits for the batch, then passes its blocks on in order and keeps what
    // the next batch needs of its folders.
    bool Complete(std::unique_ptr<Batch> batch, const Sink& sink, std::string* error);
    // Returns the compressor a run was compressed on.
    std::unique_ptr<FolderCompressor> RunTask(Batch& batch, const Task& task);
    // A finished run's compressor, or a new one, for the folder's next run.
    std::unique_ptr<FolderCompressor> RunCompressor(Folder& folder);
    void KeepSpare(Folder& folder, std::unique_ptr<FolderCompressor> compressor);
    void Work();

    unsigned m_threads;
    uint64_t m_batchBytes;
    // The threads not compressing at the moment, which a folder's
    // compressor may borrow (the last folders of a cabinet, or a single
    // large one, would otherwise leave them idle). Outlives the compressors.
    SpareCores m_spare;
    std::map<size_t, std::unique_ptr<Folder>> m_folders;
    Folder* m_current = nullptr;
    size_t m_currentIndex = 0;
    std::vector<Queued> m_queue;
    uint64_t m_queuedBytes = 0;
    unsigned m_endedQueued = 0;
    std::unique_ptr<Batch> m_inFlight;                // handed over, blocks not passed on yet
    std::vector<std::vector<uint8_t>> m_spareFrames;  // the caller's thread only
    std::vector<uint8_t> m_lastLaunched;              // the last frame handed over

    std::mutex m_lock;
    std::condition_variable m_workAvailable;
    std::condition_variable m_taskDone;
    std::deque<std::pair<Batch*, size_t>> m_tasks;  // (batch, task) not begun
    bool m_stop = false;
    std::vector<std::thread> m_workers;  // started with the first batch
};

}  // namespace cabbuild
