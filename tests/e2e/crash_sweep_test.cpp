// Ends the real Update at every file-system operation of a realistic update
// (as a kill would, then as a power cut would), starts it again, and checks
// the one promise of an updater: the installation is exactly the old one or
// exactly the new one, nothing extra is left anywhere in the client folder,
// and a rerun with the package still there installs it (sweep_fixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fault.h"

#include "sweep_fixture.h"

namespace {

using namespace updateclient;

class CrashSweep : public SweepFixture {
  protected:
    // Runs the update with crashEnv, ending it at operation n (0: only what
    // crashEnv arms), then restarts it both ways.
    void CrashAndRecover(uint64_t n, std::vector<std::string> crashEnv, bool notify, Tally* tally) {
        client_.Reset(start_);
        const fs::path record = client_.root / "crash.txt";
        fs::remove(record);
        if (n > 0) crashEnv.push_back("MG_CRASH_FS_OP=" + std::to_string(n));
        const RunOutcome crash =
            client_.Run(notify ? client_.Notify("patch.cab") : client_.Standalone("patch.cab"),
                        crashEnv, record);
        const std::string point =
            n > 0 ? "crash at operation " + std::to_string(n) : "crash after the end";
        // The stand-in client reports a missing result its own way.
        if (!notify && crash.status != platform::kCrashExitStatus) {
            tally->Fail(point, "the run did not end at the crash point (status " +
                                   std::to_string(crash.status) + "): " + crash.output);
        }
        RecoverAndCheck(point, ClientFolder::ReportedSuccess(record), tally);
    }

    std::string Of(uint64_t total) const {
        return "of " + std::to_string(total) + " operations, stride " +
               std::to_string(SweepStride());
    }
};

TEST_F(CrashSweep, KilledAtEveryOperationStandalone) {
    Tally tally;
    for (uint64_t n = 1; n <= total_; n += SweepStride()) CrashAndRecover(n, {}, false, &tally);
    Report("kill, standalone", Of(total_), tally);
}

// The stand-in client starts Update and waits for its result; every third
// point shows that the mode makes no difference.
TEST_F(CrashSweep, KilledInNotifyMode) {
    Tally tally;
    for (uint64_t n = 1; n <= total_; n += 3 * SweepStride()) CrashAndRecover(n, {}, true, &tally);
    Report("kill, notify mode (every third point)", Of(total_), tally);
}

// The rollback path: a run whose install fails at operation f undoes its
// changes; it is crashed at every operation after f.
TEST_F(CrashSweep, KilledAtEveryOperationOfARollback) {
    // f: the latest failure point that still rolls back to the old
    // installation, so the undo has the most to do. A coarse scan from the
    // end finds one, a fine scan above it the latest.
    uint64_t failAt = 0, failedTotal = 0;
    const auto rollsBack = [&](uint64_t f) {
        client_.Reset(start_);
        const fs::path record = client_.root / "fail.txt";
        fs::remove(record);
        client_.Run(client_.Standalone("patch.cab"), {"MG_FAIL_FS_OP=" + std::to_string(f)},
                    record);
        if (ClientFolder::ReportedSuccess(record) || client_.Installation() != old_) return false;
        failAt = f;
        failedTotal = ClientFolder::FsOps(record);
        for (const platform::UiRecord& r : ClientFolder::Records(record, "msgbox")) {
            std::printf("rollback: the failed run says \"%s\"\n", r.fields.at(1).c_str());
        }
        EXPECT_EQ(client_.DownTemp(), oldDownTemp_) << "a failed run keeps the package";
        return true;
    };
    constexpr uint64_t kCoarse = 16;
    uint64_t coarse = 0;
    for (uint64_t f = total_; f > kCoarse && coarse == 0; f -= kCoarse) {
        if (rollsBack(f)) coarse = f;
    }
    for (uint64_t f = std::min(total_, coarse + kCoarse - 1); coarse > 0 && f > coarse; --f) {
        if (rollsBack(f)) break;
    }
    ASSERT_GT(failAt, 0u) << "no failure point rolls the update back";
    ASSERT_GT(failedTotal, failAt) << "the rollback did nothing";
    std::printf(
        "rollback: the install fails at operation %llu of %llu; the rollback ends at %llu\n",
        static_cast<unsigned long long>(failAt), static_cast<unsigned long long>(total_),
        static_cast<unsigned long long>(failedTotal));

    Tally tally;
    const std::vector<std::string> env = {"MG_FAIL_FS_OP=" + std::to_string(failAt)};
    for (uint64_t n = failAt + 1; n <= failedTotal; n += SweepStride())
        CrashAndRecover(n, env, false, &tally);
    Report("kill during the rollback",
           "operations " + std::to_string(failAt + 1) + " to " + std::to_string(failedTotal),
           tally);
}

// Power cuts: what was not flushed is lost as the mode says. The last point
// is the instant just after a run that finished and reported success. The
// modes take turns at the sampled points (mode i cuts at points i, i + 3,
// ... of the sample), so together they cover the sample once instead of
// three times over.
constexpr const char* kPowerLossModes[] = {"all", "keep-names", "random:7"};
constexpr uint64_t kModeCount = std::size(kPowerLossModes);

class PowerCutSweep : public CrashSweep, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(PowerCutSweep, CutAtEveryOperationAndAfterTheEnd) {
    const std::string mode = kPowerLossModes[GetParam()];
    const std::vector<std::string> env = {"MG_POWER_LOSS=" + mode,
                                          "MG_POWER_LOSS_ROOT=" + client_.client.string()};
    Tally tally;
    for (uint64_t n = 1 + GetParam() * SweepStride(); n <= total_; n += kModeCount * SweepStride())
        CrashAndRecover(n, env, false, &tally);
    std::vector<std::string> atEnd = env;
    atEnd.push_back("MG_CRASH_FS_OP=end");
    CrashAndRecover(0, atEnd, false, &tally);
    Report("power cut (" + mode + ")", Of(total_) + ", one mode in " + std::to_string(kModeCount) +
           ", and after the end", tally);
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCutSweep, ::testing::Range<uint64_t>(0, kModeCount),
                         [](const ::testing::TestParamInfo<uint64_t>& p) {
                             std::string name = kPowerLossModes[p.param];
                             for (char& c : name) {
                                 if (c == '-' || c == ':') c = '_';
                             }
                             return name;
                         });

}  // namespace
