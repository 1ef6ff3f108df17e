/*
 * Streams planned files into one cabinet file. Begin records every file and measures the tables
 * with no blocks, so that data blocks can be written just after them. Append cuts the incoming
 * bytes into frames that never cross a folder's end. EmitFrame compresses each frame alone, in the
 * compressor's groups, or through BlockPipeline when there are several threads, and WriteBlock
 * adds its header and checksum to a buffer written out in kWriteChunk pieces. Folder starts and
 * block counts are set as blocks arrive. Finish drains the pipeline, flushes, and writes the
 * completed tables at offset 0, so calls must go Begin, then Append, then Finish.
 */
#include "cabbuild/cabinet_stream_writer.h"

#include <algorithm>

#include "cabbuild/descriptor_io.h"
#include "fdi/fdi.h"

namespace cabbuild {
namespace {

// Blocks are gathered into writes of this size.
constexpr size_t kWriteChunk = size_t{1} << 20;
// Input held per thread for a batch of parallel compression.
constexpr uint64_t kMinBatchPerThread = uint64_t{1} << 20;
// The batch per thread is the largest folder clamped to these bounds: a 300 KiB largest folder
// gives 1 MiB, so 4 threads get a 4 MiB batch.
constexpr uint64_t kMaxBatchPerThread = uint64_t{8} << 20;

// Little-endian, as the block header expects.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

CabinetStreamWriter::CabinetStreamWriter(int fd, uint16_t setID, unsigned threads)
    : m_fd(fd), m_threads(threads) {
    m_cabinet.setID = setID;
}

CabinetStreamWriter::~CabinetStreamWriter() = default;

bool CabinetStreamWriter::Begin(std::vector<PlannedFolder> folders, std::string* error) {
    m_plan = std::move(folders);
    m_cabinet.folders.clear();
    m_cabinet.files.clear();
    m_folderBytes.assign(m_plan.size(), 0);
    for (size_t f = 0; f < m_plan.size(); ++f) {
        uint64_t offset = 0;
        for (const PlannedFile& file : m_plan[f].files) {
            FileRecord record;
            record.cbFile = file.size;
            // The file's offset within its folder's uncompressed data, not within the cabinet.
            record.uoffFolderStart = uint32_t(offset);
            record.iFolder = uint16_t(f);
            record.date = file.date;
            record.time = file.time;
            record.attribs = file.attribs;
            record.name = file.name;
            m_cabinet.files.push_back(std::move(record));
            offset += file.size;
            // Checked after adding, so every record stored so far had an offset that fit in 32
            // bits.
            if (offset > UINT32_MAX) {
                *error = "a folder would hold more than 4 GB";
                return false;
            }
        }
        // Ceiling division counts frames, and each frame becomes one block: a folder one byte over
        // 65535 full frames fails.
        if ((offset + kFrameSize - 1) / kFrameSize > UINT16_MAX) {
            *error = "a folder would hold more than 65535 blocks";
            return false;
        }
        m_folderBytes[f] = offset;
        m_total += offset;
        m_cabinet.folders.emplace_back();
    }
    if (m_cabinet.folders.size() > UINT16_MAX || m_cabinet.files.size() > UINT16_MAX) {
        *error = "a cabinet holds at most 65535 folders and 65535 files";
        return false;
    }
    // With empty folders, cbCabinet is the size of the tables alone; the data starts there, so
    // m_end and the first write both begin at that offset.
    FinalizeCabinet(m_cabinet);  // with no blocks: the tables' size
    m_end = m_cabinet.cbCabinet;
    m_bufferOffset = m_end;
    m_folderStart.assign(m_plan.size(), 0);
    m_nextFolderStart = 0;
    m_folderBlocks.assign(m_plan.size(), 0);
    m_buffer.reserve(kWriteChunk + kFrameSize + 64);
    m_frame.reserve(kFrameSize);
    if (m_threads > 1) {
        // A batch of a folder per thread, within bounds that keep memory
        // modest for huge folders and the threads busy for tiny ones.
        uint64_t largest = 0;
        for (const uint64_t bytes : m_folderBytes) largest = std::max(largest, bytes);
        const uint64_t perThread =
            std::clamp<uint64_t>(largest, kMinBatchPerThread, kMaxBatchPerThread);
        m_pipeline = std::make_unique<BlockPipeline>(m_threads, perThread * m_threads);
    }
    m_started = true;
    m_folder = 0;
    // An empty plan starts no folder; m_folder then already equals m_plan.size().
    return m_plan.empty() || StartNextFolder(error);
}

// A compressor is made even for an empty folder, because its type word goes into the table. When
// there is a pipeline, the compressor moves into it and m_compressor is left empty.
bool CabinetStreamWriter::StartNextFolder(std::string* error) {
    // Folders without data start, and end, right here.
    while (m_folder < m_plan.size()) {
        m_compressor = m_plan[m_folder].factory();
        if (!m_compressor) {
            *error = "the folder's compressor could not be created";
            return false;
        }
        m_cabinet.folders[m_folder].typeCompress = m_compressor->TypeWord();
        m_folderConsumed = 0;
        if (m_folderBytes[m_folder] > 0) {
            if (m_pipeline)
                m_pipeline->StartFolder(m_folder, std::move(m_compressor),
                                        m_plan[m_folder].factory);
            return true;
        }
        ++m_folder;
    }
    m_compressor.reset();
    return true;
}

bool CabinetStreamWriter::Append(std::span<const uint8_t> data, std::string* error) {
    // Holding data to Remaining() means a non-empty span always finds a folder with bytes left, so
    // m_folder stays in range in the loop.
    if (!m_started || data.size() > Remaining()) {
        *error = "more data than the files planned";
        return false;
    }
    while (!data.empty()) {
        const uint64_t folderLeft = m_folderBytes[m_folder] - m_folderConsumed;
        const size_t room = kFrameSize - m_frame.size();
        // For example, 100 bytes of data, 10 bytes of room and 50 left in the folder gives 10: the
        // frame fills, is emitted, and the loop goes on with 90 bytes.
        const size_t take = size_t(std::min<uint64_t>({data.size(), room, folderLeft}));
        m_frame.insert(m_frame.end(), data.begin(), data.begin() + std::ptrdiff_t(take));
        data = data.subspan(take);
        m_folderConsumed += take;
        m_consumed += take;
        const bool folderDone = m_folderConsumed == m_folderBytes[m_folder];
        // A folder's last frame may be short and is emitted at once, so the next folder starts a
        // fresh frame.
        if (m_frame.size() == kFrameSize || folderDone) {
            if (!EmitFrame(folderDone, error)) return false;
        }
        if (folderDone) {
            ++m_folder;
            if (!StartNextFolder(error)) return false;
        }
    }
    return true;
}

bool CabinetStreamWriter::EmitFrame(bool lastOfFolder, std::string* error) {
    if (m_pipeline) {
        m_pipeline->AddFrame(std::move(m_frame), lastOfFolder);
        // The moved-from m_frame is replaced with a buffer from the pipeline before the next
        // Append fills it.
        m_frame = m_pipeline->SpareFrame();
        // Submit only once a batch is complete; otherwise frames keep queueing.
        return !m_pipeline->Ready() || SubmitToPipeline(error);
    }
    const size_t group = m_compressor->FramesPerGroup();
    if (group > 1) {
        // Frames in the compressor's groups, counted from the folder's first.
        m_group.push_back(std::move(m_frame));
        m_frame = std::vector<uint8_t>();
        m_frame.reserve(kFrameSize);
        // The group is compressed when it is full or at the folder's end, so groups count from
        // each folder's first frame.
        if (m_group.size() < group && !lastOfFolder) return true;
        const std::vector<std::span<const uint8_t>> spans(m_group.begin(), m_group.end());
        std::vector<std::vector<uint8_t>> blocks = m_compressor->CompressGroup(spans);
        bool ok = true;
        for (size_t k = 0; k < blocks.size() && ok; ++k)
            ok = WriteBlock(m_folder, m_group[k].size(), blocks[k], error);
        m_group.clear();
        return ok;
    }
    // A stored block is the frame itself: no copy through the compressor.
    std::vector<uint8_t> compressed;
    // Type word 0 is treated as stored.
    const bool stored = m_cabinet.folders[m_folder].typeCompress == 0;
    if (!stored) compressed = m_compressor->CompressBlock(m_frame);
    const bool ok = WriteBlock(m_folder, m_frame.size(), stored ? m_frame : compressed, error);
    m_frame.clear();
    return ok;
}

BlockPipeline::Sink CabinetStreamWriter::PipelineSink() {
    return [this](size_t folder, size_t frameSize, std::vector<uint8_t>& payload, std::string* e) {
        return WriteBlock(folder, frameSize, payload, e);
    };
}

bool CabinetStreamWriter::SubmitToPipeline(std::string* error) {
    return m_pipeline->Submit(PipelineSink(), error);
}

bool CabinetStreamWriter::DrainPipeline(std::string* error) {
    return m_pipeline->Drain(PipelineSink(), error);
}

bool CabinetStreamWriter::WriteBlock(size_t folder, size_t frameSize,
                                     const std::vector<uint8_t>& payload, std::string* error) {
    // Marked before this block is counted, so a folder's start is the offset of its first block.
    MarkFolderStarts(folder);
    if (payload.size() > UINT16_MAX) {
        *error = "a compressed block is larger than 65535 bytes";
        return false;
    }
    const auto cbData = static_cast<uint16_t>(payload.size());
    const auto cbUncomp = static_cast<uint16_t>(frameSize);
    // The checksum covers the payload, then cbData and cbUncomp.
    uint8_t sizes[4];
    sizes[0] = uint8_t(cbData);
    sizes[1] = uint8_t(cbData >> 8);
    sizes[2] = uint8_t(cbUncomp);
    sizes[3] = uint8_t(cbUncomp >> 8);
    // Payload checksum from a seed of 0, continued over the four size bytes.
    const uint32_t checksum = FDIChecksum(sizes, 4, FDIChecksum(payload.data(), cbData, 0));
    PutU32(m_buffer, checksum);
    m_buffer.insert(m_buffer.end(), sizes, sizes + 4);
    m_buffer.insert(m_buffer.end(), payload.begin(), payload.end());
    m_end += kDataHeaderSize + cbData;
    if (m_end > UINT32_MAX) {
        *error = "the cabinet would be larger than 4 GB";
        return false;
    }
    ++m_folderBlocks[folder];
    // The buffer is written out once it reaches kWriteChunk.
    return m_buffer.size() < kWriteChunk || Flush(error);
}

// A folder starts where the blocks before it end; so does a folder without
// blocks. Set when the blocks are written: with several threads that is
// well after the folder was started.
void CabinetStreamWriter::MarkFolderStarts(size_t upTo) {
    // If folders 1 and 2 are empty and folder 3's first block arrives with m_nextFolderStart at 1,
    // all three get the same m_end.
    for (; m_nextFolderStart <= upTo && m_nextFolderStart < m_plan.size(); ++m_nextFolderStart)
        m_folderStart[m_nextFolderStart] = uint32_t(m_end);
}

bool CabinetStreamWriter::Flush(std::string* error) {
    if (!WriteAllAt(m_fd, m_bufferOffset, m_buffer.data(), m_buffer.size(), error)) return false;
    // Advancing by what was written keeps the next piece contiguous in the file.
    m_bufferOffset += m_buffer.size();
    m_buffer.clear();
    return true;
}

bool CabinetStreamWriter::Finish(uint64_t* size, std::string* error) {
    if (!m_started || Remaining() != 0) {
        *error = "the files' data is incomplete";
        return false;
    }
    // Draining first puts the pipeline's last blocks into the buffer before the final flush.
    if (m_pipeline && !DrainPipeline(error)) return false;
    if (!Flush(error)) return false;
    // Gives trailing empty folders the end offset as their start.
    MarkFolderStarts(m_plan.size());
    m_cabinet.cbCabinet = uint32_t(m_end);
    for (size_t f = 0; f < m_plan.size(); ++f) {
        m_cabinet.folders[f].coffCabStart = m_folderStart[f];
        // Fits 16 bits because Begin limited each folder's frames, one block each, to 65535.
        m_cabinet.folders[f].cCFData = uint16_t(m_folderBlocks[f]);
    }
    const std::vector<uint8_t> tables = SerializeCabinet(m_cabinet);
    // The tables go into the room left at the front, now with their offsets and counts filled in.
    if (!WriteAllAt(m_fd, 0, tables.data(), tables.size(), error)) return false;
    *size = m_end;
    return true;
}

}  // namespace cabbuild
