// Turns "how far is the work" into progress reports people can read: the
// percentage only ever rises, at most one report goes out per interval
// (a few a second; more would only cost time and flicker), and reaching
// 100% is always reported at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

inline constexpr std::chrono::milliseconds kReportInterval{250};

// The interval between reports: kReportInterval, or in a test build the
// milliseconds MG_PROGRESS_INTERVAL_MS gives (a test that counts a run's
// system calls needs the same reports in every run, whatever its speed).
std::chrono::milliseconds ReportInterval();

class ProgressMeter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Receives the percentage and the describing text of each report.
    using Sink = std::function<void(int percent, const std::string& text)>;

    explicit ProgressMeter(Sink sink, std::chrono::milliseconds interval = ReportInterval(),
                           Clock clock = std::chrono::steady_clock::now);

    // fraction: 0 to 1 of the whole (clamped); describe makes the text and is
    // only called for a report that goes out. The first call always reports.
    void Update(double fraction, const std::function<std::string(int percent)>& describe);

    // Starts again from 0% (a new run).
    void Reset();

    int LastPercent() const { return m_last; }

  private:
    Sink m_sink;
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    int m_last = -1;  // nothing reported yet
    std::chrono::steady_clock::time_point m_lastTime{};
};

// Shows a progress report through the active front end (ui.h).
void ShowProgress(int percent, const std::string& text);

}  // namespace platform
