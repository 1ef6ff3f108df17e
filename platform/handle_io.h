// Whole transfers on an open file handle, and what the handle refers to
// (ReadFile / WriteFile, with an offset through an OVERLAPPED, and
// GetFileInformationByHandle on Windows).
//
// A transfer is repeated after an interruption or a short count until all of
// it has moved, so callers never see half a write. None of these counts as a
// file-system operation (fault.h); code whose reads and writes are fault
// points uses crt.h's _read and _write, which do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Reads until `size` bytes have arrived or the file ends: the number read,
// or -1 (errno set) when a read fails. ReadAllAt reads from `offset` and
// leaves the handle's position alone.
int64_t ReadAll(int fd, void* data, size_t size);
int64_t ReadAllAt(int fd, uint64_t offset, void* data, size_t size);

// Writes all `size` bytes; false (errno set) when a write fails. A write that
// moves nothing means the device is full: errno ENOSPC. WriteAllAt writes at
// `offset` and leaves the handle's position alone.
bool WriteAll(int fd, const void* data, size_t size);
bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t size);

enum class HandleKind { File, Folder, Other };

struct HandleInfo {
    HandleKind kind = HandleKind::Other;
    uint64_t size = 0;  // of a file
};

// What an open handle (or the handle under a C stream) refers to; false
// (errno set) when it can't be looked at.
bool GetHandleInfo(int fd, HandleInfo* info);
bool GetStreamInfo(std::FILE* stream, HandleInfo* info);

// A further read-only handle on the file behind fd (ReOpenFile), at its
// start and with a position of its own, so that several threads can read
// the file side by side. Where the system can't give a position of its own,
// a duplicate sharing fd's position, set to the start. -1 (errno set) when
// neither can be had.
int ReopenForReading(int fd);

}  // namespace platform
