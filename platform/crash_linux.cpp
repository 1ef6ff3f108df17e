// Linux side of CrashNow (fault.h).
#include <unistd.h>

#include "platform/fault.h"

namespace platform {
namespace detail {
void StopOtherThreadsForCrash();  // fault.cpp
}

void CrashNow() {
    detail::StopOtherThreadsForCrash();
    if (PowerLossArmed()) SimulatePowerCut();
    // _exit: no destructors, no atexit handlers, no stdio buffers written,
    // as when the process is killed.
    ::_exit(kCrashExitStatus);
}

}  // namespace platform
