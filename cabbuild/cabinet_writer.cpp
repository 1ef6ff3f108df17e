/*
 * Turns folders of files into cabinet records, either one cabinet or a size-limited set, and
 * writes them out whole from memory or streamed through a spill file. SetLayout does the layout:
 * AddFolder reads each folder's bytes frame by frame from a ByteSource, compresses them, and
 * charges every header, entry and block against the current cabinet, opening the next cabinet when
 * room runs out. Finish then builds each cabinet's file list from each file's first and last
 * cabinet. CabinetWriter buffers files and feeds them through a source that walks them in order,
 * while WriteStreamedSet takes a caller's plan and source and copies spilled block bytes back
 * behind each cabinet's tables. Folders must be added in data order, because the source is read
 * straight through and never rewound.
 */
#include "cabbuild/cabinet_writer.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <fstream>

#include "cabbuild/cabinet_stream_writer.h"
#include "cabbuild/descriptor_io.h"

namespace cabbuild {

namespace {

// Stands for no size limit; Remaining returns it too, so every room check passes.
constexpr uint64_t kUnlimited = UINT64_MAX;
// Cabinets of a streamed set are written in pieces of this size.
constexpr size_t kWriteChunk = size_t{1} << 20;

// One file as the layout sees it; name points into the caller's storage, which must outlive the
// layout, and in both callers start is the sum of the sizes of the folder's earlier files.
struct FileInput {
    const std::string* name;
    uint64_t size;
    uint16_t date, time, attribs;
    uint64_t start;  // offset in the folder's uncompressed data
};

// Where one folder of the set ended up and which cabinets list each file.
struct PlacedFolder {
    std::vector<FileInput> files;
    std::vector<int> firstCab, lastCab;  // per file, -1 while not listed
    unsigned startCab = 0;               // cabinet where the folder begins
};

// Lays folders out over cabinets of at most `max` bytes.
class SetLayout {
  public:
    // source: the folders' bytes, read in order. spillFd: where the blocks'
    // bytes go as they are made (-1: kept in the records).
    SetLayout(const SetOptions& options, std::string* error, ByteSource source, int spillFd = -1)
        : opt_(options), error_(error), source_(std::move(source)), spillFd_(spillFd) {
        // A zero maximum means a single cabinet without limit.
        max_ = options.maxCabinetSize ? options.maxCabinetSize : kUnlimited;
        // Any reserve setting turns the reserve fields on for the whole set, and the size helpers
        // below add reserve sizes only then.
        reserve_ = options.reservePresent || !options.headerReserve.empty() ||
                   options.folderReserveSize || options.dataReserveSize;
        // Cabinet 0 is opened at once, so cabs_ and placedIndex_ are never empty and back() can be
        // used from the start.
        OpenCabinet();
    }

    bool AddFolder(PlacedFolder placed, const CompressorFactory& factory);
    bool Finish(std::vector<CabinetRecord>* out);

  private:
    std::string CabName(unsigned k) const { return opt_.cabinetName(k); }
    std::string DiskName(unsigned k) const {
        return opt_.diskName ? opt_.diskName(k) : std::string();
    }
    uint64_t FolderEntrySize() const {
        return kFolderEntrySize + (reserve_ ? opt_.folderReserveSize : 0);
    }
    uint64_t DataHeaderSize() const {
        return kDataHeaderSize + (reserve_ ? opt_.dataReserveSize : 0);
    }
    // A file entry plus its name and one more byte; a 10-byte name costs kFileEntrySize + 11.
    static uint64_t EntrySize(const FileInput& f) { return kFileEntrySize + f.name->size() + 1; }
    uint64_t Remaining() const {
        // Clamped at zero because used_ can pass max_ when the limit is tiny; a plain unsigned
        // difference would wrap to a huge room.
        return max_ == kUnlimited ? kUnlimited : max_ - std::min(max_, used_);
    }

