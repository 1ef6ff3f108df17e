#include "tools/cabtool/temp_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace cabtool {
namespace {

// The handler may run at any instruction, so the slots are plain memory
// published with atomics: a slot's name is complete before it is marked
// used, and it is marked free before it may be reused.
constexpr int kSlots = 16;
constexpr size_t kNameBytes = 4096;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
    int dirFd = -1;
    char name[kNameBytes];
};

Slot g_slots[kSlots];
std::atomic<bool> g_installed{false};

void OnSignal(int signal) {
    RemoveRegisteredTempFiles();
    // End the way the signal would have ended us, so the parent sees it.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void InstallTempCleanup() {
    if (g_installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int RegisterTempFile(int dirFd, const char* name) {
    const size_t length = std::strlen(name);
    if (length >= kNameBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
        g_slots[i].dirFd = dirFd;
        std::memcpy(g_slots[i].name, name, length + 1);
        g_slots[i].state.store(2);
        return i;
    }
    return -1;
}

void UnregisterTempFile(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0);
}

void RemoveRegisteredTempFiles() {
    for (Slot& slot : g_slots)
        if (slot.state.load() == 2) ::unlinkat(slot.dirFd, slot.name, 0);
}

}  // namespace cabtool
