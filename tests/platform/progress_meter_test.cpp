// Progress reports: rising only, a few a second at most, 100% always.
#include "platform/progress_meter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/ui.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

struct FakeTime {
    std::chrono::steady_clock::time_point now{};
};

TEST(ProgressMeter, ReportsRisingPercentagesAtMostOncePerInterval) {
    FakeTime time;
    std::vector<std::pair<int, std::string>> reports;
    ProgressMeter meter(
        [&](int percent, const std::string& text) { reports.emplace_back(percent, text); }, 250ms,
        [&] { return time.now; });
    const auto text = [](int percent) { return std::to_string(percent) + "%"; };
    struct Step {
        std::chrono::milliseconds advance;
        double fraction;
        int reported;  // -1: nothing goes out
    };
    const Step steps[] = {
        {0ms, 0.0, 0},        // the first call always reports
        {100ms, 0.3, -1},     // too soon
        {200ms, 0.35, 35},    // 300 ms after the last report
        {300ms, 0.2, -1},     // never backwards
        {0ms, 0.359, -1},     // the same percentage
        {1000ms, 0.999, 99},  // not done yet: 99, not 100
        {10ms, 1.0, 100},     // done goes out at once
        {1000ms, 1.5, -1},    // nothing beyond 100
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fraction);
        const size_t before = reports.size();
        time.now += step.advance;
        meter.Update(step.fraction, text);
        if (step.reported < 0) {
            EXPECT_EQ(reports.size(), before);
        } else {
            ASSERT_EQ(reports.size(), before + 1);
            EXPECT_EQ(reports.back(), std::make_pair(step.reported, text(step.reported)));
        }
    }
    meter.Reset();
    meter.Update(0.1, text);
    EXPECT_EQ(reports.back().first, 10) << "a new run starts again";
}

TEST(ProgressMeter, TheScriptedFrontEndRecordsReports) {
    ScriptedFrontEnd scripted;
    InstallFrontEnd(&scripted);
    ShowProgress(42, "正在安装 1/2");
    InstallFrontEnd(nullptr);
    ASSERT_EQ(scripted.Records("progress").size(), 1u);
    EXPECT_EQ(scripted.Records("progress")[0].Text(), "progress|42|正在安装 1/2");
}

}  // namespace
