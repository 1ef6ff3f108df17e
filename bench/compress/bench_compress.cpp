// Compression figures of our three codecs beside the references they are
// judged against, measured in one run on the shared corpus:
//   - Quantum (window 21, each level): size against gzip -9, speed in MB/s;
//   - MSZIP: speed against gzip -6 (zlib, and libdeflate) at the size each
//     gives, on one core and on several; and the candidates for the frame
//     compressor (zlib with the previous frame as dictionary, libdeflate on
//     independent frames) level by level;
//   - LZX (window 21): size and speed against xz -6.
// Every compressed folder is decoded once and compared with its input.
// Speeds are input MB per second of the thread's CPU time, except the
// several-core figures, which are wall time.
//
// Usage: bench_compress [--only quantum|mszip|lzx|folders] [--threads N] [FILE...]
// (folders: the size each folder size costs; only on request, it is slow)
// (default: the corpus parts and the whole corpus in /tmp/corpus)
#include <libdeflate.h>
#include <lzma.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/parallel_frames.h"
#include "cabbuild/spare_cores.h"
#include "decoders/lzx.h"
#include "decoders/mszip.h"
#include "decoders/quantum.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Best of `runs` CPU (or wall) times of f; the machine is shared, and the best
// run is the one least disturbed.
double Best(int runs, bool wall, const std::function<void()>& f) {
    double best = 1e30;
    for (int k = 0; k < runs; ++k) {
        const double t0 = wall ? WallSeconds() : ThreadSeconds();
        f();
        best = std::min(best, (wall ? WallSeconds() : ThreadSeconds()) - t0);
    }
    return best;
}

size_t Total(const std::vector<Bytes>& blocks) {
    size_t n = 0;
    for (const Bytes& b : blocks) n += b.size();
    return n;
}

// --- references -------------------------------------------------------------

Bytes ZlibGzip(const Bytes& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes LibdeflateGzip(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_gzip_compress_bound(c, data.size()));
    out.resize(libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes Xz(const Bytes& data, uint32_t preset) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                out.data(), &pos, out.size()) != LZMA_OK)
        pos = 0;
    out.resize(pos);
    return out;
}

// --- our folders ------------------------------------------------------------

cabbuild::MakeFolderCompressor Method(const std::string& method) {
    return [method] {
        std::string error;
        auto compressor = cabbuild::MakeCompressor(method, &error);
        if (!compressor) {
            std::fprintf(stderr, "%s: %s\n", method.c_str(), error.c_str());
            std::exit(2);
        }
        return compressor;
    };
}

std::vector<Bytes> CompressFolder(const cabbuild::MakeFolderCompressor& make, const Bytes& data,
                                  unsigned threads = 1) {
    return cabbuild::CompressFrames(make, data, threads);
}

void* Alloc(uint32_t cb) {
    return std::malloc(cb);
}
void Free(void* p) {
    std::free(p);
}

// Decodes a folder with our decoder and compares it with the input.
template <typename Create, typename Decompress, typename Destroy>
bool RoundTrip(const std::vector<Bytes>& blocks, const Bytes& data, decoders::DecoderConfig cfg,
               Create create, Decompress decompress, Destroy destroy) {
    uint32_t maxOut = cabbuild::kFrameSize, inSize = 0;
    void* h = nullptr;
    if (create(&maxOut, &cfg, Alloc, Free, &inSize, &h, nullptr) != 0) return false;
    Bytes out(cabbuild::kFrameSize);
    size_t at = 0;
    bool ok = true;
    for (const Bytes& b : blocks) {
        auto size = uint32_t(std::min<size_t>(cabbuild::kFrameSize, data.size() - at));
        if (decompress(h, b.data(), uint32_t(b.size()), out.data(), &size) != 0 ||
            !std::equal(out.begin(), out.begin() + size, data.begin() + long(at))) {
            ok = false;
            break;
        }
        at += size;
    }
    destroy(h);
    return ok && at == data.size();
}

bool Verify(const std::string& method, const std::vector<Bytes>& blocks, const Bytes& data) {
    bool ok = false;
    if (method.rfind("quantum", 0) == 0)
        ok = RoundTrip(blocks, data, {21, 0}, quantum::DecoderCreate, quantum::DecoderDecompress,
                       quantum::DecoderDestroy);
    else if (method.rfind("lzx", 0) == 0)
        // LZX takes the window size, Quantum its bits.
        ok = RoundTrip(blocks, data, {1 << 21, 0}, lzx::DecoderCreate, lzx::DecoderDecompress,
                       lzx::DecoderDestroy);
    else
        ok = RoundTrip(blocks, data, {0, 0}, mszip::DecoderCreate, mszip::DecoderDecompress,
                       mszip::DecoderDestroy);
    if (!ok) std::fprintf(stderr, "%s: round trip FAILED\n", method.c_str());
    return ok;
}

