// How many failure or crash points a sweep steps over. The sanitizer build
// runs several times slower, so its sweeps step further to keep CI short.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace testsupport {

// Sweeps that fail one operation per run: every point in the normal build
// (the in-process sweeps and the real program's MG_FAIL_FS_OP sweep).
inline constexpr int kSweepStride =
#ifdef MG_SANITIZED_TESTS
    5;
#else
    1;
#endif

// The crash, kill and power-cut sweeps start the real program three times per
// point: every 7th point in the normal build, every 25th under the
// sanitizers. MG_SWEEP_STRIDE=N in the environment overrides it (1: every
// point).
inline uint64_t CrashSweepStride() {
    const char* value = std::getenv("MG_SWEEP_STRIDE");
    if (value != nullptr && std::atoi(value) > 0) return static_cast<uint64_t>(std::atoi(value));
#ifdef MG_SANITIZED_TESTS
    return 25;
#else
    return 7;
#endif
}

}  // namespace testsupport
