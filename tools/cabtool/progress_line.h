// The one-line progress display on a terminal: files and bytes done out of
// the total, a percentage and the rate, refreshed a few times a second and
// cleared at the end. Disabled (not a terminal, or -q) it prints nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace cabtool {

class ProgressLine {
  public:
    ProgressLine(std::FILE* out, bool enabled, const char* verb);
    // 0 bytes: the total is unknown, only what is done is shown.
    void SetTotals(uint64_t files, uint64_t bytes);
    void Update(uint64_t files, uint64_t bytes);
    // Removes the line (before an error message, and at the end).
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    std::FILE* m_out;
    bool m_enabled;
    const char* m_verb;
    uint64_t m_totalFiles = 0, m_totalBytes = 0;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last{};
    bool m_shown = false;
};

}  // namespace cabtool
