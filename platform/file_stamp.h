// Giving a file just written its modification time and access (SetFileTime
// and SetFileAttributes through the handle, on Windows) with the handle it
// was written with, never by name: a link swapped in meanwhile is never
// followed.
//
// None counts as a file-system operation (fault.h): they act on a handle
// already open. The time and the new-file access are kept or merely noted
// when they fail; a writer that sets who may read fails with it, before the
// file has its name.
#pragma once

#include <ctime>

#include "platform/folder.h"

namespace platform {

// Sets the modification time; the access time is left alone.
bool SetFileTimeOfHandle(int fd, std::time_t modified);

// Gives the file the access a new file gets by default (on this system: read
// and write as the process's file mask allows); readOnly takes writing away
// from everyone, runnable lets whoever may read the file also run it (only
// this system marks programs so; Windows has nothing to set).
bool SetNewFileAccessOfHandle(int fd, bool readOnly, bool runnable);

// Sets who may read the file whatever the process's file mask allows: its
// owner only, or everyone; only the owner may write it.
bool SetReadersOfHandle(int fd, NewFileReaders readers);

}  // namespace platform
