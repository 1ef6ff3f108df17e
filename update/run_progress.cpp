/*
 * Keeps one shared progress state and maps unpack and install amounts onto one fraction for the
 * meter. Unpacking fills up to 0.499 and installing runs from 0.5 to 0.999. Only
 * CompleteInstallProgress reaches 1.0. BeginInstallProgress must come before ReportInstalledFile,
 * because it sets the total they are measured against.
 */
#include "update/run_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/progress_meter.h"

namespace {

struct RunProgressState {
    platform::ProgressMeter meter{platform::ShowProgress};
    RunAmount installTotal;
    RunAmount installed;
};

// A function-local static, created on first use and shared by every call.
RunProgressState& State() {
    static RunProgressState state;
    return state;
}

// Each file counts as kFileWeightBytes of bytes, and done is clamped to total, so the result stays
// within 0..1; an empty total counts as finished. Example: 10 files of 0 bytes, 5 done, gives
// 81920/163840 = 0.5.
double Fraction(const RunAmount& done, const RunAmount& total) {
    const double whole = double(total.bytes) + double(total.files) * kFileWeightBytes;
    if (whole <= 0) return 1.0;
    const double part = double(std::min(done.bytes, total.bytes)) +
                        double(std::min(done.files, total.files)) * kFileWeightBytes;
    return part / whole;
}

// Done counts are clamped as in Fraction, so the text never shows more done than the total;
// snprintf cuts longer text to fit the buffer.
std::string Describe(const char* what, const RunAmount& done, const RunAmount& total, int percent) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %llu/%llu 个文件, %.1f/%.1f MB (%d%%)", what,
                  static_cast<unsigned long long>(std::min(done.files, total.files)),
                  static_cast<unsigned long long>(total.files),
                  double(std::min(done.bytes, total.bytes)) / 1e6, double(total.bytes) / 1e6,
                  percent);
    return text;
}

}  // namespace

void ResetRunProgress() {
    State().meter.Reset();
    State().installTotal = {};
    State().installed = {};
}

void ReportUnpackProgress(const RunAmount& done, const RunAmount& total) {
    // Unpacking never claims the second half, even when a cabinet set brings
    // more than its first cabinet declared.
    const double fraction = std::min(Fraction(done, total), 1.0) * 0.5;
    State().meter.Update(std::min(fraction, 0.499),
                         [&](int percent) { return Describe("正在解压", done, total, percent); });
}

void BeginInstallProgress(const RunAmount& total) {
    State().installTotal = total;
    State().installed = {};
    State().meter.Update(
        0.5, [&](int percent) { return Describe("正在安装", RunAmount{}, total, percent); });
}

// Example: a file bringing the installed amount to half the total gives 0.5 + 0.5 * 0.5 = 0.75.
void ReportInstalledFile(uint64_t bytes) {
    RunProgressState& s = State();
    ++s.installed.files;
    s.installed.bytes += bytes;
    // Done only once committed, whatever the sizes said.
    const double fraction = std::min(0.5 + Fraction(s.installed, s.installTotal) * 0.5, 0.999);
    s.meter.Update(fraction, [&](int percent) {
        return Describe("正在安装", s.installed, s.installTotal, percent);
    });
}

void CompleteInstallProgress() {
    RunProgressState& s = State();
    s.meter.Update(1.0, [&](int percent) {
        return Describe("安装完成", s.installTotal, s.installTotal, percent);
    });
}
