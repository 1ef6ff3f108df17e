// The crash seam: the process ends at exactly the chosen file-system
// operation as a kill would, and an armed power cut first puts the watched
// tree back to what was flushed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/test_knobs.h"
#include "temp_dir.h"
#include "tree_snapshot.h"

using namespace platform;
using testsupport::NodeKind;
using testsupport::SnapshotTree;
using testsupport::Tree;

namespace {

// Runs body in a child process; returns its exit status, or -1 when it did
// not exit normally.
int RunInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void AtExitMarker() {
    const char* marker = std::getenv("MG_TEST_ATEXIT_MARKER");
    if (marker != nullptr) TempDir::Write(marker, "ran");
}

// Creates path with bytes through the platform layer; returns the open fd.
int CreateWith(const std::string& path, const std::string& bytes) {
    const int fd =
        _open(path.c_str(), kO_WRONLY | kO_CREAT | kO_TRUNC | kO_BINARY, kS_IREAD | kS_IWRITE);
    if (fd >= 0) _write(fd, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return fd;
}

TEST(Crash, EndsAtExactlyTheNthOperationWithoutAnyCleanUp) {
    for (const uint64_t n : {1u, 3u, 5u}) {
        SCOPED_TRACE("crash at operation " + std::to_string(n));
        TempDir dir;
        const std::string buffered = dir / "buffered.txt";
        const std::string marker = dir / "atexit-ran";
        ::setenv("MG_TEST_ATEXIT_MARKER", marker.c_str(), 1);
        const int status = RunInChild([&] {
            std::atexit(AtExitMarker);
            FILE* out = std::fopen(buffered.c_str(), "w");
            std::setvbuf(out, nullptr, _IOFBF, 4096);
            std::fputs("never written", out);
            CrashAtFsOp(n);
            for (int i = 1; i <= 5; ++i) _mkdir((dir / ("m" + std::to_string(i))).c_str());
            std::fclose(out);
        });
        ::unsetenv("MG_TEST_ATEXIT_MARKER");
        EXPECT_EQ(status, kCrashExitStatus);
        for (uint64_t i = 1; i <= 5; ++i) {
            EXPECT_EQ(Exists(dir / ("m" + std::to_string(i))), i < n) << "folder m" << i;
        }
        EXPECT_FALSE(Exists(marker)) << "atexit handlers ran";
        EXPECT_EQ(TempDir::Read(buffered), "") << "buffered output was written";
    }
}

TEST(Crash, CountsFromStartUpBesideAnInjectedFailure) {
    TempDir dir;
    ::setenv("MG_FAIL_FS_OP", "2", 1);
    ::setenv("MG_CRASH_FS_OP", "4", 1);
    const int status = RunInChild([&] {
        SetTestKnobsEnabled(true);  // as the test build of a program does
        ArmFsFaultFromEnvironment();
        for (int i = 1; i <= 5; ++i) {
            const std::string n = std::to_string(i);
            if (_mkdir((dir / ("m" + n)).c_str()) != 0) TempDir::Write(dir / ("failed" + n), "");
        }
    });
    ::unsetenv("MG_FAIL_FS_OP");
    ::unsetenv("MG_CRASH_FS_OP");
    EXPECT_EQ(status, kCrashExitStatus);
    const Tree tree = SnapshotTree(dir.Path(), {"run"});
    EXPECT_EQ(tree.count("m1") + tree.count("m3"), 2u);
    EXPECT_EQ(tree.count("m2") + tree.count("m4") + tree.count("m5"), 0u);
    EXPECT_EQ(tree.count("failed2"), 1u) << "the second operation failed before the crash";
}

TEST(Crash, AnUnarmedRunIsUntouched) {
    TempDir dir;
    const int status = RunInChild([&] {
        CrashAtFsOp(3);
        CrashAtFsOp(0);
        for (int i = 1; i <= 4; ++i) _mkdir((dir / ("m" + std::to_string(i))).c_str());
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Exists(dir / "m4"));
}

// One power-cut case: what the test does after arming, and what the tree
// below the root must hold afterwards (path -> bytes; "/" marks a folder).
struct PowerCase {
    const char* name;
    PowerLossMode mode;
    std::function<void(const std::string& root)> act;
    std::map<std::string, std::string> expected;
};

// Before arming: old.txt ("old") and sub/keep.txt ("keep"), all durable.
std::vector<PowerCase> PowerCases() {
    const auto all = PowerLossMode::kAllLost;
    const auto keepData = PowerLossMode::kKeepData;
    const auto keepNames = PowerLossMode::kKeepNames;
    const std::map<std::string, std::string> old = {
        {"old.txt", "old"}, {"sub", "/"}, {"sub/keep.txt", "keep"}};
    auto with = [&](std::map<std::string, std::string> extra) {
        auto tree = old;
        for (auto& [k, v] : extra) tree[k] = v;
        return tree;
    };
    return {
        {"written and named but the data never flushed: empty", all,
         [](const std::string& r) {
             _close(CreateWith(r + "/new.txt", "data"));
             FlushFolder(r);
         },
         with({{"new.txt", ""}})},
        {"file flushed, folder not: the new name is gone", all,
         [](const std::string& r) {
             const int fd = CreateWith(r + "/new.txt", "data");
             FlushFile(fd);
             _close(fd);
         },
         old},
        {"rename after the data flush, then the folder flushed: survives", all,
         [](const std::string& r) {
             const int fd = CreateWith(r + "/new.tmp", "data");
             FlushFile(fd);
             _close(fd);
             MoveFile(r + "/new.tmp", r + "/new.txt");
             FlushFolder(r);
         },
         with({{"new.txt", "data"}})},
        {"rename without a folder flush: the old name is back", all,
         [](const std::string& r) {
             MoveFile(r + "/old.txt", r + "/moved.txt");
             FlushFolder(r + "/sub");
         },
         old},
        {"delete without a folder flush: the file is back", all,
         [](const std::string& r) { DeleteFile(r + "/old.txt"); }, old},
        {"delete with a folder flush: gone",
         all,
         [](const std::string& r) {
             DeleteFile(r + "/old.txt");
             FlushFolder(r);
         },
         {{"sub", "/"}, {"sub/keep.txt", "keep"}}},
        {"rewritten in place without a flush: the old bytes", all,
         [](const std::string& r) { _close(CreateWith(r + "/old.txt", "rewritten")); }, old},
        {"rewritten in place and flushed: the new bytes", all,
         [](const std::string& r) {
             const int fd = CreateWith(r + "/old.txt", "rewritten");
             FlushFile(fd);
             _close(fd);
         },
         with({{"old.txt", "rewritten"}})},
        {"new folder named but never flushed itself: empty", all,
         [](const std::string& r) {
             CreateDirectory(r + "/fresh");
             const int fd = CreateWith(r + "/fresh/a.txt", "a");
             FlushFile(fd);
             _close(fd);
             FlushFolder(r);
         },
         with({{"fresh", "/"}})},
        {"new folder and its file flushed in order: kept", all,
         [](const std::string& r) {
             CreateDirectory(r + "/fresh");
             const int fd = CreateWith(r + "/fresh/a.txt", "a");
             FlushFile(fd);
             _close(fd);
             FlushFolder(r + "/fresh");
             FlushFolder(r);
         },
         with({{"fresh", "/"}, {"fresh/a.txt", "a"}})},
        {"moved between folders, only the target flushed: both names", all,
         [](const std::string& r) {
             MoveFile(r + "/old.txt", r + "/sub/old.txt");
             FlushFolder(r + "/sub");
         },
         with({{"sub/old.txt", "old"}})},
        {"keep-data: unflushed data stays, unflushed names go", keepData,
         [](const std::string& r) {
             _close(CreateWith(r + "/named.txt", "named"));
             FlushFolder(r);
             _close(CreateWith(r + "/unnamed.txt", "unnamed"));
             _close(CreateWith(r + "/old.txt", "rewritten"));
         },
         with({{"named.txt", "named"}, {"old.txt", "rewritten"}})},
        {"keep-names: unflushed names stay, unflushed data goes",
         keepNames,
         [](const std::string& r) {
             _close(CreateWith(r + "/new.txt", "data"));
             MoveFile(r + "/sub/keep.txt", r + "/kept.txt");
             _close(CreateWith(r + "/old.txt", "rewritten"));
         },
         {{"old.txt", "old"}, {"new.txt", ""}, {"kept.txt", "keep"}, {"sub", "/"}}},
    };
}

std::map<std::string, std::string> Contents(const Tree& tree) {
    std::map<std::string, std::string> contents;
    for (const auto& [path, node] : tree)
        contents[path] = node.kind == NodeKind::kFolder ? "/" : node.bytes;
    return contents;
}

void LayOutOld(const std::string& root) {
    TempDir::Write(root + "/old.txt", "old");
    TempDir::Write(root + "/sub/keep.txt", "keep");
}

TEST(PowerLoss, KeepsExactlyWhatWasFlushed) {
    for (const PowerCase& c : PowerCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir / "root";
        LayOutOld(root);
        ASSERT_TRUE(ArmPowerLoss(c.mode, root));
        c.act(root);
        EXPECT_TRUE(SimulatePowerCut());
        DisarmPowerLoss();
        EXPECT_EQ(Contents(SnapshotTree(root)), c.expected);
    }
}

TEST(PowerLoss, AttributesAreDurableOnlyOnceTheFileIsFlushed) {
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed" : "not flushed");
        TempDir dir;
        const std::string root = dir / "root";
        LayOutOld(root);
        ASSERT_TRUE(ArmPowerLoss(PowerLossMode::kAllLost, root));
        ASSERT_TRUE(
            SetFileAttributes(root + "/old.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        if (flushed) {
            const int fd = _open((root + "/old.txt").c_str(), kO_RDONLY, 0);
            EXPECT_TRUE(FlushFile(fd));
            _close(fd);
        }
        EXPECT_TRUE(SimulatePowerCut());
        DisarmPowerLoss();
        const Tree tree = SnapshotTree(root);
        EXPECT_EQ(tree.at("old.txt").bytes, "old");
        EXPECT_EQ(tree.at("old.txt").attributes, flushed ? 0x03u : 0x20u);
    }
}

TEST(PowerLoss, ARandomSeedChoosesTheSameWayEveryTimeAndSeedsDiffer) {
    // Four new files, each named durably with unflushed data: each either
    // keeps its data or comes back empty.
    const auto run = [](uint64_t seed) {
        TempDir dir;
        const std::string root = dir / "root";
        TempDir::Write(root + "/old.txt", "old");
        EXPECT_TRUE(ArmPowerLoss(PowerLossMode::kRandom, root, seed));
        for (const char* name : {"a", "b", "c", "d"}) _close(CreateWith(root + "/" + name, name));
        FlushFolder(root);
        EXPECT_TRUE(SimulatePowerCut());
        DisarmPowerLoss();
        std::string kept;
        for (const auto& [path, node] : SnapshotTree(root)) {
            if (path == "old.txt") continue;
            EXPECT_TRUE(node.bytes.empty() || node.bytes == path) << path;
            kept += node.bytes.empty() ? '-' : '+';
        }
        return kept;
    };
    std::set<std::string> seen;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const std::string first = run(seed);
        EXPECT_EQ(run(seed), first) << "seed " << seed;
        seen.insert(first);
    }
    EXPECT_GT(seen.size(), 1u) << "every seed chose the same";
}

// Through the environment, as a test arms the real program: the crash is a
// power cut of the tree below MG_POWER_LOSS_ROOT.
TEST(PowerLoss, ArmedFromTheEnvironmentTheCrashCutsThePower) {
    TempDir dir;
    const std::string root = dir / "root";
    LayOutOld(root);
    ::setenv("MG_POWER_LOSS", "all", 1);
    ::setenv("MG_POWER_LOSS_ROOT", root.c_str(), 1);
    ::setenv("MG_CRASH_FS_OP", "4", 1);
    const int status = RunInChild([&] {
        SetTestKnobsEnabled(true);  // as the test build of a program does
        ArmFsFaultFromEnvironment();
        const int fd = CreateWith(root + "/new.txt", "data");  // operations 1 and 2
        FlushFile(fd);                                         // 3
        FlushFolder(root);                                     // 4: the crash comes first
    });
    for (const char* name : {"MG_POWER_LOSS", "MG_POWER_LOSS_ROOT", "MG_CRASH_FS_OP"})
        ::unsetenv(name);
    EXPECT_EQ(status, kCrashExitStatus);
    EXPECT_EQ(Contents(SnapshotTree(root)),
              (std::map<std::string, std::string>{
                  {"old.txt", "old"}, {"sub", "/"}, {"sub/keep.txt", "keep"}}));
}

}  // namespace
