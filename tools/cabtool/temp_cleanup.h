// Temporary files that must not outlive an interrupted run. A file under a
// temporary name is registered while it is being written; SIGINT, SIGTERM
// and SIGHUP remove every registered file before the signal ends the
// process as it normally would, so a killed run leaves no partial output.
//
// Threads that create temporary files do so inside BeginTempCreation and
// EndTempCreation, and register the name before creating the file: the
// handler waits for creations under way, so no file appears after it has
// swept. Threads that only decode block the signals (BlockCleanupSignals),
// so the handler runs on the main thread.
#pragma once

namespace cabtool {

// Installs the handlers once (later calls do nothing).
void InstallTempCleanup();

// Registers dirFd/name (dirFd may be AT_FDCWD; the caller keeps dirFd open
// until Unregister). Returns a slot, or -1 when every slot is taken or the
// name is too long (the file is then only removed by the caller).
int RegisterTempFile(int dirFd, const char* name);
void UnregisterTempFile(int slot);

// False once a signal is being handled: the caller creates nothing (and
// calls no EndTempCreation).
bool BeginTempCreation();
void EndTempCreation();

// Blocks the signals that the handlers catch in the calling thread (threads
// it starts inherit that).
void BlockCleanupSignals();
void UnblockCleanupSignals();

// Removes every registered file now (what the signal handler does).
void RemoveRegisteredTempFiles();

}  // namespace cabtool