// One folder on one compressor that may borrow a core from `spare`.
std::vector<Bytes> CompressBorrowing(const std::string& method, const Bytes& data,
                                     cabbuild::SpareCores* spare) {
    auto compressor = Method(method)();
    compressor->ShareCores(spare);
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < data.size(); at += cabbuild::kFrameSize)
        blocks.push_back(compressor->CompressBlock(
            {data.data() + at, std::min<size_t>(cabbuild::kFrameSize, data.size() - at)}));
    return blocks;
}

struct Options {
    std::string only;
    unsigned threads = std::max(2u, std::thread::hardware_concurrency());
};

// --- sections ----------------------------------------------------------------

bool QuantumSection(const Bytes& data, double mb) {
    const Bytes gz = ZlibGzip(data, 9);
    const double gzSeconds = Best(1, false, [&] { ZlibGzip(data, 9); });
    std::printf(
        "  quantum:21   gzip -9 %zu bytes, %.1f MB/s; target: >= 8 MB/s at <= 0.850 x gzip -9\n",
        gz.size(), mb / gzSeconds);
    bool ok = true;
    for (int level = 1; level <= cabbuild::kQuantumLevels; ++level) {
        const std::string method = "quantum:21:" + std::to_string(level);
        std::vector<Bytes> blocks;
        const double s = Best(1, false, [&] { blocks = CompressFolder(Method(method), data); });
        ok &= Verify(method, blocks, data);
        const double ratio = double(Total(blocks)) / double(gz.size()), speed = mb / s;
        const bool small = ratio <= 0.850, fast = speed >= 8.0;
        std::printf("    level %d%s  %10zu bytes  %.3f x gzip -9  %6.2f MB/s  %s\n", level,
                    level == cabbuild::kQuantumDefaultLevel ? "*" : " ", Total(blocks), ratio,
                    speed,
                    small && fast ? "target met"
                    : small       ? "target not met (speed)"
                    : fast        ? "target not met (size)"
                                  : "target not met (size, speed)");
    }
    // The tree levels search one folder on two threads when a thread of a
    // parallel create is idle (the last folders of a cabinet, or one large
    // file): wall time, one run each way in turn.
    std::printf("    one folder, a second core lent (wall time, same blocks):\n");
    for (int level = 4; level <= cabbuild::kQuantumLevels; ++level) {
        const std::string method = "quantum:21:" + std::to_string(level);
        std::vector<Bytes> alone, shared;
        cabbuild::SpareCores spare(1);
        const double one = Best(1, true, [&] { alone = CompressBorrowing(method, data, nullptr); });
        const double two = Best(1, true, [&] { shared = CompressBorrowing(method, data, &spare); });
        const bool same = alone == shared;
        ok &= same;
        std::printf("    level %d   one thread %6.2f MB/s, two %6.2f MB/s (%.2f x)%s\n", level,
                    mb / one, mb / two, one / two, same ? "" : "  BLOCKS DIFFER");
    }
    return ok;
}

bool MszipSection(const Bytes& data, double mb, const Options& opt) {
    // The references and ours take turns, so that a busy moment of this
    // shared machine falls on both alike; each keeps its best run.
    const int runs = 5;
    double zSeconds = 1e30, lSeconds = 1e30, zWall = 1e30, lWall = 1e30, oneSeconds = 1e30,
           manySeconds = 1e30;
    std::vector<Bytes> blocks, parallel;
    auto keep = [](double* best, double t) { *best = std::min(*best, t); };
    for (int k = 0; k < runs; ++k) {
        keep(&zSeconds, Best(1, false, [&] { ZlibGzip(data, 6); }));
        keep(&lSeconds, Best(1, false, [&] { LibdeflateGzip(data, 6); }));
        keep(&oneSeconds, Best(1, false, [&] { blocks = CompressFolder(Method("mszip"), data); }));
        // The several-thread run is timed on the wall clock, so are the references.
        keep(&zWall, Best(1, true, [&] { ZlibGzip(data, 6); }));
        keep(&lWall, Best(1, true, [&] { LibdeflateGzip(data, 6); }));
        keep(&manySeconds,
             Best(1, true, [&] { parallel = CompressFolder(Method("mszip"), data, opt.threads); }));
    }
    const size_t zSize = ZlibGzip(data, 6).size(), lSize = LibdeflateGzip(data, 6).size();
    // What the folders took before our own compressor: zlib with the
    // previous frame as dictionary, level 6.
    const size_t before =
        Total(CompressFolder([] { return cabbuild::MakeMszipZlibCompressor(6); }, data));
    std::printf(
        "  mszip        gzip -6 (zlib) %zu bytes %.1f MB/s; libdeflate -6 %zu bytes %.1f MB/s; "
        "zlib+dictionary -6 folders %zu bytes\n",
        zSize, mb / zSeconds, lSize, mb / lSeconds, before);
    bool ok = Verify("mszip", blocks, data) && Verify("mszip", parallel, data);
    if (parallel != blocks) {
        std::fprintf(stderr, "mszip: %u threads wrote other bytes than one\n", opt.threads);
        ok = false;
    }
    const size_t ours = Total(blocks);
    std::printf(
        "    ours, 1 core    %10zu bytes  %.3f x gzip -6, %.3f x libdeflate -6, %.4f x "
        "zlib+dictionary folders  speed %.2f x gzip -6, %.2f x libdeflate -6 (%.1f MB/s)\n",
        ours, double(ours) / double(zSize), double(ours) / double(lSize),
        double(ours) / double(before), zSeconds / oneSeconds, lSeconds / oneSeconds,
        mb / oneSeconds);
    const double wallRatio = zWall / manySeconds;
    std::printf(
        "    ours, %u threads (same bytes)  speed %.2f x gzip -6, %.2f x libdeflate -6 in wall "
        "time "
        "(%.1f MB/s); target >= 2.0 x gzip -6 at <= the zlib+dictionary folders: %s\n",
        opt.threads, wallRatio, lWall / manySeconds, mb / manySeconds,
        wallRatio >= 2.0 && ours <= before ? "met" : "not met");
    // The candidates for one frame's compressor, level by level.
    std::printf("    frame compressor candidates (1 core; bytes, MB/s):\n");
    std::printf("      level  %26s | %26s | %26s\n", "ours (previous frame)", "zlib+dictionary",
                "libdeflate independent");
    for (int level = 1; level <= 9; ++level) {
        std::vector<Bytes> ob, zb, lb;
        const double os = Best(1, false, [&] {
            ob = CompressFolder([level] { return cabbuild::MakeMszipDeflateCompressor(level); },
                                data);
        });
        const double zs = Best(1, false, [&] {
            zb = CompressFolder([level] { return cabbuild::MakeMszipZlibCompressor(level); }, data);
        });
        const double ls = Best(1, false, [&] {
            lb = CompressFolder([level] { return cabbuild::MakeMszipLibdeflateCompressor(level); },
                                data);
        });
        ok &= Verify("mszip", ob, data) && Verify("mszip", zb, data) && Verify("mszip", lb, data);
        std::printf(
            "      %d      %12zu %6.1f MB/s      | %12zu %6.1f MB/s      | %12zu %6.1f MB/s\n",
            level, Total(ob), mb / os, Total(zb), mb / zs, Total(lb), mb / ls);
    }
    return ok;
}

