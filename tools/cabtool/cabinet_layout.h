// What "cabtool test" and "extract" learn from a cabinet's head before any
// folder is decoded: where the file list starts (workers seek straight to
// their own entries), the folder count (a file continued into the next
// cabinet belongs to the last folder), and how many compressed bytes each
// folder takes in this cabinet, which is what decoding it costs. Workers
// take the costliest folders first, so that the last one to finish is a
// small one and no thread idles long at the end.
//
// Only a hint: a head that cannot be read or parsed gives zeros and no
// costs, and the engine still checks everything when it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cabtool {

struct CabinetLayout {
    uint32_t listOffset = 0;
    uint16_t folders = 0;
    std::vector<uint32_t> folderBytes;  // by folder index; empty when unknown
};

// From the first `size` bytes of a cabinet. *wanted (if given) is the
// size of head that would hold the whole folder table when these bytes
// fall short of it, else 0 (also when more bytes could not help).
CabinetLayout ParseCabinetLayout(const uint8_t* data, size_t size, size_t* wanted = nullptr);

// Reads as much of the cabinet's head as the folder table needs (at most a
// few MiB, for thousands of folders with large reserves).
CabinetLayout ReadCabinetLayout(const std::string& path);

}  // namespace cabtool
