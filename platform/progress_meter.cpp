/*
 * Update turns a fraction into a whole percentage and passes it to the sink only when it rises,
 * and no sooner than one interval after the last report, except for the first report and for 100.
 */
#include "platform/progress_meter.h"

#include <cmath>
#include <cstdlib>

#include "platform/test_knobs.h"
#include "platform/ui.h"

namespace platform {

ProgressMeter::ProgressMeter(Sink sink, std::chrono::milliseconds interval, Clock clock)
    : m_sink(std::move(sink)), m_interval(interval), m_clock(std::move(clock)) {}

void ProgressMeter::Update(double fraction, const std::function<std::string(int)>& describe) {
    if (!(fraction >= 0.0)) fraction = 0.0;  // NaN too
    if (fraction > 1.0) fraction = 1.0;
    // 100% means done: a run that is 99.7% through still shows 99%.
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    if (percent <= m_last) return;
    const auto now = m_clock();
    // A throttled value is not stored, so a later call with the same or a higher percentage can
    // still report it.
    if (m_last >= 0 && percent < 100 && now - m_lastTime < m_interval) return;
    m_last = percent;
    m_lastTime = now;
    m_sink(percent, describe(percent));
}

void ProgressMeter::Reset() {
    m_last = -1;
}

std::chrono::milliseconds ReportInterval() {
    const char* knob = TestKnob("MG_PROGRESS_INTERVAL_MS");
    char* end = nullptr;
    const long long ms = knob != nullptr ? std::strtoll(knob, &end, 10) : -1;
    // The whole text must be a non-negative number: "250ms" or "-5" falls back to kReportInterval,
    // while "0" turns throttling off.
    if (knob == nullptr || end == knob || *end != '\0' || ms < 0) return kReportInterval;
    return std::chrono::milliseconds(ms);
}

void ShowProgress(int percent, const std::string& text) {
    ActiveFrontEnd().Progress(percent, text);
}

}  // namespace platform
