// Linux side of CrashNow (fault.h).
#include <unistd.h>

#include "platform/fault.h"

namespace platform {

void CrashNow() {
    if (PowerLossArmed()) SimulatePowerCut();
    // _exit: no destructors, no atexit handlers, no stdio buffers written,
    // as when the process is killed.
    ::_exit(kCrashExitStatus);
}

}  // namespace platform
