// What every MSZIP frame compressor shares: the payload's limits and the
// stored fallback.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cabbuild/folder_compressor.h"

namespace cabbuild::mszip_frame {

inline constexpr uint16_t kTypeMszip = 1;
// The decoder takes at most a frame plus 12 bytes; a block that deflate
// cannot keep under that is sent as one stored deflate block instead.
inline constexpr size_t kMaxPayload = kFrameSize + 12;

// Frames per run of one deflate stream (see FolderCompressor::FramesPerRun):
// long enough that starting a stream (clearing its tables, taking in the
// previous frame as dictionary) costs little, short enough to spread a
// folder over the threads.
inline constexpr size_t kFramesPerRun = 16;

// "CK" and one final stored deflate block holding the whole frame.
std::vector<uint8_t> Stored(std::span<const uint8_t> frame);

}  // namespace cabbuild::mszip_frame
