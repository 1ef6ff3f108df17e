#include "tools/cabtool/temp_cleanup.h"

#include <atomic>
#include <cstring>

#include "platform/interrupt.h"

namespace cabtool {
namespace {

// The handler may run at any instruction, so the slots are plain memory
// published with atomics: a slot's name is complete before it is marked
// used, and it is marked free before it may be reused.
template <size_t kNameBytes>
struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
    // All zero to start with, so that the slots (180 KB) cost no work and no
    // page at start-up; the fields mean something only while live.
    int dirFd = 0;
    char name[kNameBytes] = {};
};

// A few slots for any name, many for the short names of files being
// extracted side by side (and waiting for their turn to be renamed).
constexpr int kLongSlots = 16;
constexpr int kShortSlots = 2048;
constexpr size_t kShortName = 48;
Slot<4096> g_long[kLongSlots];
Slot<kShortName> g_short[kShortSlots];
std::atomic<bool> g_dying{false};
std::atomic<int> g_creating{0};

// Runs inside the interruption, before the process ends.
void OnInterrupt() {
    // No file is created from now on; wait for those being created.
    g_dying.store(true);
    while (g_creating.load() != 0) {
    }
    RemoveRegisteredTempFiles();
}

template <size_t kNameBytes, int kCount>
int Take(Slot<kNameBytes> (&slots)[kCount], int dirFd, const char* name, size_t length) {
    if (length >= kNameBytes) return -1;
    for (int i = 0; i < kCount; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        slots[i].dirFd = dirFd;
        std::memcpy(slots[i].name, name, length + 1);
        slots[i].state.store(2);
        return i;
    }
    return -1;
}

template <size_t kNameBytes, int kCount>
void Sweep(Slot<kNameBytes> (&slots)[kCount]) {
    for (auto& slot : slots)
        if (slot.state.load() == 2) platform::RemoveFileDuringInterrupt(slot.dirFd, slot.name);
}

}  // namespace

void InstallTempCleanup() {
    platform::OnInterrupt(OnInterrupt);
}

int RegisterTempFile(int dirFd, const char* name) {
    const size_t length = std::strlen(name);
    // Short-name slots are numbered after the long ones.
    if (length < kShortName) {
        const int slot = Take(g_short, dirFd, name, length);
        if (slot >= 0) return kLongSlots + slot;
    }
    return Take(g_long, dirFd, name, length);
}

void UnregisterTempFile(int slot) {
    if (slot >= 0 && slot < kLongSlots) g_long[slot].state.store(0);
    if (slot >= kLongSlots && slot < kLongSlots + kShortSlots)
        g_short[slot - kLongSlots].state.store(0);
}

// Interruptions are kept from the creating thread meanwhile: the clean-up,
// waiting for creations to end, must not run in the middle of one.
bool BeginTempCreation() {
    platform::BeginDeferringInterrupts();
    g_creating.fetch_add(1);
    if (!g_dying.load()) return true;
    g_creating.fetch_sub(1);
    platform::EndDeferringInterrupts();
    return false;
}

void EndTempCreation() {
    g_creating.fetch_sub(1);
    platform::EndDeferringInterrupts();
}

void BlockInterrupts() {
    platform::DeferInterrupts();
}

void UnblockInterrupts() {
    platform::AllowInterrupts();
}

void RemoveRegisteredTempFiles() {
    Sweep(g_long);
    Sweep(g_short);
}

}  // namespace cabtool
