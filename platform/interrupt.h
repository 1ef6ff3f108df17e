// Interruptions from outside: Ctrl-C, a request to terminate and the loss of
// the terminal (SetConsoleCtrlHandler's events on Windows). A program can
// run a clean-up of its own first; the process then ends the way the
// interruption would have ended it, so whoever started it sees that.
//
// The clean-up may run at any instruction of the thread it interrupts, so
// it may only use atomics and the calls this header marks as safe there.
#pragma once

namespace platform {

using InterruptCleanup = void (*)();

// Runs `cleanup` on every interruption from now on. The first call decides
// (later calls do nothing). An interruption that whoever started the
// program chose to ignore (nohup) stays ignored.
void OnInterrupt(InterruptCleanup cleanup);

// Safe in the clean-up: removes the file or link `name` of the open folder
// `folderHandle` (Folder::Handle()), never what a link points to. Not
// counted as a file-system operation (fault.h): the process is ending.
void RemoveFileDuringInterrupt(int folderHandle, const char* name);

// Keeps interruptions from reaching the calling thread (they wait, or go to
// another thread) until AllowInterrupts; threads it starts meanwhile keep
// them away too.
void DeferInterrupts();
void AllowInterrupts();

// The same for a stretch of work that must not be cut in half: End puts
// back what was in force before the matching Begin. Not nested; one
// stretch per thread at a time.
void BeginDeferringInterrupts();
void EndDeferringInterrupts();

}  // namespace platform
