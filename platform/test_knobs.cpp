/*
 * TestKnob returns getenv's value only while the atomic switch is on; otherwise every knob reads
 * as unset, whatever the environment holds.
 */
#include "platform/test_knobs.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<bool> g_enabled{false};
}  // namespace

void SetTestKnobsEnabled(bool enabled) {
    g_enabled = enabled;
}

bool TestKnobsEnabled() {
    return g_enabled.load();
}

const char* TestKnob(const char* name) {
    return g_enabled.load() ? std::getenv(name) : nullptr;
}

}  // namespace platform
