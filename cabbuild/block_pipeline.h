// Compresses the frames of a cabinet's folders on several threads and hands
// the blocks back in frame order, so the cabinet is the same for any number
// of threads.
//
// Frames are queued folder after folder and compressed a batch at a time:
// folders whose method carries state from frame to frame (LZX, Quantum) run
// side by side, each on its own compressor; the runs of a method whose
// frames fall into runs (MSZIP) are spread over every thread. Memory is
// bounded by the batch: a batch is compressed once it holds as many complete
// folders as there are threads, or batchBytes of frames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cabbuild/parallel_frames.h"

namespace cabbuild {

class BlockPipeline {
  public:
    BlockPipeline(unsigned threads, uint64_t batchBytes);

    // The next folder's compressor, and how to make more of its kind.
    void StartFolder(size_t folder, std::unique_ptr<FolderCompressor> compressor,
                     MakeFolderCompressor make);
    // The next frame of the folder started last.
    void AddFrame(std::vector<uint8_t> frame, bool lastOfFolder);
    // A batch is complete: Drain now to keep memory bounded.
    bool Ready() const;

    // Receives each block in frame order: its folder, its uncompressed size
    // and its payload; false stops the drain.
    using Sink = std::function<bool(size_t folder, size_t frameSize, std::vector<uint8_t>& payload,
                                    std::string* error)>;
    // Compresses every queued frame and passes the blocks to sink.
    bool Drain(const Sink& sink, std::string* error);

  private:
    struct Queued {
        size_t folder;
        std::vector<uint8_t> frame;
    };
    struct Folder {
        std::unique_ptr<FolderCompressor> compressor;
        MakeFolderCompressor make;
        std::vector<uint8_t> lastFrame;  // the last frame drained, for a run starting next
        size_t framesDrained = 0;
        // The compressor of a run that the last batch ended in the middle of.
        std::unique_ptr<FolderCompressor> openRun;
        bool ended = false;
    };
    // Frames [begin, end) of the queue, all of one folder.
    struct Task {
        size_t begin, end;
        bool run;        // one run (or its end) on a compressor of its own
        bool continues;  // the run began in the last batch: on the folder's openRun
    };

    // Returns the compressor a run was compressed on.
    std::unique_ptr<FolderCompressor> RunTask(const Task& task,
                                              std::vector<std::vector<uint8_t>>& blocks);

    unsigned m_threads;
    uint64_t m_batchBytes;
    std::map<size_t, Folder> m_folders;
    size_t m_current = 0;
    std::vector<Queued> m_queue;
    uint64_t m_queuedBytes = 0;
    unsigned m_endedQueued = 0;
};

}  // namespace cabbuild