    void OpenCabinet();
    void NextCabinet() {
        ++k_;
        OpenCabinet();
    }
    // Adds the folder to the current cabinet (continued: as its folder 0).
    void EnterCabinet(size_t placedIndex) {
        // Runs for a new folder and again each time the folder goes on in a later cabinet, so a
        // folder gets one record per cabinet it touches; typeWord_ must already hold its
        // compressor's type.
        cabs_.back().folders.emplace_back();
        cabs_.back().folders.back().typeCompress = typeWord_;
        used_ += FolderEntrySize();
        // placedIndex_ and folders grow in step, so a folder's position in this list is its index
        // in the cabinet, which Finish writes as iFolder.
        placedIndex_.back().push_back(placedIndex);
    }
    // Only files not yet listed in the current cabinet cost anything, the same amount ListFiles
    // would charge.
    uint64_t NewEntriesSize(const PlacedFolder& folder, size_t first, size_t last) const {
        uint64_t size = 0;
        for (size_t i = first; i < last; ++i)
            if (folder.lastCab[i] != int(k_)) size += EntrySize(folder.files[i]);
        return size;
    }
    void ListFiles(PlacedFolder& folder, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            // firstCab is set once and lastCab only moves up, so each file is listed in one
            // unbroken run of cabinets.
            if (folder.lastCab[i] == int(k_)) continue;
            if (folder.firstCab[i] < 0) folder.firstCab[i] = int(k_);
            folder.lastCab[i] = int(k_);
            used_ += EntrySize(folder.files[i]);
        }
    }
    bool AddBlock(std::vector<uint8_t> data, uint16_t cbUncomp) {
        DataBlockRecord block;
        block.cbUncomp = cbUncomp;
        // Charged before the data is moved into the record, since data.size() is read here.
        used_ += DataHeaderSize() + data.size();
        block.data = std::move(data);
        block.checksum = opt_.checksums;
        // With a spill file only the header fields stay in the record.
        if (spillFd_ >= 0 && !Spill(block)) return false;
        cabs_.back().folders.back().blocks.push_back(std::move(block));
        return true;
    }
    // Settles the block's header fields and moves its bytes to the spill
    // file; the record keeps the header only.
    bool Spill(DataBlockRecord& block) {
        block.cbData = uint16_t(block.data.size());
        block.reserve.assign(reserve_ ? opt_.dataReserveSize : 0, 0);
        block.csum = block.checksum ? DataBlockChecksum(block) : 0;
        if (!WriteAll(spillFd_, block.data.data(), block.data.size(), error_)) return false;
        // Swapping with an empty vector releases the capacity, which clear() would keep.
        std::vector<uint8_t>().swap(block.data);
        return true;
    }
    bool Fail(const std::string& text) {
        *error_ = text;
        return false;
    }
    // Reads the folder's bytes [from, to) as frames.
    bool ReadFrames(uint64_t from, uint64_t to, std::vector<std::vector<uint8_t>>& frames) {
        frames.clear();
        // Each frame gets its own vector and the last may be shorter: 2.5 frames of data give
        // vectors of kFrameSize, kFrameSize and kFrameSize / 2 bytes.
        for (uint64_t at = from; at < to; at += kFrameSize) {
            frames.emplace_back(size_t(std::min<uint64_t>(kFrameSize, to - at)));
            if (!source_(frames.back().data(), frames.back().size(), error_)) return false;
        }
        return true;
    }

