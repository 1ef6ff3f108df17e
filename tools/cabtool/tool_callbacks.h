// The FDI callbacks of cabtool: the C-runtime stand-ins, plus an anonymous
// temporary file for the Quantum decoder's spill request and a handle that
// swallows writes for "cabtool test".
#pragma once

#include <atomic>
#include <cstdint>

namespace cabtool {

// Written to as a target file, it accepts and drops every byte.
inline constexpr int kDiscardHandle = 0x7FFFFF00;
// Written to as a target file, its bytes go to standard output.
inline constexpr int kStdoutHandle = 0x7FFFFF01;

void* ToolAlloc(uint32_t cb);
void ToolFree(void* pv);
// "*" (the spill request) opens a new anonymous temporary file for reading
// and writing, gone once closed; "-" is standard input (copied into such a
// file first when it cannot seek); every other name goes to the runtime.
int ToolOpen(const char* pszFile, int oflag, int pmode);
uint32_t ToolRead(int hf, void* pv, uint32_t cb);
uint32_t ToolWrite(int hf, const void* pv, uint32_t cb);
int ToolClose(int hf);
int32_t ToolSeek(int hf, int32_t dist, int seektype);

// Several threads may drive engine contexts at once: what one thread's
// calls leave behind (errors, its byte count) is that thread's own.

// errno of this thread's last ToolOpen that failed (0: none yet).
int LastOpenError();
// errno of this thread's last ToolWrite that failed or wrote less (0: none yet).
int LastWriteError();

// Bytes accepted by this thread's ToolWrite calls since its last reset.
uint64_t BytesWritten();
// Resets this thread's count and the total.
void ResetBytesWritten();
// Bytes accepted by every thread since the last reset (for the progress line).
uint64_t TotalBytesWritten();

// While *stop is true, this thread's ToolRead and ToolWrite fail, so an
// engine call whose work is no longer wanted ends soon (nullptr: never).
void SetThreadStopFlag(const std::atomic<bool>* stop);

// While set (fd >= 0), this thread's writes to fd start that file's
// write-back after every few MB (platform::StartWriteBack), so that a large
// file is mostly on the disk by the time it is flushed instead of all of it
// waiting for the flush. -1 stops it.
void SetWriteBackFile(int fd);

// Called after every accepted write, on the writing thread (nullptr: nobody).
using WriteObserver = void (*)(void* context);
void SetWriteObserver(WriteObserver observer, void* context);

}  // namespace cabtool
