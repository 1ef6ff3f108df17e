// Making file data and folder entries durable (FlushFileBuffers on a file or
// on a folder handle).
//
// A write or a rename is only in the system's cache until it is flushed: a
// power cut can lose file data written since the file's last flush, and
// names created, renamed or removed since their folder's last flush. Code
// that must survive a power cut flushes in the order its recovery needs.
//
// Each call is one file-system operation for fault injection (fault.h), and
// each successful flush is what the power-loss simulator takes as durable.
#pragma once

#include <string>

namespace platform {

// Flushes an open file's data and attributes. False when the system refuses.
bool FlushFile(int fd);

// Flushes the entries of an open folder (a descriptor opened on the folder).
bool FlushFolderFd(int folderFd);

// Asks the system to start writing the file's cached data to the disk and
// returns without waiting, so that many files written one after the other
// can be on their way to the disk together before each is flushed with
// FlushFile; that flush then finds little left to wait for. Only a hint:
// nothing is durable until FlushFile succeeds, a refusal is not reported
// (the flush reports any write error), and it is not a file-system
// operation for fault injection, since nothing a crash could see changes.
// A system without such a call may flush here (FlushFileBuffers) or do
// nothing.
void StartWriteBack(int fd);

// Tests that don't simulate power loss may skip the system's flush (the
// operations are still counted) to run many installs quickly.
void SkipFlushesForTests(bool skip);

// Opens the folder at path (without following a final symbolic link) and
// flushes its entries.
bool FlushFolder(const std::string& path);

}  // namespace platform
