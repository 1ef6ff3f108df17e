// Writes one cabinet to a file while its data is produced, holding no more
// than one frame of input, the compressor's state and one output buffer in
// memory, whatever the size of the files.
//
// The files are planned up front (names, sizes, folders), so the tables in
// front of the data have a known size: the data blocks are written after the
// room left for them, and the tables are written last, once the blocks'
// counts and offsets are known.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cabbuild/block_pipeline.h"
#include "cabbuild/cabinet_writer.h"

namespace cabbuild {

struct PlannedFile {
    std::string name;  // the bytes stored, without a NUL
    uint32_t size = 0;
    uint16_t date = 0, time = 0, attribs = 0x20;
};

struct PlannedFolder {
    CompressorFactory factory;
    std::vector<PlannedFile> files;
};

class CabinetStreamWriter {
  public:
    // fd: a file open for writing; the cabinet is written from offset 0.
    // threads > 1 compresses folders (or frames, where the method allows)
    // side by side; the cabinet is the same for any number of threads.
    CabinetStreamWriter(int fd, uint16_t setID, unsigned threads = 1);
    ~CabinetStreamWriter();
    CabinetStreamWriter(const CabinetStreamWriter&) = delete;
    CabinetStreamWriter& operator=(const CabinetStreamWriter&) = delete;

    // Checks the plan against the format's limits and makes room for the
    // tables; false with *error otherwise.
    bool Begin(std::vector<PlannedFolder> folders, std::string* error);
    // The next bytes of the planned files, in plan order, split anyhow; at
    // most the bytes the plan still expects.
    bool Append(std::span<const uint8_t> data, std::string* error);
    // Bytes the plan still expects (over all files).
    uint64_t Remaining() const { return m_total - m_consumed; }
    // Once every planned byte was appended: writes the last blocks and the
    // tables. Returns the cabinet's size in *size.
    bool Finish(uint64_t* size, std::string* error);

  private:
    bool StartNextFolder(std::string* error);
    bool EmitFrame(bool lastOfFolder, std::string* error);
    bool WriteBlock(size_t folder, size_t frameSize, const std::vector<uint8_t>& payload,
                    std::string* error);
    BlockPipeline::Sink PipelineSink();
    bool SubmitToPipeline(std::string* error);
    bool DrainPipeline(std::string* error);
    void MarkFolderStarts(size_t upTo);
    bool Flush(std::string* error);

    int m_fd;
    unsigned m_threads;
    std::unique_ptr<BlockPipeline> m_pipeline;  // with more than one thread
    CabinetRecord m_cabinet;                    // tables only: folders hold no blocks
    std::vector<PlannedFolder> m_plan;
    std::vector<uint64_t> m_folderBytes;  // uncompressed bytes per folder
    std::vector<uint32_t> m_folderStart;  // offset of each folder's first block
    size_t m_nextFolderStart = 0;         // folders before this one have their start
    std::vector<uint32_t> m_folderBlocks;
    size_t m_folder = 0;  // folder taking data (m_plan.size(): none)
    std::unique_ptr<FolderCompressor> m_compressor;
    uint64_t m_folderConsumed = 0;
    uint64_t m_total = 0, m_consumed = 0;
    std::vector<uint8_t> m_frame;
    std::vector<std::vector<uint8_t>> m_group;  // frames waiting for the rest of their group
    std::vector<uint8_t> m_buffer;              // blocks not yet written
    uint64_t m_bufferOffset = 0;                // file offset of m_buffer[0]
    uint64_t m_end = 0;                         // offset after the last block
    bool m_started = false;
};

// Where the cabinets of a streamed set go: open returns a descriptor to
// write cabinet `index` to (-1 with *error), commit is called once it is
// complete, with its size.
struct SetCabinetOutput {
    std::function<int(unsigned index, const std::string& name, std::string* error)> open;
    std::function<bool(unsigned index, uint64_t size, std::string* error)> commit;
};

// Lays out a set of cabinets limited in size as CabinetWriter does (the same
// bytes), reading the files' data from source as the layout goes. A set's
// layout depends on the compressed sizes, so the blocks wait in spillFd (an
// empty temporary file) until every cabinet's tables are known; memory holds
// the tables, one frame and the compressor's state.
bool WriteStreamedSet(const SetOptions& options, const std::vector<PlannedFolder>& plan,
                      const ByteSource& source, int spillFd, const SetCabinetOutput& output,
                      std::string* error);

}  // namespace cabbuild
