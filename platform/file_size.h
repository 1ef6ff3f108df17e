// The size of a file (GetFileSizeEx on an opened file, on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// False when the file can't be looked at. Not counted as a file-system
// operation (fault.h): it changes nothing, and the program only uses it to
// tell the user how far a run is, so a failure merely leaves that short.
bool GetFileSize(const std::string& path, uint64_t* size);

}  // namespace platform
