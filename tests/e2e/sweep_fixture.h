// The fixture of the crash, power-cut and kill sweeps: the realistic update
// of update_client.h, its old and new installation (the new one from an
// uninterrupted run), and the check that follows every interrupted run:
//
//  (b) a start naming a missing package: recovery alone must leave exactly
//      the old or exactly the new installation (the new one if success was
//      reported before the interruption), nothing extra, DownTemp as before
//      (old) or cleaned up (new);
//  (a) from the same interrupted state, a start with the same command line:
//      the new installation, DownTemp cleaned up.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sweep_stride.h"
#include "update_client.h"

namespace updateclient {

using testsupport::DescribeDifferences;

inline uint64_t SweepStride() { return testsupport::CrashSweepStride(); }

struct Tally {
    int tried = 0;
    int endedOld = 0;  // after the start naming a missing package
    int endedNew = 0;
    std::vector<std::string> failures;

    void Fail(const std::string& point, const std::string& what) {
        failures.push_back(point + ": " + what);
    }
};

class SweepFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        cabinet_ = BuildCabinet(PackageEntries());
        ASSERT_FALSE(cabinet_.empty());
        old_ = OldInstallation();
        start_ = old_;
        start_["DownTemp"] = FolderNode();
        start_["DownTemp/patch.cab"] = FileNode(cabinet_);
        start_["DownTemp/other.bin"] = FileNode("another download");
        oldDownTemp_ = {{"patch.cab", FileNode(cabinet_)},
                        {"other.bin", FileNode("another download")}};
        newDownTemp_ = {{"other.bin", FileNode("another download")}};

        // The uninterrupted run gives the new installation and the number
        // of operations to sweep.
        client_.Reset(start_);
        const fs::path record = client_.root / "clean.txt";
        const RunOutcome run = client_.Run(client_.Standalone("patch.cab"), {}, record);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(ClientFolder::ReportedSuccess(record)) << run.output;
        new_ = client_.Installation();
        total_ = ClientFolder::FsOps(record);
        ASSERT_GT(total_, 50u);
        for (const PackageEntry& e : PackageEntries()) {
            ASSERT_EQ(new_.count(e.rel), 1u) << e.rel;
            EXPECT_EQ(new_.at(e.rel).bytes, Content("new", e.rel, e.size)) << e.rel;
        }
        ASSERT_EQ(client_.DownTemp(), newDownTemp_)
            << DescribeDifferences(newDownTemp_, client_.DownTemp());
    }

    std::string Neither(const Tree& found) const {
        return "neither old nor new.\n against the old one:\n" + DescribeDifferences(old_, found) +
               " against the new one:\n" + DescribeDifferences(new_, found);
    }

    // The checks (b) and (a) from the client folder as the interrupted run
    // left it. toldSuccess: the run had reported success.
    void RecoverAndCheck(const std::string& point, bool toldSuccess, Tally* tally) {
        ++tally->tried;
        const Tree interrupted = client_.Everything();

        const fs::path recordB = client_.root / "missing.txt";
        fs::remove(recordB);
        client_.Run(client_.Standalone("missing.cab"), {}, recordB);
        const Tree afterB = client_.Installation();
        const Tree downTempB = client_.DownTemp();
        if (afterB == old_) {
            ++tally->endedOld;
            if (toldSuccess)
                tally->Fail(point,
                            "success was reported, but the installation went back to the old one");
            if (downTempB != oldDownTemp_) {
                tally->Fail(point,
                            "(missing package) old installation, but DownTemp is not as before:\n" +
                                DescribeDifferences(oldDownTemp_, downTempB));
            }
        } else if (afterB == new_) {
            ++tally->endedNew;
            if (downTempB != newDownTemp_) {
                tally->Fail(
                    point, "(missing package) new installation, but DownTemp is not cleaned up:\n" +
                               DescribeDifferences(newDownTemp_, downTempB));
            }
        } else {
            tally->Fail(point, "(missing package) " + Neither(afterB));
        }

        client_.Reset(interrupted);
        const fs::path recordA = client_.root / "again.txt";
        fs::remove(recordA);
        client_.Run(client_.Standalone("patch.cab"), {}, recordA);
        const Tree afterA = client_.Installation();
        if (afterA != new_) {
            tally->Fail(point, "(same command line) " +
                                   (afterA == old_ ? std::string("still the old installation")
                                                   : Neither(afterA)));
        }
        const Tree downTempA = client_.DownTemp();
        if (downTempA != newDownTemp_) {
            tally->Fail(point, "(same command line) DownTemp is not cleaned up:\n" +
                                   DescribeDifferences(newDownTemp_, downTempA));
        }
    }

    // Prints the tally, then the failed checks grouped by what failed: the
    // count of each kind with its first two instances in full.
    void Report(const std::string& what, const std::string& of, const Tally& tally) {
        std::printf(
            "%s: tried %d points (%s): %d recovered to the old installation, %d to the new one, "
            "%zu failed "
            "checks\n",
            what.c_str(), tally.tried, of.c_str(), tally.endedOld, tally.endedNew,
            tally.failures.size());
        std::fflush(stdout);
        std::map<std::string, std::vector<const std::string*>> kinds;
        for (const std::string& failure : tally.failures) {
            const size_t from = failure.find(": ") + 2;
            const size_t to = failure.find_first_of(":\n", from);
            kinds[failure.substr(from, to - from)].push_back(&failure);
        }
        for (const auto& [kind, list] : kinds) {
            std::string text = std::to_string(list.size()) + " points: " + kind + "\n";
            for (size_t i = 0; i < list.size() && i < 2; ++i) text += "e.g. " + *list[i] + "\n";
            ADD_FAILURE() << text;
        }
        EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " failed checks in all";
        EXPECT_GT(tally.tried, 0);
    }

    ClientFolder client_;
    std::string cabinet_;
    Tree old_, start_, new_, oldDownTemp_, newDownTemp_;
    uint64_t total_ = 0;  // file-system operations of the uninterrupted run
};

}  // namespace updateclient
