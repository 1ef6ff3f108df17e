// How the Windows attribute word is kept on Linux, shared by the path-based
// (files_linux.cpp) and the handle-based (folder_linux.cpp) calls.
//
// Read-only is the owner write bit and folder is the file type. Hidden,
// system, archive and "normal" have no place in an inode; they are kept in an
// extended attribute. Without it (files made by anyone else, or a file system
// without user attributes) a file reads as archive only.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/readonly_linux.h"

namespace platform::detail {

inline constexpr char kAttributeXattr[] = "user.morrowgate.attributes";
inline constexpr uint32_t kKeptBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;

// The stored record: the kept bits in its first byte (four bytes long).
inline uint32_t DecodeKeptBits(const unsigned char stored[4]) {
    return (static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8) & kKeptBits;
}

// The attribute word of an inode, given its kept bits when a record exists.
inline uint32_t ComposeAttributes(const struct stat& st, bool haveRecord, uint32_t kept) {
    const bool folder = S_ISDIR(st.st_mode);
    if (!haveRecord) kept = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    uint32_t attributes = kept & ~FILE_ATTRIBUTE_NORMAL;
    if (folder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    // As on Windows, "normal" is what a file with no other attribute reads.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

}  // namespace platform::detail
