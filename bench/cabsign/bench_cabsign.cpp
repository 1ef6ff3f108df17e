// Verifying a signed 100 MB cabinet, beside `sha512sum` of the same file, in
// one run. Verification hashes the file with SHA-512 (the prehashed Ed25519
// form) and checks one signature, so sha512sum is the speed it can reach.
//
//   bench_cabsign [work folder]   (default: a new folder under $TMPDIR or /tmp)
//
// Each figure is the best of several rounds (the file is in the page cache
// after the first), alternating the two. The ratio is taken on CPU time
// (user + system, of sha512sum's process and of the verifying thread), so a
// busy shared machine does not decide it; wall times are shown beside.
// A third figure is the updater's way: verification that also writes the
// private copy the engine then reads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cabsign/byte_stream.h"
#include "cabsign/header_area.h"
#include "cabsign/keys.h"
#include "cabsign/sign.h"
#include "cabsign/verify.h"
#include "platform/private_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kPayload = 100u << 20;
constexpr int kRounds = 5;

// A stored cabinet of one file: header, one folder, one file entry, then
// data blocks of 32 KiB without checksums (the signature covers them anyway).
std::vector<uint8_t> StoredCabinet(size_t payload) {
    const size_t blocks = (payload + 32767) / 32768;
    const std::string name = "big.bin";
    const size_t headerEnd = 36 + 8 + 16 + name.size() + 1;
    std::vector<uint8_t> cab(headerEnd + blocks * 8 + payload);
    uint8_t* p = cab.data();
    cabsign::Put32(p, 0x4643534D);
    cabsign::Put32(p + 8, static_cast<uint32_t>(cab.size()));
    cabsign::Put32(p + 16, 36 + 8);
    p[24] = 3;
    p[25] = 1;
    cabsign::Put16(p + 26, 1);
    cabsign::Put16(p + 28, 1);
    cabsign::Put32(p + 36, static_cast<uint32_t>(headerEnd));
    cabsign::Put16(p + 40, static_cast<uint16_t>(blocks));
    cabsign::Put32(p + 44, static_cast<uint32_t>(payload));
    cabsign::Put16(p + 54, 0x20);
    std::copy(name.begin(), name.end(), p + 60);
    size_t at = headerEnd, left = payload;
    uint32_t x = 12345;
    while (left > 0) {
        const auto n = static_cast<uint16_t>(left < 32768 ? left : 32768);
        cabsign::Put16(p + at + 4, n);
        cabsign::Put16(p + at + 6, n);
        at += 8;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            p[at + i] = static_cast<uint8_t>(x >> 24);
        }
        at += n;
        left -= n;
    }
    return cab;
}

struct Timing {
    double cpu = 1e9, wall = 1e9;
    void KeepBest(const Timing& t) {
        cpu = std::min(cpu, t.cpu);
        wall = std::min(wall, t.wall);
    }
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double ThreadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double RusageSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

Timing TimeSha512sum(const std::string& path) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("sha512sum", "sha512sum", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sha512sum failed\n");
        std::exit(1);
    }
    return {RusageSeconds(usage), Seconds(start)};
}

Timing TimeVerify(const std::string& path, const std::vector<cabsign::PublicKey>& keys,
                  const std::string& copyFolder) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpu();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    cabsign::FdSource source(fd);
    int copyFd = -1;
    std::unique_ptr<cabsign::FdSink> copy;
    if (!copyFolder.empty()) {
        copyFd = platform::CreatePrivateFile(copyFolder);
        copy = std::make_unique<cabsign::FdSink>(copyFd);
    }
    const auto check = cabsign::VerifyCabinet(source, keys, copy.get());
    ::close(fd);
    if (copyFd >= 0) ::close(copyFd);
    const Timing timing{ThreadCpu() - cpuStart, Seconds(start)};
    if (check.verdict != cabsign::Verdict::Valid) {
        std::fprintf(stderr, "verification failed: %s\n", check.detail.c_str());
        std::exit(1);
    }
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    if (argc > 1) {
        work = argv[1];
        fs::create_directories(work);
    } else {
        std::string pattern = (fs::temp_directory_path() / "bench-cabsign-XXXXXX").string();
        work = ::mkdtemp(pattern.data());
    }
    cabsign::SecretKey key;
    if (!key.Generate()) return 1;
    std::vector<std::vector<uint8_t>> set{StoredCabinet(kPayload)};
    std::string error;
    if (!cabsign::SignCabinetSet(set, key, &error)) {
        std::fprintf(stderr, "signing failed: %s\n", error.c_str());
        return 1;
    }
    const std::string path = (work / "big.cab").string();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        cabsign::FdSink sink(fd);
        if (fd < 0 || !sink.Write(set[0].data(), set[0].size())) return 1;
        ::close(fd);
    }
    const double megabytes = static_cast<double>(set[0].size()) / (1 << 20);
    set.clear();
    const std::vector<cabsign::PublicKey> keys{key.Public()};

    Timing sum, verify, copy;
    TimeSha512sum(path);  // warms the page cache
    for (int round = 0; round < kRounds; ++round) {
        sum.KeepBest(TimeSha512sum(path));
        verify.KeepBest(TimeVerify(path, keys, ""));
        copy.KeepBest(TimeVerify(path, keys, work.string()));
    }
    std::printf("signed cabinet: %.1f MiB, best of %d rounds      CPU time          wall time\n",
                megabytes, kRounds);
    const auto line = [&](const char* what, const Timing& t) {
        std::printf("  %-22s %7.3f s %7.1f MiB/s  %7.3f s %7.1f MiB/s\n", what, t.cpu,
                    megabytes / t.cpu, t.wall, megabytes / t.wall);
    };
    line("sha512sum", sum);
    line("verify", verify);
    line("verify + private copy", copy);
    std::printf(
        "verify speed / sha512sum speed (CPU time): %.2f (target >= 0.80); wall time: %.2f\n",
        sum.cpu / verify.cpu, sum.wall / verify.wall);
    std::printf("with the private copy (CPU time):          %.2f; wall time: %.2f\n",
                sum.cpu / copy.cpu, sum.wall / copy.wall);
    fs::remove(path);
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
