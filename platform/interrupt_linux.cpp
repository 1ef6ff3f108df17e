// Linux side of interrupt.h: SIGINT, SIGTERM and SIGHUP, caught with
// sigaction and kept from threads with their signal masks.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<InterruptCleanup> g_cleanup{nullptr};
thread_local sigset_t t_savedMask;

void OnSignal(int signal) {
    if (const InterruptCleanup cleanup = g_cleanup.load()) cleanup();
    // End the way the signal would have ended us, so the parent sees it: it
    // is delivered again, with its default action, once this handler returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void OnInterrupt(InterruptCleanup cleanup) {
    InterruptCleanup none = nullptr;
    if (!g_cleanup.compare_exchange_strong(none, cleanup)) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void RemoveFileDuringInterrupt(int folderHandle, const char* name) {
    ::unlinkat(folderHandle, name, 0);
}

void DeferInterrupts() {
    const sigset_t set = InterruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void AllowInterrupts() {
    const sigset_t set = InterruptSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void BeginDeferringInterrupts() {
    const sigset_t set = InterruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &t_savedMask);
}

void EndDeferringInterrupts() {
    ::pthread_sigmask(SIG_SETMASK, &t_savedMask, nullptr);
}

}  // namespace platform
