// How far an update run is, for the user: unpacking the package is the
// first half, installing its files the second; within each half, files and
// bytes of that half's total count together. Reports go to the front end's
// progress call (platform/progress_meter.h): rising, a few a second, 100%
// once the last file is installed.
//
// One run at a time (the program runs one); the steps call these as they go.
#pragma once

#include <cstdint>

struct RunAmount {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// A new run: nothing reported yet.
void ResetRunProgress();

// Unpacking: done so far of the total the cabinet declares.
void ReportUnpackProgress(const RunAmount& done, const RunAmount& total);

// Installing: the files the run installs and their bytes, then one call
// per file put in place (at most 99% of the run), then 100% once the new
// installation is committed.
void BeginInstallProgress(const RunAmount& total);
void ReportInstalledFile(uint64_t bytes);
void CompleteInstallProgress();

// Per-file weight in bytes, so that many small files count for something:
// creating and closing a file costs about as much as writing this much.
inline constexpr uint64_t kFileWeightBytes = 16 * 1024;
