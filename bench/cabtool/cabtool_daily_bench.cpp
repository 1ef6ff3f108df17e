// cabtool against the everyday tools, in one run:
//   - peak memory of "cabtool create" for a 100 MiB and a 1 GiB input
//     (target: about the same for both, under 64 MiB plus the method's window);
//   - stored create (--no-sync, as cp and tar flush nothing) of one large
//     file beside cp of it;
//   - stored create (--no-sync) of 20,000 small files beside tar cf of them
//     (target: at most 1.5 times tar);
//   - stored extract (--no-sync) beside cp of the cabinet (target: at most
//     1.3 times); the default extract, which flushes what it writes, beside
//     cp followed by a flush of the copy;
//   - extract of the 20,000 small files beside tar xf of them, --no-sync and
//     flushed (beside tar xf followed by sync of its file system).
// Usage: bench_cabtool_daily [SMALL_MIB [LARGE_MIB [runs]]]   (100 1024 3)
// The inputs are made in a folder under TMPDIR and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run_command.h"

namespace {

struct Measured {
    double ms = 0;
    double peakMib = 0;
};

Measured Run(const std::vector<std::string>& args, const std::string& workDir = "") {
    const bench::CommandRun run = bench::RunCommand(args, workDir);
    return {run.wallMs, run.peakMib};
}

// Text-like bytes (words from a small vocabulary), so compressors have work
// to do, written in pieces without holding the file in memory.
void MakeFile(const std::string& path, uint64_t bytes, unsigned seed) {
    static const char* const kWords[] = {"cabinet ", "folder ",  "block ",  "data ",   "window ",
                                         "match ",   "literal ", "length ", "offset ", "tree\n"};
    std::mt19937 rng(seed);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string chunk;
    for (uint64_t written = 0; written < bytes;) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            chunk += kWords[rng() % 10];
            if (rng() % 7 == 0) chunk += std::to_string(rng() % 100000);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - written));
        std::fwrite(chunk.data(), 1, n, f);
        written += n;
    }
    std::fclose(f);
}

