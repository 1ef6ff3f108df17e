// Compresses the frames of one folder on several threads where the method
// allows it (see FolderCompressor::FramesPerRun).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "cabbuild/folder_compressor.h"

namespace cabbuild {

using MakeFolderCompressor = std::function<std::unique_ptr<FolderCompressor>()>;

// The frames of `data` (kFrameSize bytes each, the last one shorter) from
// frame `first` on, at most `count` of them.
std::vector<std::span<const uint8_t>> FramesOf(std::span<const uint8_t> data, size_t first,
                                               size_t count);

// The blocks of a folder holding `data`, one per frame of kFrameSize bytes.
// A method with runs spreads its runs over up to `threads` threads, each
// with its own compressor; any other method runs on the calling thread. The
// blocks are the same for every thread count.
std::vector<std::vector<uint8_t>> CompressFrames(const MakeFolderCompressor& make,
                                                 std::span<const uint8_t> data, unsigned threads);

}  // namespace cabbuild