    const SetOptions& opt_;
    std::string* error_;
    ByteSource source_;
    // -1 when blocks keep their bytes in the records.
    int spillFd_;
    uint64_t max_;
    bool reserve_;
    // Number of the current cabinet, the last one in cabs_.
    unsigned k_ = 0;
    // Bytes charged to the current cabinet so far, header and names included.
    uint64_t used_ = 0;
    // Type word of the folder being added; EnterCabinet copies it into each folder record.
    uint16_t typeWord_ = 0;
    std::vector<CabinetRecord> cabs_;
    // A deque, so the reference AddFolder holds to its folder stays valid when a recursive call
    // pushes another one.
    std::deque<PlacedFolder> placed_;
    std::vector<std::vector<size_t>> placedIndex_;  // per cabinet: placed folders in order
};

void SetLayout::OpenCabinet() {
    CabinetRecord cab;
    cab.fileName = CabName(k_);
    cab.setID = opt_.setID;
    cab.iCabinet = uint16_t(k_);
    cab.reservePresent = reserve_;
    cab.headerReserve = opt_.headerReserve;
    cab.cbCFFolder = reserve_ ? opt_.folderReserveSize : 0;
    cab.cbCFData = reserve_ ? opt_.dataReserveSize : 0;
    // The header, plus a fixed 4 bytes and the header reserve when reserves are on; each stored
    // name below costs its length plus one byte.
    used_ = kHeaderSize + (reserve_ ? 4 + opt_.headerReserve.size() : 0);
    // Each cabinet after the first links back, and its predecessor's forward link is filled in
    // only now that this cabinet exists.
    if (k_ > 0) {
        cab.hasPrev = true;
        cab.prevCabinet = CabName(k_ - 1);
        cab.prevDisk = DiskName(k_ - 1);
        used_ += cab.prevCabinet.size() + cab.prevDisk.size() + 2;
        cabs_.back().hasNext = true;
        cabs_.back().nextCabinet = cab.fileName;
        cabs_.back().nextDisk = DiskName(k_);
    }
    // Room for the next names is kept whenever the set may go on.
    if (max_ != kUnlimited) used_ += CabName(k_ + 1).size() + DiskName(k_ + 1).size() + 2;
    cabs_.push_back(std::move(cab));
    placedIndex_.emplace_back();
}

bool SetLayout::AddFolder(PlacedFolder folder, const CompressorFactory& factory) {
    // A fresh compressor on every call, so a rest folder split off below starts with its own
    // state.
    auto compressor = factory();
    if (!compressor) return Fail("the folder's compressor could not be created");
    // Set before EnterCabinet, which copies it into the folder record.
    typeWord_ = compressor->TypeWord();
    size_t n = folder.files.size();
    folder.firstCab.assign(n, -1);
    folder.lastCab.assign(n, -1);
    // Files are contiguous, so the last file's end is the folder's size; 1.5 frames of data gives
    // frames = 2.
    uint64_t total = n ? folder.files.back().start + folder.files.back().size : 0;
    uint64_t frames = (total + kFrameSize - 1) / kFrameSize;

    // A new folder needs room for its entry, its files' entries up to the
    // first frame and at least one byte of a block.
    auto firstFrameEnd = std::min<uint64_t>(total, kFrameSize);
    // Counts the files listed with the first frame: those starting inside it and, with a single
    // frame, also those starting exactly at its end, such as empty files at the folder's close.
    size_t firstFiles = 0;
    while (firstFiles < n && (folder.files[firstFiles].start < firstFrameEnd ||
                              (frames <= 1 && folder.files[firstFiles].start <= firstFrameEnd)))
        ++firstFiles;
    uint64_t need = FolderEntrySize() + (frames ? DataHeaderSize() + 1 : 0);
    for (size_t i = 0; i < firstFiles; ++i) need += EntrySize(folder.files[i]);
    // Moves on only if the current cabinet already holds a folder; an empty cabinet is the most
    // room there will be, so failing there ends the loop.
    if (Remaining() < need && !cabs_.back().folders.empty()) NextCabinet();
    if (Remaining() < need) return Fail("the maximum cabinet size is too small for a folder");

    // Finish compares startCab with each cabinet to tell a folder continued from an earlier
    // cabinet.
    folder.startCab = k_;
    placed_.push_back(std::move(folder));
    const size_t index = placed_.size() - 1;
    PlacedFolder& f = placed_.back();
    EnterCabinet(index);
    // A folder with no bytes gets no blocks; its files are only listed.
    if (frames == 0) {
        ListFiles(f, 0, n);
        return true;
    }

    std::vector<uint8_t> frame;
    const size_t group = compressor->FramesPerGroup();
    std::vector<std::vector<uint8_t>> grouped, groupBlocks;
    size_t firstTouch = 0;  // first file that may still touch the current frame
    for (uint64_t j = 0; j < frames; ++j) {
        uint64_t fs = j * kFrameSize, fe = std::min(total, fs + kFrameSize);
        bool lastFrame = j + 1 == frames;
        // Skips files that end at or before the frame's start; an empty file is skipped only once
        // the frame starts past it, so one on a frame boundary is listed with the frame that
        // begins there.
        while (firstTouch < n) {
            const auto& file = f.files[firstTouch];
            uint64_t end = file.start + file.size;
            bool before = file.size == 0 ? file.start < fs : end <= fs;
            if (!before) break;
            ++firstTouch;
        }
        // Stops at the first file starting at or after the frame's end; on the last frame, files
        // starting exactly at the end (empty trailing files) are taken too.
        size_t endTouch = firstTouch;
        while (endTouch < n &&
               (f.files[endTouch].start < fe || (lastFrame && f.files[endTouch].start == fe)))
            ++endTouch;

        uint64_t entries = NewEntriesSize(f, firstTouch, endTouch);
        if (Remaining() < DataHeaderSize() + 1 + entries) {
            // No room for any of this frame here. If no file runs across the
            // frame's start, the rest becomes a new folder in the next
            // cabinet, so that its files stay extractable from there.
            bool crossing = firstTouch < endTouch && f.files[firstTouch].start < fs;
            if (!crossing) {
                PlacedFolder rest;
                // Files are contiguous and none crosses fs, so the file at firstTouch starts
                // exactly at fs: base equals fs and the rest folder's offsets count from the frame
                // about to be read.
                uint64_t base = f.files[firstTouch].start;
                for (size_t i = firstTouch; i < n; ++i) {
                    rest.files.push_back(f.files[i]);
                    rest.files.back().start -= base;
                }
                // The cut folder keeps only the files already placed, and its per-file vectors are
                // shortened in step.
                f.files.resize(firstTouch);
                f.firstCab.resize(firstTouch);
                f.lastCab.resize(firstTouch);
                // The rest folder's need includes this frame's entries plus a folder entry, so it
                // finds no room either and opens the next cabinet itself.
                return AddFolder(std::move(rest), factory);
            }
            // A file runs across the frame's start, so the same folder must go on: it enters the
            // next cabinet as continued, and every touching file is charged again there.
            NextCabinet();
            EnterCabinet(index);
            entries = NewEntriesSize(f, firstTouch, endTouch);
            if (Remaining() < DataHeaderSize() + 1 + entries)
                return Fail("the maximum cabinet size is too small for the files' entries");
        }

        // Frames are taken in order, and a folder cut short continues at
        // the next frame's start, so the data is read straight through.
        // Without a size limit no folder is cut, and frames go to the
        // compressor in its groups (blocks that span frames).
        std::vector<uint8_t> payload;
        // At a group's first frame the whole group, up to the folder's end, is read and
        // compressed, and the later frames of the group take their prepared block; with groups of
        // 4 and 6 frames, frames 0 and 4 read 4 and 2 frames.
        if (max_ == kUnlimited && group > 1) {
            if (j % group == 0) {
                const uint64_t count = std::min<uint64_t>(group, frames - j);
                if (!ReadFrames(fs, std::min(total, fs + count * kFrameSize), grouped))
                    return false;
                std::vector<std::span<const uint8_t>> spans(grouped.begin(), grouped.end());
                groupBlocks = compressor->CompressGroup(spans);
            }
            payload = std::move(groupBlocks[j % group]);
        } else {
            frame.resize(size_t(fe - fs));
            if (!source_(frame.data(), frame.size(), error_)) return false;
            payload = compressor->CompressBlock(frame);
        }
        // A block's compressed size must fit the 16-bit cbData field.
        if (payload.size() > UINT16_MAX)
            return Fail("a compressed block is larger than 65535 bytes");
        // Listed before the block is placed, so the files are in this cabinet even if the block is
        // split.
        ListFiles(f, firstTouch, endTouch);

        uint16_t uncompressed = uint16_t(fe - fs);
        if (DataHeaderSize() + payload.size() <= Remaining()) {
            if (!AddBlock(std::move(payload), uncompressed)) return false;
            continue;
        }
        if (opt_.splitBlocks) {
            // Fills the cabinet exactly: Remaining was at least DataHeaderSize + 1 + entries
            // before ListFiles charged the entries, so firstPart is at least one byte.
            size_t firstPart = size_t(Remaining() - DataHeaderSize());
            // The first part carries cbUncomp 0; the frame's uncompressed size goes with the
            // second part.
            if (!AddBlock({payload.begin(), payload.begin() + std::ptrdiff_t(firstPart)}, 0))
                return false;
            payload.erase(payload.begin(), payload.begin() + std::ptrdiff_t(firstPart));
        }
        // Without splitting the whole block moves on; either way the touched files are listed
        // again in the new cabinet, where the folder continues.
        NextCabinet();
        EnterCabinet(index);
        ListFiles(f, firstTouch, endTouch);
        // A block is split once at most, so its rest must fit in a fresh cabinet.
        if (DataHeaderSize() + payload.size() > Remaining())
            return Fail("the maximum cabinet size is too small for one data block");
        if (!AddBlock(std::move(payload), uncompressed)) return false;
    }
    return true;
}

bool SetLayout::Finish(std::vector<CabinetRecord>* out) {
    // The file lists: per cabinet, the files of its folders in folder order.
    for (unsigned k = 0; k < cabs_.size(); ++k) {
        auto& cab = cabs_[k];
        const auto& indices = placedIndex_[k];
        for (size_t slot = 0; slot < indices.size(); ++slot) {
            const PlacedFolder& f = placed_[indices[slot]];
            // Every file of a folder begun in an earlier cabinet counts as continued from the
            // previous one, even where it is first listed here.
            bool folderContinued = f.startCab < k;
            for (size_t i = 0; i < f.files.size(); ++i) {
                // Only files whose listing run covers cabinet k; files cut off into a rest folder
                // are no longer in f.files.
                if (f.firstCab[i] < 0 || int(k) < f.firstCab[i] || int(k) > f.lastCab[i]) continue;
                const FileInput& in = f.files[i];
                FileRecord rec;
                rec.cbFile = uint32_t(in.size);
                rec.uoffFolderStart = uint32_t(in.start);
                bool fromPrev = folderContinued || int(k) > f.firstCab[i];
                bool toNext = int(k) < f.lastCab[i];
                // A file listed in cabinets 2 to 4 gets ContinuedToNext in 2, PrevAndNext in 3 and
                // FromPrev in 4; a file wholly inside a folder that begins in this cabinet gets
                // the folder's slot.
                rec.iFolder = fromPrev && toNext ? kFolderContinuedPrevAndNext
                              : fromPrev         ? kFolderContinuedFromPrev
                              : toNext           ? kFolderContinuedToNext
                                                 : uint16_t(slot);
                rec.date = in.date;
                rec.time = in.time;
                rec.attribs = in.attribs;
                rec.name = *in.name;
                cab.files.push_back(std::move(rec));
            }
        }
        // Folder, file and block counts are 16-bit fields.
        if (cab.folders.size() > UINT16_MAX || cab.files.size() > UINT16_MAX)
            return Fail("a cabinet would hold more than 65535 folders or files");
        for (const auto& folder : cab.folders)
            if (folder.blocks.size() > UINT16_MAX)
                return Fail("a folder would hold more than 65535 blocks in one cabinet");
        // Spilled blocks are counted and placed when the cabinet is written.
        if (spillFd_ >= 0) continue;
        FinalizeCabinet(cab);
        // cbCabinet is 32 bits; recount in 64 bits to catch an overflow.
        uint64_t size = cab.coffFiles;
        for (const auto& file : cab.files) size += kFileEntrySize + file.name.size() + 1;
        for (const auto& folder : cab.folders)
            for (const auto& block : folder.blocks) size += DataHeaderSize() + block.data.size();
        if (size > UINT32_MAX) return Fail("a cabinet would be larger than 4 GB");
    }
    *out = std::move(cabs_);
    return true;
}

}  // namespace

