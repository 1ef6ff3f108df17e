#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/test_knobs.h"

namespace platform {
namespace {
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_failAt{0};
std::atomic<int> g_failError{EIO};
std::atomic<uint64_t> g_crashAt{0};
std::atomic<bool> g_crashAtExit{false};
// Set by the thread that ends the process (crash_linux.cpp).
std::atomic<bool> g_crashing{false};

bool ParseCount(const char* text, uint64_t* n) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *n = value;
    return true;
}

bool ParsePowerLossMode(const char* text, PowerLossMode* mode, uint64_t* seed) {
    if (std::strcmp(text, "all") == 0) {
        *mode = PowerLossMode::kAllLost;
    } else if (std::strcmp(text, "keep-data") == 0) {
        *mode = PowerLossMode::kKeepData;
    } else if (std::strcmp(text, "keep-names") == 0) {
        *mode = PowerLossMode::kKeepNames;
    } else if (std::strncmp(text, "random:", 7) == 0 && ParseCount(text + 7, seed)) {
        *mode = PowerLossMode::kRandom;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool CountFsOp() {
    // While one thread ends the process (and rewrites the tree for a power
    // cut), the others change nothing more: a disk losing power stops
    // taking writes from every thread at once.
    while (g_crashing.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t n = ++g_count;
    // The crash comes before the operation does anything, failure or not.
    if (n == g_crashAt.load()) CrashNow();
    if (n == g_failAt.load()) {
        errno = g_failError.load();
        return false;
    }
    return true;
}

void FailFsOpAt(uint64_t n, int error) {
    g_count = 0;
    g_failAt = n;
    g_failError = error;
}

void CrashAtFsOp(uint64_t n) {
    g_crashAt = n == 0 ? 0 : g_count.load() + n;
}

void CrashAtExit(bool armed) {
    g_crashAtExit = armed;
}
bool CrashAtExitArmed() {
    return g_crashAtExit.load();
}

uint64_t FsOpCount() {
    return g_count.load();
}
void ResetFsOpCount() {
    g_count = 0;
}

void ArmFsFaultFromEnvironment() {
    uint64_t n = 0;
    if (ParseCount(TestKnob("MG_FAIL_FS_OP"), &n)) FailFsOpAt(n);
    // After the failure, which resets the count: both count from start-up.
    const char* crash = TestKnob("MG_CRASH_FS_OP");
    if (crash != nullptr && std::strcmp(crash, "end") == 0) {
        CrashAtExit(true);
    } else if (ParseCount(crash, &n)) {
        CrashAtFsOp(n);
    }
    const char* power = TestKnob("MG_POWER_LOSS");
    const char* root = TestKnob("MG_POWER_LOSS_ROOT");
    PowerLossMode mode = PowerLossMode::kOff;
    uint64_t seed = 0;
    if (power != nullptr && root != nullptr && *root != '\0' &&
        ParsePowerLossMode(power, &mode, &seed)) {
        ArmPowerLoss(mode, root, seed);
    }
}

namespace detail {
void StopOtherThreadsForCrash() {
    g_crashing = true;
}
}  // namespace detail

}  // namespace platform
