// Scratch files that only this process can reach, and atomic replacement of
// a small state file.
//
// A private file has no name: no other program can open it by a path, so
// what this process wrote there is what it reads back. (Windows: CreateFile
// with FILE_FLAG_DELETE_ON_CLOSE, sharing nothing for writing, and ReOpenFile
// for further handles.) It disappears when its last descriptor is closed.
//
// Each call is one file-system operation for fault injection (fault.h).
#pragma once

#include <string>

namespace platform {

// A new private file on the file system of `folder`, open for reading and
// writing. Returns the descriptor (never 0, 1 or 2), or -1.
int CreatePrivateFile(const std::string& folder);

// A further read-only descriptor on a private file, with its own position
// (reads through it don't move the original's). Returns it, or -1.
int ReopenPrivateFileForReading(int fd);

// Renames `from` to `to`, replacing what stands at `to` in one step
// (MoveFileEx with MOVEFILE_REPLACE_EXISTING). A link at `to` is replaced,
// never followed. Fails when `to` is a folder.
bool MoveFileReplacing(const std::string& from, const std::string& to);

}  // namespace platform