std::function<std::string(unsigned)> SetNamer(const std::string& base) {
    // base is captured by value, so the namer outlives the string it was made from.
    return [base](unsigned index) {
        return index == 0 ? base + ".cab" : base + std::to_string(index + 1) + ".cab";
    };
}

CabinetWriter::CabinetWriter(SetOptions options) : options_(std::move(options)) {
    // OpenCabinet always calls cabinetName, so a default is needed.
    if (!options_.cabinetName) options_.cabinetName = SetNamer("set");
}

void CabinetWriter::StartFolder(CompressorFactory factory) {
    folders_.push_back({std::move(factory), {}});
}

bool CabinetWriter::StartFolder(const std::string& method, std::string* error) {
    // The method is tried once here so a bad text fails at once; the factory below drops its error
    // text, since the same text already worked.
    if (!MakeCompressor(method, error)) return false;
    StartFolder([method] {
        std::string ignored;
        return MakeCompressor(method, &ignored);
    });
    return true;
}

void CabinetWriter::AddFile(std::string name, std::vector<uint8_t> data, uint16_t date,
                            uint16_t time, uint16_t attribs) {
    if (folders_.empty()) StartFolder(MakeStoredCompressor);
    folders_.back().files.push_back({std::move(name), std::move(data), date, time, attribs});
}

