// cabtool on one core and on two, in one run: wall time of "cabtool create",
// "cabtool extract" and "cabtool test" at -j 1 and -j 2 for a 100 MB input
// of many files, which create splits into several folders. The cabinets of
// both create runs must be identical, and so must both extracted trees (and
// equal the input). Create takes the best of three runs, extract and test
// (0.1 to 0.8 s each) the best of fifteen: the machine's two virtual cores
// are at times not two whole cores, and with the best of five the figures
// still moved by 1.5 to 2.1 x from one benchmark run to the next. Each
// run's CPU time is printed beside its wall time. Target: -j 2 at least 1.8
// times as fast as -j 1 on an otherwise idle two-core machine. Extract
// flushes every file to the disk before its name; it is also timed with
// --no-sync, as a fast method's -j 2 run then waits on the disk.
// Usage: bench_cabtool_parallel [MIB [METHOD...]]   (100; mszip lzx quantum)
// The input is cut from the benchmark corpus (make-corpus.sh, /tmp/corpus),
// made in a folder under TMPDIR and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 15;
constexpr int kCreateRounds = 3;

// Wall time, and the CPU time the run used (user and system, all threads):
// on a busy machine CPU / wall tells how many cores a run actually got.
struct Timing {
    double wall = 1e300;
    double cpu = 0;
};

Timing Best(const Timing& a, const Timing& b) {
    return a.wall <= b.wall ? a : b;
}

Timing Run(const std::vector<std::string>& args) {
    const bench::CommandRun run = bench::RunCommand(args);
    return {run.wallMs, run.cpuMs};
}

void Print(const char* method, const char* what, const Timing (&t)[2], const char* remark) {
    std::printf(
        "%-8s %-17s -j1 %7.0f ms (cpu %6.0f)  -j2 %7.0f ms (cpu %6.0f)  speed-up %.2f "
        "(target >= 1.8)%s\n",
        method, what, t[0].wall, t[0].cpu, t[1].wall, t[1].cpu, t[0].wall / t[1].wall, remark);
}

std::string ReadAll(const fs::path& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// Every file below a has the same bytes below b, and b holds nothing else.
bool SameFiles(const fs::path& a, const fs::path& b) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(a)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        if (ReadAll(entry.path()) != ReadAll(b / fs::relative(entry.path(), a))) return false;
    }
    size_t there = 0;
    for (const auto& entry : fs::recursive_directory_iterator(b))
        if (entry.is_regular_file()) ++there;
    return count == there;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 100;
    std::vector<std::string> methods;
    for (int i = 2; i < argc; ++i) methods.emplace_back(argv[i]);
    if (methods.empty()) methods = {"mszip", "lzx", "quantum"};
    const std::string corpus = ReadAll("/tmp/corpus/corpus.bin");
    if (corpus.empty()) {
        std::fprintf(stderr, "cannot read /tmp/corpus/corpus.bin (build it with make-corpus.sh)\n");
        return 2;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("bench-cabtool-parallel-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    // Files of 1 MiB to 3 MiB cut from the corpus at staggered offsets.
    size_t total = 0, at = 0;
    for (int k = 0; total < (mib << 20); ++k) {
        const size_t size = std::min((size_t(1) + size_t(k % 3)) << 20, (mib << 20) - total);
        std::string bytes;
        while (bytes.size() < size) {
            const size_t n = std::min(size - bytes.size(), corpus.size() - at);
            bytes.append(corpus, at, n);
            at = (at + n) % corpus.size();
        }
        at = (at + 777777) % corpus.size();
        std::ofstream(dir / "in" / ("f" + std::to_string(k)), std::ios::binary) << bytes;
        total += size;
    }
    std::printf("input: %zu MiB in %s/in\n", mib, dir.c_str());
    const std::string tool = CABTOOL_PATH;
    int status = 0;
    for (const std::string& method : methods) {
        Timing create[2], extract[2], unsynced[2], test[2];
        bool sameCabinet = true;
        for (int round = 0; round < kCreateRounds; ++round) {
            for (int j = 1; j <= 2; ++j) {
                const std::string cab = (dir / ("j" + std::to_string(j) + ".cab")).string();
                create[j - 1] =
                    Best(create[j - 1], Run({tool, "create", "-q", "-m", method, "-j",
                                             std::to_string(j), "-o", cab, (dir / "in").string()}));
            }
            sameCabinet = sameCabinet && ReadAll(dir / "j1.cab") == ReadAll(dir / "j2.cab");
        }
        const std::string cab = (dir / "j1.cab").string();
        bool sameTree = true;
        for (int round = 0; round < kRounds; ++round) {
            for (int j = 1; j <= 2; ++j) {
                const std::string jobs = std::to_string(j);
                const fs::path out = dir / ("out" + jobs);
                extract[j - 1] =
                    Best(extract[j - 1],
                         Run({tool, "extract", "-q", "-j", jobs, "-d", out.string(), cab}));
                test[j - 1] = Best(test[j - 1], Run({tool, "test", "-q", "-j", jobs, cab}));
                // Without the flushes: the threads' share alone, where a
                // flushed extract of a fast method waits for the disk.
                const fs::path fast = dir / ("fast" + jobs);
                unsynced[j - 1] =
                    Best(unsynced[j - 1], Run({tool, "extract", "-q", "--no-sync", "-j", jobs, "-d",
                                               fast.string(), cab}));
                fs::remove_all(fast);
            }
            if (round == 0)
                sameTree =
                    SameFiles(dir / "in", dir / "out1") && SameFiles(dir / "in", dir / "out2");
            fs::remove_all(dir / "out1");
            fs::remove_all(dir / "out2");
        }
        if (!sameCabinet || !sameTree) status = 1;
        Print(method.c_str(), "create", create, sameCabinet ? "" : "  CABINETS DIFFER");
        Print("", "extract", extract, sameTree ? "" : "  TREES DIFFER");
        Print("", "extract --no-sync", unsynced, "");
        Print("", "test", test, "");
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return status;
}
