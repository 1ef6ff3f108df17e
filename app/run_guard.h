// What makes update runs safe against each other and against a run that
// died: the run lock, held by a run for its whole length (in both modes; the
// client's own mutex can't serve, since a waiting client holds it), and the
// recovery of an unfinished run from its journal.
#pragma once

#include "platform/ipc.h"

inline constexpr char kRunLockName[] = "Morrowgate.Update.Run";
// How long a starting run waits for another one to end.
inline constexpr uint32_t kRunLockWaitMs = 2000;

// Takes the run lock, waiting a short while for a run that is ending.
platform::NamedMutex AcquireRunLock();

// Finishes or undoes a run that died (the caller holds the run lock). False,
// after telling the user, when the installation could not be made whole:
// the journal then stays for the next start, and no new run may begin.
bool RecoverEarlierRun();

// Sends the result to the waiting client's window, if there is one.
void SendResultToClient(int windowNumber, int result);