bool LzxSection(const Bytes& data, double mb) {
    Bytes xz;
    const double xzSeconds = Best(1, false, [&] { xz = Xz(data, 6); });
    std::vector<Bytes> blocks;
    const double s = Best(1, false, [&] { blocks = CompressFolder(Method("lzx:21"), data); });
    const bool ok = Verify("lzx:21", blocks, data);
    std::printf(
        "  lzx:21       %zu bytes  %.3f x xz -6 size (target <= 1.05)  %.1f MB/s  %.2f x xz -6 "
        "speed (xz %zu bytes %.1f MB/s)\n",
        Total(blocks), double(Total(blocks)) / double(xz.size()), mb / s, xzSeconds / s, xz.size(),
        mb / xzSeconds);
    return ok;
}

// What splitting a large input into folders costs: every folder starts
// with an empty history and fresh models. This is what the default folder
// size of `cabtool create` was chosen by.
bool FolderSizeSection(const Bytes& data) {
    bool ok = true;
    for (const char* method : {"lzx:21", "quantum:21", "mszip"}) {
        std::printf("  folders of %-10s", method);
        size_t whole = 0;
        for (size_t mib : {0, 32, 16, 8, 4, 2}) {
            const size_t folder = mib == 0 ? data.size() : mib << 20;
            size_t total = 0;
            for (size_t at = 0; at < data.size(); at += folder) {
                const Bytes part(data.begin() + long(at),
                                 data.begin() + long(std::min(data.size(), at + folder)));
                const std::vector<Bytes> blocks = CompressFolder(Method(method), part);
                if (mib == 2) ok &= Verify(method, blocks, part);
                total += Total(blocks);
            }
            if (mib == 0) {
                whole = total;
                std::printf(" one: %zu;", total);
            } else {
                std::printf(" %zu MiB: +%.2f%%", mib, 100.0 * (double(total) / double(whole) - 1));
            }
        }
        std::printf("\n");
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            opt.only = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            opt.threads = unsigned(std::atoi(argv[++i]));
        else
            files.push_back(a);
    }
    if (files.empty())
        for (const char* part : {"code.bin", "text.txt", "random.bin", "corpus.bin"})
            files.push_back(std::string("/tmp/corpus/") + part);
    bool ok = true;
    for (const std::string& path : files) {
        const Bytes data = ReadFile(path);
        if (data.empty()) {
            std::fprintf(stderr, "cannot read %s (build it with make-corpus.sh)\n", path.c_str());
            return 2;
        }
        const double mb = double(data.size()) / 1e6;
        std::printf("%s: %zu bytes\n", path.c_str(), data.size());
        if (opt.only.empty() || opt.only == "quantum") ok &= QuantumSection(data, mb);
        if (opt.only.empty() || opt.only == "mszip") ok &= MszipSection(data, mb, opt);
        if (opt.only.empty() || opt.only == "lzx") ok &= LzxSection(data, mb);
        if (opt.only == "folders") ok &= FolderSizeSection(data);
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
