/*
 * Splits a folder's data into frames of kFrameSize bytes and compresses each frame into one block.
 * If the compressor works in runs and there are several threads and more than one run, the calling
 * thread and helper threads each take runs from a shared atomic counter, each with its own
 * compressor. Every run starts from the frame before it, so the blocks do not depend on the thread
 * count. Otherwise the first compressor takes the frames in its groups, in order.
 */
#include "cabbuild/parallel_frames.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace cabbuild {

namespace {

std::span<const uint8_t> Frame(std::span<const uint8_t> data, size_t index) {
    const size_t at = index * kFrameSize;
    return data.subspan(at, std::min<size_t>(kFrameSize, data.size() - at));
}

}  // namespace

std::vector<std::span<const uint8_t>> FramesOf(std::span<const uint8_t> data, size_t first,
                                               size_t count) {
    std::vector<std::span<const uint8_t>> frames;
    for (size_t k = first; k < first + count && k * kFrameSize < data.size(); ++k)
        frames.push_back(Frame(data, k));
    return frames;
}

std::vector<std::vector<uint8_t>> CompressFrames(const MakeFolderCompressor& make,
                                                 std::span<const uint8_t> data, unsigned threads) {
    const size_t frames = (data.size() + kFrameSize - 1) / kFrameSize;
    std::vector<std::vector<uint8_t>> blocks(frames);
    auto first = make();
    const size_t run = first->FramesPerRun();
    if (run == 0 || threads <= 1 || frames <= run) {
        // In the compressor's groups, as the cabinet writers pass frames.
        const size_t group = std::max<size_t>(1, first->FramesPerGroup());
        for (size_t i = 0; i < frames; i += group) {
            std::vector<std::vector<uint8_t>> grouped =
                first->CompressGroup(FramesOf(data, i, group));
            for (size_t k = 0; k < grouped.size(); ++k) blocks[i + k] = std::move(grouped[k]);
        }
        return blocks;
    }
    // Runs are handed out one at a time from a shared counter.
    std::atomic<size_t> next{0};
    auto work = [&](FolderCompressor& compressor) {
        for (;;) {
            // Each fetch_add claims a whole run of frame indexes. The threads write disjoint
            // entries of blocks, so the vector needs no lock.
            const size_t from = next.fetch_add(run);
            if (from >= frames) return;
            blocks[from] = compressor.StartRun(
                from == 0 ? std::span<const uint8_t>() : Frame(data, from - 1), Frame(data, from));
            for (size_t i = from + 1; i < std::min(frames, from + run); ++i)
                blocks[i] = compressor.CompressBlock(Frame(data, i));
        }
    };
    // The caller works as well, so the number of helpers is one less than min(threads, runs). For
    // example, 40 frames with runs of 16 make 3 runs, so 4 threads get 2 helpers.
    const size_t helpers = std::min<size_t>(threads, (frames + run - 1) / run) - 1;
    std::vector<std::unique_ptr<FolderCompressor>> compressors;
    for (size_t t = 0; t < helpers; ++t) compressors.push_back(make());
    std::vector<std::thread> pool;
    for (auto& c : compressors) pool.emplace_back([&work, &c] { work(*c); });
    work(*first);
    for (auto& t : pool) t.join();
    return blocks;
}

}  // namespace cabbuild
