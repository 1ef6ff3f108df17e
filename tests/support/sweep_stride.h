// How many failure or crash points a sweep steps over: 1 (every point) in the
// normal build, more under the sanitizers, whose runs are several times
// slower; the normal build still tries every point.
#pragma once

namespace testsupport {

inline constexpr int kSweepStride =
#ifdef MG_SANITIZED_TESTS
    5;
#else
    1;
#endif

}  // namespace testsupport