bool CabinetWriter::BuildRecords(std::vector<CabinetRecord>* cabinets, std::string* error) {
    // The files' bytes one after the other, as the layout asks for them.
    size_t folderIndex = 0, fileIndex = 0, fileOffset = 0;
    // folderIndex, fileIndex and fileOffset are captured by reference, so the position carries
    // over from one call to the next.
    ByteSource source = [&](uint8_t* dst, size_t n, std::string* sourceError) {
        while (n > 0) {
            if (folderIndex == folders_.size()) {
                *sourceError = "more data asked for than the files hold";
                return false;
            }
            const auto& files = folders_[folderIndex].files;
            // A folder whose files are used up, or that has none, passes to the next folder.
            if (fileIndex == files.size()) {
                ++folderIndex;
                fileIndex = 0;
                continue;
            }
            const auto& data = files[fileIndex].data;
            // An empty file gives take 0 and is stepped over by the check below.
            const size_t take = std::min(n, data.size() - fileOffset);
            std::copy_n(data.begin() + std::ptrdiff_t(fileOffset), take, dst);
            dst += take;
            n -= take;
            fileOffset += take;
            if (fileOffset == data.size()) {
                ++fileIndex;
                fileOffset = 0;
            }
        }
        return true;
    };
    // The layout reads through source in the same folder and file order as the loop below adds
    // them, so the two positions agree.
    SetLayout layout(options_, error, source);
    for (const auto& folder : folders_) {
        PlacedFolder placed;
        uint64_t offset = 0;
        for (const auto& file : folder.files) {
            // placed keeps pointers to names in folders_, which must not change while the layout
            // is in use.
            placed.files.push_back(
                {&file.name, file.data.size(), file.date, file.time, file.attribs, offset});
            offset += file.data.size();
        }
        // Offsets and sizes are stored in 32 bits, so a folder over UINT32_MAX bytes is refused
        // before any compression.
        if (offset > UINT32_MAX) {
            *error = "a folder would hold more than 4 GB";
            return false;
        }
        if (!layout.AddFolder(std::move(placed), folder.factory)) return false;
    }
    return layout.Finish(cabinets);
}