template <typename F>
double Best(int runs, F&& once) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) best = std::min(best, once());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t smallMib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const uint64_t largeMib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    namespace fs = std::filesystem;
    const std::string dir =
        (fs::temp_directory_path() / ("bench-cabtool-daily-" + std::to_string(::getpid())))
            .string();
    fs::create_directories(dir);
    const std::string tool = CABTOOL_PATH;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("peak memory of cabtool create (maximum resident set):\n");
    auto peak = [&](const char* method, uint64_t mib, bool set) {
        const std::string input = dir + "/input-" + std::to_string(mib) + ".bin";
        if (!fs::exists(input)) MakeFile(input, mib << 20, 1);
        fs::create_directories(dir + "/mem");
        std::vector<std::string> args = {
            tool, "create", "-q", "-m", method, "-o", dir + "/mem/mem.cab", input};
        if (set) args.insert(args.begin() + 2, {"--max-cabinet-size", std::to_string(64 << 20)});
        const Measured m = Run(args);
        std::printf("  %-7s %5llu MiB input%s: %6.1f MiB peak  (%.1f s)\n", method,
                    static_cast<unsigned long long>(mib), set ? ", set" : "", m.peakMib,
                    m.ms / 1000);
        fs::remove_all(dir + "/mem");
    };
    for (const char* method : {"none", "mszip"})
        for (uint64_t mib : {smallMib, largeMib}) peak(method, mib, false);
    // A set of 64 MiB cabinets: its blocks wait on disk, not in memory.
    for (uint64_t mib : {smallMib, largeMib}) peak("none", mib, true);
    // LZX is slow to compress; its 2 MiB window shows at a smaller size.
    peak("lzx:21", 16, false);
    std::printf(
        "  (target: the same for both sizes within a few MiB, under 64 MiB plus the window)\n");
    fs::remove(dir + "/input-" + std::to_string(largeMib) + ".bin");

    const std::string big = dir + "/input-" + std::to_string(smallMib) + ".bin";
    // The targets compare the same work: cp and tar flush nothing.
    const double createMs = Best(runs, [&] {
        Run({"sync"});
        return Run({tool, "create", "--no-sync", "-q", "-m", "none", "-o", dir + "/big.cab", big})
            .ms;
    });
    const double cpMs = Best(runs, [&] {
        fs::remove(dir + "/copy.bin");
        Run({"sync"});
        return Run({"cp", big, dir + "/copy.bin"}).ms;
    });
    std::printf("stored create of %llu MiB: %.1f ms, cp %.1f ms, ratio %.2f (near copy speed)\n",
                static_cast<unsigned long long>(smallMib), createMs, cpMs, createMs / cpMs);

    const auto extract = [&](const std::string& cab, const std::string& sync) {
        return Best(runs, [&] {
            fs::remove_all(dir + "/out");
            Run({"sync"});
            std::vector<std::string> args = {tool, "extract", "-q", "-d", dir + "/out", cab};
            if (!sync.empty()) args.insert(args.begin() + 2, sync);
            return Run(args).ms;
        });
    };
    const double extractMs = extract(dir + "/big.cab", "--no-sync");
    const double durableExtractMs = extract(dir + "/big.cab", "");
    const auto copy = [&](bool flush) {
        return Best(runs, [&] {
            fs::remove(dir + "/copy.cab");
            Run({"sync"});
            double ms = Run({"cp", dir + "/big.cab", dir + "/copy.cab"}).ms;
            if (flush) ms += Run({"sync", dir + "/copy.cab"}).ms;
            return ms;
        });
    };
    const double cpCabMs = copy(false);
    const double cpSyncMs = copy(true);
    std::printf(
        "stored extract of %llu MiB (--no-sync): %.1f ms, cp %.1f ms, ratio %.2f (target <= "
        "1.3)\n",
        static_cast<unsigned long long>(smallMib), extractMs, cpCabMs, extractMs / cpCabMs);
    std::printf("  flushed (the default): %.1f ms, cp and sync of the copy %.1f ms, ratio %.2f\n",
                durableExtractMs, cpSyncMs, durableExtractMs / cpSyncMs);

    // 20,000 small files in 200 folders.
    const std::string tree = dir + "/tree";
    std::mt19937 rng(7);
    std::string text;
    for (int d = 0; d < 200; ++d) {
        fs::create_directories(tree + "/d" + std::to_string(d));
        for (int f = 0; f < 100; ++f) {
            std::FILE* out = std::fopen(
                (tree + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt").c_str(),
                "wb");
            text.assign(200 + rng() % 4000, static_cast<char>('a' + rng() % 26));
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    const double smallCreateMs = Best(runs, [&] {
        Run({"sync"});
        return Run({tool, "create", "--no-sync", "-q", "-m", "none", "-o", dir + "/small.cab",
                    "tree"},
                   dir)
            .ms;
    });
    const double tarMs = Best(runs, [&] {
        Run({"sync"});
        return Run({"tar", "cf", dir + "/small.tar", "tree"}, dir).ms;
    });
    std::printf(
        "stored create of 20,000 small files: %.1f ms, tar cf %.1f ms, ratio %.2f (target <= "
        "1.5)\n",
        smallCreateMs, tarMs, smallCreateMs / tarMs);

    const double smallExtractMs = extract(dir + "/small.cab", "--no-sync");
    const double smallDurableMs = extract(dir + "/small.cab", "");
    const auto untar = [&](bool flush) {
        return Best(runs, [&] {
            fs::remove_all(dir + "/out");
            fs::create_directories(dir + "/out");
            Run({"sync"});
            double ms = Run({"tar", "xf", dir + "/small.tar", "-C", dir + "/out"}).ms;
            if (flush) ms += Run({"sync", "-f", dir + "/out"}).ms;
            return ms;
        });
    };
    const double untarMs = untar(false);
    const double untarSyncMs = untar(true);
    std::printf(
        "extract of 20,000 small files (--no-sync): %.1f ms, tar xf %.1f ms, ratio %.2f\n"
        "  flushed (the default): %.1f ms, tar xf and sync -f %.1f ms, ratio %.2f\n",
        smallExtractMs, untarMs, smallExtractMs / untarMs, smallDurableMs, untarSyncMs,
        smallDurableMs / untarSyncMs);
    fs::remove_all(dir);
    return 0;
}
