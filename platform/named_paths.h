// Files and folders named by a path taken exactly as given: no case lookup
// (paths.h), the file system's own names. For programs whose user names the
// files, such as the command-line tools (GetFileAttributesEx, CreateFile,
// CreateDirectory and AccessCheck on Windows).
#pragma once

#include <cstdint>
#include <string>

#include "platform/folder.h"

namespace platform {

enum class LinkAtPath { Follow, Look };

struct PathInfo {
    EntryKind kind = EntryKind::Missing;  // Link only with LinkAtPath::Look
    uint64_t size = 0;                    // of a file
    int64_t modified = 0;                 // seconds since 1970-01-01 UTC
    bool readOnly = false;                // its owner may not write it
    bool runnable = false;                // marked as a program (never on Windows)
    // Its access is one that readOnly and runnable describe fully, so a file
    // made again from those two gets it back (here rw-r--r--, r--r--r--,
    // rwxr-xr-x or r-xr-xr-x; always so on Windows).
    bool usualAccess = true;
};

// What stands at `path`; with Look a symbolic link there is described
// itself, with Follow what it leads to. False (errno set, ENOENT when
// nothing stands there) when it can't be looked at. Not counted as a
// file-system operation (fault.h): it changes nothing.
bool LookAtPath(const std::string& path, LinkAtPath links, PathInfo* info);

// Whether this process may read the file at `path` (errno set when not).
// Not counted: it changes nothing.
bool MayReadPath(const std::string& path);

// Opens the file at `path` for reading from start to end, through links.
// Returns a descriptor above 2 (crt.h) or -1 (errno set). One operation.
int OpenPathForReading(const std::string& path);

// Creates the folder at `path`; its parent must exist. Fails (errno EEXIST)
// when anything stands there. One operation.
bool MakeFolderAtPath(const std::string& path);

}  // namespace platform