bool CabinetWriter::Build(std::vector<CabinetImage>* images, std::string* error) {
    std::vector<CabinetRecord> cabinets;
    if (!BuildRecords(&cabinets, error)) return false;
    images->clear();
    for (auto& cab : cabinets) {
        images->push_back({cab.fileName, SerializeCabinet(cab)});
        cab.folders.clear();  // the block bytes are no longer needed
    }
    return true;
}

bool WriteCabinetFiles(const std::vector<CabinetImage>& images, const std::string& directory,
                       std::string* error) {
    for (const auto& image : images) {
        // An empty directory gives the bare name, relative to the working directory.
        std::string path = directory.empty() ? image.name : directory + "/" + image.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.bytes.data()),
                  std::streamsize(image.bytes.size()));
        out.close();
        // Checked after close, so a failed open, write or close all end here; cabinets written
        // before stay on disk.
        if (!out) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

bool WriteStreamedSet(const SetOptions& options, const std::vector<PlannedFolder>& plan,
                      const ByteSource& source, int spillFd, const SetCabinetOutput& output,
                      std::string* error) {
    SetOptions opt = options;
    // The caller's options are copied so the default namer can be filled in.
    if (!opt.cabinetName) opt.cabinetName = SetNamer("set");
    // With spillFd the layout writes block bytes there and keeps only their headers.
    SetLayout layout(opt, error, source, spillFd);
    for (const auto& folder : plan) {
        PlacedFolder placed;
        uint64_t offset = 0;
        for (const auto& file : folder.files) {
            placed.files.push_back(
                {&file.name, file.size, file.date, file.time, file.attribs, offset});
            offset += file.size;
        }
        if (offset > UINT32_MAX) {
            *error = "a folder would hold more than 4 GB";
            return false;
        }
        if (!layout.AddFolder(std::move(placed), folder.factory)) return false;
    }
    std::vector<CabinetRecord> cabinets;
    if (!layout.Finish(&cabinets)) return false;

    // The blocks lie in the spill file in the order the cabinets store them.
    uint64_t spillAt = 0;
    std::vector<uint8_t> bytes;
    for (unsigned k = 0; k < cabinets.size(); ++k) {
        CabinetRecord& cab = cabinets[k];
        std::vector<std::vector<DataBlockRecord>> blocks;
        // Blocks are moved out so FinalizeCabinet lays out the tables alone; their place is worked
        // out by hand below.
        for (auto& folder : cab.folders) blocks.push_back(std::move(folder.blocks));
        for (auto& folder : cab.folders) folder.blocks.clear();
        FinalizeCabinet(cab);  // with no blocks: the tables
        // cbCabinet now ends at the tables, where the first folder's data begins.
        uint64_t end = cab.cbCabinet;
        for (size_t f = 0; f < cab.folders.size(); ++f) {
            // Folder data follows in folder order: if the tables end at 300 and the first folder
            // has two blocks of cbData 100 and no reserve, the second folder starts at 300 + 2 ×
            // (kDataHeaderSize + 100).
            cab.folders[f].coffCabStart = uint32_t(end);
            cab.folders[f].cCFData = uint16_t(blocks[f].size());
            for (const auto& block : blocks[f])
                end += kDataHeaderSize + cab.cbCFData + block.cbData;
        }
        if (end > UINT32_MAX) {
            *error = "a cabinet would be larger than 4 GB";
            return false;
        }
        // cbCabinet now covers the blocks too, and is set before the tables are serialized.
        cab.cbCabinet = uint32_t(end);
        const int fd = output.open(k, cab.fileName, error);
        if (fd < 0) return false;
        bytes = SerializeCabinet(cab);
        for (const auto& folderBlocks : blocks) {
            for (const auto& block : folderBlocks) {
                // Each block header is built by hand, little-endian: checksum, cbData, cbUncomp,
                // then the data reserve.
                const uint8_t header[8] = {uint8_t(block.csum),       uint8_t(block.csum >> 8),
                                           uint8_t(block.csum >> 16), uint8_t(block.csum >> 24),
                                           uint8_t(block.cbData),     uint8_t(block.cbData >> 8),
                                           uint8_t(block.cbUncomp),   uint8_t(block.cbUncomp >> 8)};
                bytes.insert(bytes.end(), header, header + 8);
                bytes.insert(bytes.end(), block.reserve.begin(), block.reserve.end());
                const size_t at = bytes.size();
                bytes.resize(at + block.cbData);
                // spillAt walks the spill file straight through: AddBlock spilled blocks cabinet
                // by cabinet, folder by folder, block by block, the order they are copied back
                // here.
                if (!ReadAllAt(spillFd, spillAt, bytes.data() + at, block.cbData, error,
                               "the spilled blocks are shorter than written"))
                    return false;
                spillAt += block.cbData;
                // Bytes go out in pieces of about kWriteChunk, so a cabinet is never held whole in
                // memory.
                if (bytes.size() >= kWriteChunk) {
                    if (!WriteAll(fd, bytes.data(), bytes.size(), error)) return false;
                    bytes.clear();
                }
            }
        }
        if (!WriteAll(fd, bytes.data(), bytes.size(), error)) return false;
        // commit gets the cabinet's final size once all its bytes are written.
        if (!output.commit(k, end, error)) return false;
    }
    return true;
}

}  // namespace cabbuild
