// Kills the real Update with SIGKILL, from outside and without its help:
// at every file-changing system call of a run (strace's fault injection
// delivers the signal as the call is entered) and at random moments, then
// starts it again with the checks of sweep_fixture.h.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sweep_fixture.h"

namespace {

using namespace updateclient;

// The system calls that can change a file, a folder or an attribute.
const char* const kChangingCalls[] = {
    "openat",       "write",     "pwrite64", "rename",   "renameat",  "renameat2", "unlink",
    "unlinkat",     "mkdir",     "mkdirat",  "rmdir",    "fsync",     "fdatasync", "ftruncate",
    "fchmod",       "fchmodat",  "chmod",    "setxattr", "fsetxattr", "lsetxattr", "removexattr",
    "fremovexattr", "utimensat", "linkat",   "symlinkat"};

std::string CallList() {
    std::string list;
    for (const char* call : kChangingCalls) list += (list.empty() ? "" : ",") + std::string(call);
    return list;
}

// One kill point: the occurrence-th call (counting from 1, every call of
// that name) of a system call.
struct KillPoint {
    std::string call;
    int occurrence;
    std::string line;  // as traced, for messages
};

// A traced line is "name(args) = result"; with -y every descriptor shows its
// path. A call changes the client folder when it names a path or a
// descriptor inside it; an open changes nothing unless it may write.
bool ChangesClientFolder(const std::string& call, const std::string& line,
                         const std::string& client) {
    // "AT_FDCWD</dir>" shows the working folder, which an absolute path
    // (the run's record file, say) does not use.
    std::string named = line;
    const size_t cwd = named.find("AT_FDCWD<");
    const size_t cwdEnd = cwd == std::string::npos ? cwd : named.find('>', cwd);
    if (cwdEnd != std::string::npos && named.compare(cwdEnd + 1, 4, ", \"/") == 0)
        named.erase(cwd + 8, cwdEnd + 1 - (cwd + 8));
    if (named.find(client) == std::string::npos) return false;
    if (call == "openat") {
        return named.find("O_WRONLY") != std::string::npos ||
               named.find("O_RDWR") != std::string::npos ||
               named.find("O_CREAT") != std::string::npos ||
               named.find("O_TRUNC") != std::string::npos;
    }
    return true;
}

std::vector<KillPoint> ParseTrace(const fs::path& log, const std::string& client) {
    std::vector<KillPoint> points;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---"))
            continue;
        const std::string call = line.substr(0, paren);
        const int occurrence = ++seen[call];
        if (ChangesClientFolder(call, line, client)) points.push_back({call, occurrence, line});
    }
    return points;
}

bool StraceWorks(std::string* why) {
    const std::string command = "strace -o /dev/null -e trace=openat /bin/true >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0) return true;
    *why = "strace cannot trace here (status " + std::to_string(status) +
           "): it is missing or ptrace is refused";
    return false;
}

// Points are found by counting calls, and every progress report appends
// to the run's record file: reports only at the start and at 100% keep the
// count the same in the traced and the killed runs, however fast each is.
const std::vector<std::string> kSameReports = {"MG_PROGRESS_INTERVAL_MS=3600000"};

class KillSweep : public SweepFixture {
  protected:
    std::vector<std::string> Traced(const std::vector<std::string>& strace,
                                    const std::vector<std::string>& run) {
        // The leak checker cannot run under ptrace and would end every
        // sanitized run with a fatal error of its own.
        std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "strace"};
        argv.insert(argv.end(), strace.begin(), strace.end());
        argv.push_back("--");
        argv.insert(argv.end(), run.begin(), run.end());
        return argv;
    }
};

TEST_F(KillSweep, KilledAtEveryFileChangingSystemCall) {
    std::string why;
    if (!StraceWorks(&why)) GTEST_SKIP() << why;

    // One uninterrupted traced run lists the calls to kill at.
    client_.Reset(start_);
    const fs::path log = client_.root / "trace.txt";
    const fs::path record = client_.root / "traced.txt";
    const RunOutcome traced = client_.Run(
        Traced({"-qq", "-y", "-o", log.string(), "-e", "trace=" + CallList(), "-e", "signal=none"},
               client_.Standalone("patch.cab")),
        kSameReports, record);
    ASSERT_EQ(traced.status, 0) << traced.output;
    ASSERT_EQ(client_.Installation(), new_) << DescribeDifferences(new_, client_.Installation());
    const std::vector<KillPoint> points = ParseTrace(log, client_.client.string());
    ASSERT_GT(points.size(), 30u);

    Tally tally;
    size_t tried = 0;
    for (size_t i = 0; i < points.size(); i += SweepStride()) {
        const KillPoint& p = points[i];
        ++tried;
        client_.Reset(start_);
        const fs::path crashRecord = client_.root / "killed.txt";
        fs::remove(crashRecord);
        const RunOutcome killed = client_.Run(
            Traced({"-qq", "-o", "/dev/null", "-e", "trace=" + p.call, "-e",
                    "inject=" + p.call + ":signal=KILL:when=" + std::to_string(p.occurrence)},
                   client_.Standalone("patch.cab")),
            kSameReports, crashRecord);
        const std::string point =
            "kill at " + p.call + " #" + std::to_string(p.occurrence) + " [" + p.line + "]";
        if (killed.status != 128 + SIGKILL) {
            tally.Fail(point, "the run was not killed there (status " +
                                  std::to_string(killed.status) + ")");
        }
        RecoverAndCheck(point, ClientFolder::ReportedSuccess(crashRecord), &tally);
    }
    Report(
        "SIGKILL at file-changing system calls",
        "of " + std::to_string(points.size()) + " calls, stride " + std::to_string(SweepStride()),
        tally);
}

TEST_F(KillSweep, KilledAtRandomMoments) {
    // How long an uninterrupted run takes, to spread the moments over it.
    client_.Reset(start_);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(client_.Run(client_.Standalone("patch.cab"), {}, client_.root / "timed.txt").status,
              0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);

    const char* given = std::getenv("MG_KILL_SEED");
    const uint64_t seed =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("random kills: seed %llu (MG_KILL_SEED=%llu repeats them), a run takes %lld us\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed),
                static_cast<long long>(span.count()));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> delay(0, span.count());

    Tally tally;
    const int moments = 30;
    for (int i = 0; i < moments; ++i) {
        client_.Reset(start_);
        const fs::path record = client_.root / "killed.txt";
        fs::remove(record);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string item = *e;
            if (!item.starts_with("MG_") || item.starts_with("MG_BINARY_DIR=")) env.push_back(item);
        }
        for (const std::string& item : client_.BaseEnvironment(record)) env.push_back(item);
        const int64_t after = delay(random);
        const pid_t pid =
            ClientFolder::Spawn(client_.Standalone("patch.cab"), env, client_.root / "output.txt");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        ::kill(pid, SIGKILL);
        const int status = ClientFolder::Wait(pid);
        const std::string point = "kill after " + std::to_string(after) + " us (" +
                                  (status == 128 + SIGKILL ? "killed" : "had ended") + ")";
        RecoverAndCheck(point, ClientFolder::ReportedSuccess(record), &tally);
    }
    Report("SIGKILL at random moments", "seed " + std::to_string(seed), tally);
}

}  // namespace
