// LZX against zlib and libdeflate on the shared corpus: decode throughput of
// each in its own format on the same original data (zlib and libdeflate
// decode the same zlib -9 stream), and LZX (window 2^21) size against gzip -9.
//
//   bench_lzx [FILE...]   (default: the corpus parts and the whole corpus
//                          under /tmp/corpus)
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cabbuild/folder_compressor.h"
#include "cabbuild/parallel_frames.h"
#include "decoders/lzx.h"

namespace {

// Alloc and Free are the allocator pair passed to lzx::DecoderCreate in DecodeLzx.
void* Alloc(uint32_t cb) {
    return std::malloc(cb);
}
void Free(void* p) {
    std::free(p);
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector, which main
// reports as a corpus it cannot read.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One compressed LZX folder. blocks[k] holds frame k's compressed bytes and sizes[k] its
// uncompressed length, which the decoder must be given. compressed is the sum of the block sizes
// and is compared with gzip -9.
struct LzxFolder {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> sizes;
    size_t compressed = 0;
};

// As the cabinet writers do: the frames in the compressor's groups.
LzxFolder CompressLzx(const std::vector<uint8_t>& data, int windowBits) {
    LzxFolder folder;
    folder.blocks = cabbuild::CompressFrames(
        [windowBits] { return cabbuild::MakeLzxCompressor(windowBits); }, data, 1);
    // Each frame is kFrameSize bytes except the last, which holds the rest. For example, with
    // frames of 32768 bytes, 70000 bytes give sizes 32768, 32768 and 4464.
    for (size_t k = 0; k < folder.blocks.size(); ++k) {
        folder.sizes.push_back(static_cast<uint32_t>(
            std::min<size_t>(cabbuild::kFrameSize, data.size() - k * cabbuild::kFrameSize)));
        folder.compressed += folder.blocks[k].size();
    }
    return folder;
}

// Decodes the whole folder; false if any block fails or differs.
bool DecodeLzx(const LzxFolder& folder, int windowBits, const std::vector<uint8_t>* check) {
    // The decoder is created for blocks of at most 32768 bytes, and out has that size, so every
    // entry in sizes must stay within it.
    uint32_t maxBlock = 32768, inputSize = 0;
    // The LZX decoder config takes the window as a size rather than bits, so 21 bits gives
    // 2097152.
    decoders::DecoderConfig config{1 << windowBits, 0};
    void* handle = nullptr;
    if (lzx::DecoderCreate(&maxBlock, &config, Alloc, Free, &inputSize, &handle, nullptr) != 0)
        return false;
    std::vector<uint8_t> out(32768);
    size_t at = 0;
    bool ok = true;
    // The loop stops at the first block that fails to decode or differs. at is the offset in check
    // where the next block's output begins.
    for (size_t i = 0; i < folder.blocks.size() && ok; ++i) {
        uint32_t size = folder.sizes[i];
        ok = lzx::DecoderDecompress(handle, folder.blocks[i].data(),
                                    static_cast<uint32_t>(folder.blocks[i].size()), out.data(),
                                    &size) == 0;
        // With check null, as in the timed runs, only decoding is done, so no comparison falls
        // into the timing.
        if (ok && check != nullptr)
            ok =
                std::equal(out.begin(), out.begin() + size, check->begin() + static_cast<long>(at));
        at += size;
    }
    lzx::DecoderDestroy(handle);
    // Only the per-block results decide the answer; the block sizes are not checked to add up to
    // the input length.
    return ok;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level, bool gzip) {
    z_stream z{};
    // Window bits 31 (15 + 16) make zlib write a gzip header and trailer, and 15 a zlib one.
    // Memory level 9 is zlib's largest.
    deflateInit2(&z, level, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output for this input, so a single Z_FINISH call
    // ends the stream. total_out then trims out to the real size.
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// out must already have the uncompressed length, and success means the whole stream ended inside
// it (Z_STREAM_END). inflateInit expects a zlib header, so it is given zlib9, not gzip9.
bool Inflate(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// The thread's CPU time, so that other work on a shared machine does not
// skew the comparison.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Keeps the least thread CPU time over runs calls of f; 1e9 s is only the starting value for min.
template <typename F>
double BestSeconds(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = ThreadSeconds();
        f();
        best = std::min(best, ThreadSeconds() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty())
        for (const char* part : {"code.bin", "text.txt", "random.bin", "corpus.bin"})
            files.push_back(std::string("/tmp/corpus/") + part);
    // One libdeflate decompressor serves every file and is freed once at the end. If it cannot be
    // allocated, the run ends with status 2.
    libdeflate_decompressor* libdeflate = libdeflate_alloc_decompressor();
    if (libdeflate == nullptr) return 2;
    int status = 0;
    for (const std::string& path : files) {
        std::vector<uint8_t> data = ReadFile(path);
        if (data.empty()) {
            std::fprintf(stderr, "cannot read %s (build it with make-corpus.sh)\n", path.c_str());
            return 2;
        }
        const double mb = static_cast<double>(data.size()) / 1e6;

        const double t0 = ThreadSeconds();
        // Compression is timed once, without repeats, and is only reported as CPU seconds.
        LzxFolder folder = CompressLzx(data, 21);
        const double compressSeconds = ThreadSeconds() - t0;
        // A failed LZX round trip skips this file but goes on with the rest, and the exit status
        // becomes 1. The zlib and libdeflate failures below end the run at once.
        if (!DecodeLzx(folder, 21, &data)) {
            std::fprintf(stderr, "%s: LZX round trip FAILED\n", path.c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> gzip9 = Deflate(data, 9, true);
        std::vector<uint8_t> zlib9 = Deflate(data, 9, false);
        std::vector<uint8_t> out(data.size());
        // Both references decode the same zlib -9 stream into out, and each result is checked
        // against the input before any timing.
        if (!Inflate(zlib9, &out) || out != data) {
            std::fprintf(stderr, "%s: zlib round trip failed\n", path.c_str());
            return 1;
        }
        size_t produced = 0;
        if (libdeflate_zlib_decompress(libdeflate, zlib9.data(), zlib9.size(), out.data(),
                                       out.size(), &produced) != LIBDEFLATE_SUCCESS ||
            produced != data.size() || out != data) {
            std::fprintf(stderr, "%s: libdeflate round trip failed\n", path.c_str());
            return 1;
        }
        const int runs = 5;
        double lzxSeconds = 1e9, zlibSeconds = 1e9, libdeflateSeconds = 1e9;
        // Interleaved, so that load from elsewhere hits all three alike;
        // on a shared machine a burst of it lasts seconds, so several
        // rounds give each side its undisturbed runs.
        for (int round = 0; round < 5; ++round) {
            // Each decoder keeps its best of 5 rounds of 5 runs, 25 runs in all, taken in turn
            // with the other two.
            lzxSeconds =
                std::min(lzxSeconds, BestSeconds(runs, [&] { DecodeLzx(folder, 21, nullptr); }));
            zlibSeconds = std::min(zlibSeconds, BestSeconds(runs, [&] { Inflate(zlib9, &out); }));
            libdeflateSeconds =
                std::min(libdeflateSeconds, BestSeconds(runs, [&] {
                             libdeflate_zlib_decompress(libdeflate, zlib9.data(), zlib9.size(),
                                                        out.data(), out.size(), nullptr);
                         }));
        }

        std::printf("%s: %zu bytes\n", path.c_str(), data.size());
        // The ratio is LZX bytes over gzip -9 bytes. For example, 900000 against 1000000 gives
        // 0.900, just at the target.
        std::printf("  size   LZX:21 %zu  gzip -9 %zu  ratio %.3f (target <= 0.900)\n",
                    folder.compressed, gzip9.size(),
                    static_cast<double>(folder.compressed) / static_cast<double>(gzip9.size()));
        // The speed ratios are time ratios. LZX/zlib 2.00 means LZX decoded in half of zlib's CPU
        // time.
        std::printf(
            "  decode LZX %.1f MB/s  zlib inflate %.1f MB/s  libdeflate %.1f MB/s\n"
            "         LZX/zlib %.2f (target >= 2.00)  LZX/libdeflate %.2f\n",
            mb / lzxSeconds, mb / zlibSeconds, mb / libdeflateSeconds, zlibSeconds / lzxSeconds,
            libdeflateSeconds / lzxSeconds);
        std::printf("  (LZX compression took %.1f s of CPU time)\n", compressSeconds);
    }
    libdeflate_free_decompressor(libdeflate);
    return status;
}
