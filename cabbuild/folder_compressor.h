// A compressor for one folder of a cabinet being built.
//
// The writer cuts a folder's uncompressed bytes into frames of 32768 bytes
// (the last one may be shorter) and asks the folder's compressor for one data
// block per frame. A compressor keeps whatever state its method carries from
// block to block (history, models, repeated distances) for the whole folder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cabbuild/spare_cores.h"

namespace cabbuild {

inline constexpr uint32_t kFrameSize = 32768;

class FolderCompressor {
  public:
    virtual ~FolderCompressor() = default;
    // The folder's compression type word (method bits and window parameter).
    virtual uint16_t TypeWord() const = 0;
    // The payload of the data block for the next frame (at most kFrameSize bytes).
    virtual std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) = 0;

    // Non-zero for a method whose frames fall into runs of this many (from
    // the folder's first frame on), each depending on nothing but its own
    // frames and the frame before it: then the runs of one folder can be
    // compressed side by side, one compressor per thread, with StartRun.
    virtual size_t FramesPerRun() const { return 0; }
    // The block for `frame` as the first of a run, when `previous` preceded
    // it in the folder (empty for the folder's first frame); CompressBlock
    // then gives the run's next blocks. Only for methods with runs.
    virtual std::vector<uint8_t> StartRun(std::span<const uint8_t> previous,
                                          std::span<const uint8_t> frame);

    // Frames that the method may code together (LZX: blocks spanning several
    // frames, whose trees a decoder reads and builds tables for once). A
    // writer that holds a folder's frames in groups of this many, from its
    // first frame on (the last group may be short), passes each group to
    // CompressGroup; the blocks are those of the frames in order. One frame
    // at a time through CompressBlock stays valid, with blocks of one frame.
    virtual size_t FramesPerGroup() const { return 1; }
    virtual std::vector<std::vector<uint8_t>> CompressGroup(
        std::span<const std::span<const uint8_t>> frames);

    // Lets the compressor borrow cores that `spare` has free (kept alive
    // while the compressor is); the blocks stay the same. Most methods
    // never borrow.
    virtual void ShareCores(SpareCores* /*spare*/) {}
};

// Quantum levels: 1 is the fastest, kQuantumLevels the smallest output.
inline constexpr int kQuantumLevels = 5;
inline constexpr int kQuantumDefaultLevel = 2;

// Each method's compressor; each lives in its own file.
std::unique_ptr<FolderCompressor> MakeStoredCompressor();
// MSZIP at deflate level 1..9 (0 stores): the frame compressor that measured
// best; the three below are the candidates.
std::unique_ptr<FolderCompressor> MakeMszipCompressor(int level);
// zlib, with the previous frame as the preset dictionary.
std::unique_ptr<FolderCompressor> MakeMszipZlibCompressor(int level);
// libdeflate, every frame on its own.
std::unique_ptr<FolderCompressor> MakeMszipLibdeflateCompressor(int level);
// Our own deflate, with matches into the previous frame.
std::unique_ptr<FolderCompressor> MakeMszipDeflateCompressor(int level);
std::unique_ptr<FolderCompressor> MakeLzxCompressor(int windowBits);  // 15..21
std::unique_ptr<FolderCompressor> MakeQuantumCompressor(int windowBits,
                                                        int level = kQuantumDefaultLevel);

// Parses "none", "mszip[:LEVEL]", "lzx[:15..21]" or "quantum[:10..21[:LEVEL]]"
// and returns a fresh compressor; nullptr with *error set for a bad method
// text or a method not built yet.
std::unique_ptr<FolderCompressor> MakeCompressor(const std::string& method, std::string* error);

}  // namespace cabbuild
