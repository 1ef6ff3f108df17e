// Temporary files that must not outlive an interrupted run. A file under a
// temporary name is registered while it is being written; an interruption
// (Ctrl-C, a request to terminate, a lost terminal: platform/interrupt.h)
// removes every registered file before it ends the process as it normally
// would, so a killed run leaves no partial output.
//
// Threads that create temporary files do so inside BeginTempCreation and
// EndTempCreation, and register the name before creating the file: the
// clean-up waits for creations under way, so no file appears after it has
// swept. Threads that only decode keep interruptions away
// (BlockInterrupts), so the clean-up runs on the main thread.
#pragma once

namespace cabtool {

// Installs the clean-up once (later calls do nothing).
void InstallTempCleanup();

// Registers the file `name` of the open folder dirFd (Folder::Handle(); the
// caller keeps the folder open until Unregister). Returns a slot, or -1 when
// every slot is taken or the name is too long (the file is then only removed
// by the caller).
int RegisterTempFile(int dirFd, const char* name);
void UnregisterTempFile(int slot);

// False once an interruption is being handled: the caller creates nothing (and
// calls no EndTempCreation).
bool BeginTempCreation();
void EndTempCreation();

// Keeps interruptions away from the calling thread (threads it starts
// inherit that).
void BlockInterrupts();
void UnblockInterrupts();

// Removes every registered file now (what the clean-up does).
void RemoveRegisteredTempFiles();

}  // namespace cabtool
