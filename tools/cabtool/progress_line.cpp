/*
 * Draws a progress line that rewrites itself in place with a carriage return and the
 * erase-to-end-of-line escape. Update throttles and formats it, SetTotals chooses between the
 * percentage form and the plain one, and Clear erases only a line actually drawn, so callers may
 * call it unconditionally.
 */
#include "tools/cabtool/progress_line.h"

#include <cinttypes>

namespace cabtool {

ProgressLine::ProgressLine(std::FILE* out, bool enabled, const char* verb)
    : m_out(out), m_enabled(enabled), m_verb(verb) {}

void ProgressLine::SetTotals(uint64_t files, uint64_t bytes) {
    m_totalFiles = files;
    m_totalBytes = bytes;
}

void ProgressLine::Update(uint64_t files, uint64_t bytes) {
    if (!m_enabled) return;
    const auto now = Clock::now();
    // Only long runs get a line (half a second, or 16 MiB), refreshed a few
    // times a second.
    const bool longRun =
        now - m_start >= std::chrono::milliseconds(500) || bytes >= (uint64_t{16} << 20);
    // At 0.3 s with 20 MiB done the line first appears; later refreshes come at least 200 ms
    // apart.
    if (!longRun || (m_shown && now - m_last < std::chrono::milliseconds(200))) return;
    m_last = now;
    m_shown = true;
    const double mib = 1024.0 * 1024.0;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Zero seconds can only follow the byte threshold; the rate then shows 0 instead of dividing
    // by zero.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / mib / seconds : 0.0;
    if (m_totalBytes > 0) {
        const double percent =
            100.0 * static_cast<double>(bytes) / static_cast<double>(m_totalBytes);
        std::fprintf(m_out,
                     "\r\033[Kcabtool: %s: %" PRIu64 "/%" PRIu64
                     " files, %.1f/%.1f MiB (%.0f%%), %.1f MiB/s",
                     m_verb, files, m_totalFiles, static_cast<double>(bytes) / mib,
                     static_cast<double>(m_totalBytes) / mib, percent, rate);
    } else {
        std::fprintf(m_out, "\r\033[Kcabtool: %s: %" PRIu64 " files, %.1f MiB, %.1f MiB/s", m_verb,
                     files, static_cast<double>(bytes) / mib, rate);
    }
    // The line ends without a newline, so it would otherwise sit in the buffer.
    std::fflush(m_out);
}

void ProgressLine::Clear() {
    if (!m_shown) return;
    std::fprintf(m_out, "\r\033[K");
    std::fflush(m_out);
    m_shown = false;
}

}  // namespace cabtool
