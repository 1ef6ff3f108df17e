// The streaming cabinet writer gives the very bytes the in-memory writer
// gives for the same files, however the data is handed to it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "cabbuild/block_pipeline.h"
#include "cabbuild/cabinet_stream_writer.h"
#include "cabbuild/cabinet_writer.h"
#include "cabbuild/parallel_frames.h"

namespace {

using cabtest::Pattern;

struct Folder {
    const char* method;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

std::vector<uint8_t> InMemory(const std::vector<Folder>& folders) {
    cabbuild::SetOptions options;
    options.setID = 77;
    cabbuild::CabinetWriter writer(options);
    std::string error;
    for (const auto& folder : folders) {
        EXPECT_TRUE(writer.StartFolder(folder.method, &error)) << error;
        for (const auto& [name, bytes] : folder.files)
            writer.AddFile(name, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0x5A21, 0x1234,
                           0x20);
    }
    std::vector<cabbuild::CabinetImage> images;
    EXPECT_TRUE(writer.Build(&images, &error)) << error;
    return images.empty() ? std::vector<uint8_t>() : images[0].bytes;
}

std::vector<uint8_t> Streamed(const std::vector<Folder>& folders, size_t piece,
                              unsigned threads = 1) {
    FILE* file = ::tmpfile();
    EXPECT_NE(file, nullptr);
    cabbuild::CabinetStreamWriter writer(::fileno(file), 77, threads);
    std::vector<cabbuild::PlannedFolder> plan;
    std::string all;
    for (const auto& folder : folders) {
        const std::string method = folder.method;
        plan.push_back({[method] {
                            std::string ignored;
                            return cabbuild::MakeCompressor(method, &ignored);
                        },
                        {}});
        for (const auto& [name, bytes] : folder.files) {
            plan.back().files.push_back({name, uint32_t(bytes.size()), 0x5A21, 0x1234, 0x20});
            all += bytes;
        }
    }
    std::string error;
    EXPECT_TRUE(writer.Begin(std::move(plan), &error)) << error;
    for (size_t at = 0; at < all.size(); at += piece) {
        const size_t n = std::min(piece, all.size() - at);
        EXPECT_TRUE(writer.Append({reinterpret_cast<const uint8_t*>(all.data() + at), n}, &error))
            << error;
    }
    // Nothing more than planned is taken.
    const uint8_t extra = 0;
    EXPECT_FALSE(writer.Append({&extra, 1}, &error));
    uint64_t size = 0;
    EXPECT_TRUE(writer.Finish(&size, &error)) << error;
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(::pread(::fileno(file), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size));
    ::fclose(file);
    return bytes;
}

TEST(CabinetStreamWriter, WritesTheSameBytesAsTheInMemoryWriter) {
    const std::vector<std::vector<Folder>> cases = {
        {{"none", {{"a.txt", "hello"}}}},
        {{"none", {{"empty", ""}, {"big", Pattern(100000, 1)}, {"tail", Pattern(5, 2)}}}},
        {{"mszip", {{"x", Pattern(70000, 3)}, {"y", Pattern(32768, 4)}}},
         {"none", {{"z", Pattern(40000, 5)}}},
         {"lzx:16", {{"w", Pattern(50000, 6)}}}},
        {{"quantum:15", {{"q", Pattern(33000, 7)}}}, {"mszip:9", {{"e1", ""}, {"e2", ""}}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto expected = InMemory(cases[i]);
        for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{777}}) {
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(piece));
            EXPECT_TRUE(Streamed(cases[i], piece) == expected);
        }
    }
}

// Folders compressed side by side, and MSZIP frames spread over threads,
// still give the bytes of one thread: folders of every method, an empty
// one between, one larger than a batch (its frames' history crosses from
// batch to batch), more folders than threads.
TEST(CabinetStreamWriter, WritesTheSameBytesForAnyNumberOfThreads) {
    const std::vector<std::vector<Folder>> cases = {
        {{"lzx:16", {{"a", Pattern(90000, 11)}}},
         {"quantum:16:2", {{"b", Pattern(70000, 12)}}},
         {"mszip", {{"c", Pattern(5000, 13)}}},
         {"none", {{"e", ""}}},
         {"lzx:15", {{"d", Pattern(40000, 14)}, {"d2", Pattern(3, 15)}}}},
        {{"mszip", {{"big", Pattern(3u << 20, 16)}, {"after", Pattern(100000, 17)}}},
         {"mszip:1", {{"small", Pattern(40000, 18)}}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto expected = InMemory(cases[i]);
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(threads));
            EXPECT_TRUE(Streamed(cases[i], 65536, threads) == expected);
        }
    }
}

// Small batches: a folder's frames cross several batches, so the state a
// folder carries (the compressor, or the frame before for MSZIP) must pass
// from one batch to the next.
TEST(BlockPipeline, FoldersCrossingBatchesGiveTheSequentialBlocks) {
    // 11 frames: a whole LZX group of 8 and a short one of 3, both crossing
    // batches of 3 frames.
    const std::string data = Pattern(10 * cabbuild::kFrameSize + 1000, 21);
    const auto frame = [&](size_t k) {
        const size_t at = k * cabbuild::kFrameSize;
        const size_t n = std::min<size_t>(cabbuild::kFrameSize, data.size() - at);
        return std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + n));
    };
    const size_t frames = (data.size() + cabbuild::kFrameSize - 1) / cabbuild::kFrameSize;
    for (const char* method : {"mszip", "lzx:16", "quantum:15:1"}) {
        const cabbuild::MakeFolderCompressor make = [method] {
            std::string ignored;
            return cabbuild::MakeCompressor(method, &ignored);
        };
        // Two folders of the same data, one after the other.
        std::vector<std::pair<size_t, std::vector<uint8_t>>> expected;
        // On one thread, in the compressor's groups (LZX).
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()),
                                             data.size());
        for (size_t folder = 0; folder < 2; ++folder)
            for (std::vector<uint8_t>& block : cabbuild::CompressFrames(make, bytes, 1))
                expected.push_back({folder, std::move(block)});
        // Submit leaves a batch compressing while the next is queued (and a
        // folder may end there before the earlier batch is passed on);
        // Drain finishes each batch at once; a caller may also submit
        // every few frames, ready or not (inside an MSZIP run, too).
        for (const int mode : {0, 1, 2}) {
            const bool submit = mode != 1;
            cabbuild::BlockPipeline pipeline(3, 3 * cabbuild::kFrameSize);
            std::vector<std::pair<size_t, std::vector<uint8_t>>> got;
            std::string error;
            const auto sink = [&](size_t folder, size_t, std::vector<uint8_t>& payload,
                                  std::string*) {
                got.push_back({folder, payload});
                return true;
            };
            for (size_t folder = 0; folder < 2; ++folder) {
                pipeline.StartFolder(folder, make(), make);
                for (size_t k = 0; k < frames; ++k) {
                    pipeline.AddFrame(frame(k), k + 1 == frames);
                    if (mode == 2 ? k % 3 == 2 : pipeline.Ready()) {
                        ASSERT_TRUE(submit ? pipeline.Submit(sink, &error)
                                           : pipeline.Drain(sink, &error))
                            << error;
                    }
                }
            }
            ASSERT_TRUE(pipeline.Drain(sink, &error)) << error;
            EXPECT_TRUE(got == expected) << method << " mode " << mode;
        }
    }
}

// Stores frames as they are, and throws at the frame it was told to.
class FailingCompressor final : public cabbuild::FolderCompressor {
  public:
    explicit FailingCompressor(size_t failAt) : m_failAt(failAt) {}
    uint16_t TypeWord() const override { return 0; }
    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        if (m_frames++ == m_failAt) throw std::runtime_error("the compressor failed");
        return {frame.begin(), frame.end()};
    }

  private:
    size_t m_failAt;
    size_t m_frames = 0;
};

// A folder that fails while the batch after it is already being compressed
// ends the run with its error, and the pipeline then goes away cleanly with
// that batch's work still running or queued.
TEST(BlockPipeline, AFailingFolderEndsTheRunWithItsError) {
    const std::vector<uint8_t> frame(cabbuild::kFrameSize, 'x');
    const cabbuild::MakeFolderCompressor none = [] { return nullptr; };
    const auto sink = [](size_t, size_t, std::vector<uint8_t>&, std::string*) { return true; };
    std::string error;
    cabbuild::BlockPipeline pipeline(1, 64 * cabbuild::kFrameSize);
    pipeline.StartFolder(0, std::make_unique<FailingCompressor>(1), none);
    for (int k = 0; k < 3; ++k) pipeline.AddFrame(frame, k == 2);
    ASSERT_TRUE(pipeline.Ready());
    EXPECT_TRUE(pipeline.Submit(sink, &error)) << "handed over: its failure shows later";
    pipeline.StartFolder(1, std::make_unique<FailingCompressor>(SIZE_MAX), none);
    for (int k = 0; k < 16; ++k) pipeline.AddFrame(frame, k == 15);
    ASSERT_TRUE(pipeline.Ready());
    EXPECT_FALSE(pipeline.Submit(sink, &error));
    EXPECT_EQ(error, "the compressor failed");
}

// Stores frames as they are and keeps a count of the compressors alive.
class CountedCompressor final : public cabbuild::FolderCompressor {
  public:
    explicit CountedCompressor(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
    ~CountedCompressor() override { --m_alive; }
    uint16_t TypeWord() const override { return 0; }
    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        return {frame.begin(), frame.end()};
    }

  private:
    std::atomic<int>& m_alive;
};

// A folder's compressor (tens of MB of tables for LZX or Quantum) is freed
// once its last frame is compressed, not when its blocks are passed on:
// meanwhile the compressors of the next batch are already made.
TEST(BlockPipeline, AFinishedFolderLetsGoOfItsCompressor) {
    const std::vector<uint8_t> frame(cabbuild::kFrameSize, 'x');
    std::atomic<int> alive{0};
    const cabbuild::MakeFolderCompressor none = [] { return nullptr; };
    std::vector<int> aliveAtBlock;
    const auto sink = [&](size_t, size_t, std::vector<uint8_t>&, std::string*) {
        aliveAtBlock.push_back(alive);
        return true;
    };
    std::string error;
    cabbuild::BlockPipeline pipeline(2, 64 * cabbuild::kFrameSize);
    for (size_t folder = 0; folder < 2; ++folder) {
        pipeline.StartFolder(folder, std::make_unique<CountedCompressor>(alive), none);
        for (int k = 0; k < 3; ++k) pipeline.AddFrame(frame, k == 2);
    }
    ASSERT_TRUE(pipeline.Ready());
    ASSERT_TRUE(pipeline.Submit(sink, &error)) << error;
    pipeline.StartFolder(2, std::make_unique<CountedCompressor>(alive), none);
    pipeline.AddFrame(frame, true);
    ASSERT_TRUE(pipeline.Drain(sink, &error)) << error;
    // The first batch's blocks reach the sink once both its folders are
    // compressed; only the third folder's compressor may be alive then.
    ASSERT_EQ(aliveAtBlock.size(), 7u);
    for (size_t k = 0; k < 6; ++k) EXPECT_LE(aliveAtBlock[k], 1) << k;
    EXPECT_EQ(alive, 0);
}

// The runs of an MSZIP folder start on the compressors of runs already
// finished: one made per run cost as much in fresh zeroed memory as the
// run's compression (and the blocks stay those of one compressor).
TEST(BlockPipeline, RunsOfAFolderStartOnFinishedRunsCompressors) {
    std::atomic<int> made{0};
    const cabbuild::MakeFolderCompressor make = [&made] {
        ++made;
        std::string ignored;
        return cabbuild::MakeCompressor("mszip:1", &ignored);
    };
    const std::string data = Pattern(8 * 16 * cabbuild::kFrameSize, 5);
    std::vector<std::vector<uint8_t>> expected;
    auto sequential = make();
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < data.size(); at += cabbuild::kFrameSize) {
        frames.emplace_back(data.begin() + long(at),
                            data.begin() + long(at + cabbuild::kFrameSize));
        expected.push_back(sequential->CompressBlock(frames.back()));
    }
    made = 0;
    std::vector<std::vector<uint8_t>> got;
    const auto sink = [&](size_t, size_t, std::vector<uint8_t>& payload, std::string*) {
        got.push_back(payload);
        return true;
    };
    std::string error;
    cabbuild::BlockPipeline pipeline(2, data.size());
    pipeline.StartFolder(0, make(), make);
    for (size_t k = 0; k < frames.size(); ++k) pipeline.AddFrame(frames[k], k + 1 == frames.size());
    ASSERT_TRUE(pipeline.Drain(sink, &error)) << error;
    EXPECT_TRUE(got == expected);
    // The folder's own compressor, and one per thread for its eight runs.
    EXPECT_LE(made, 3);
}

// Notes, at every block, whether it could borrow a core.
class BorrowingCompressor final : public cabbuild::FolderCompressor {
  public:
    explicit BorrowingCompressor(std::vector<bool>& borrowed) : m_borrowed(borrowed) {}
    uint16_t TypeWord() const override { return 0; }
    void ShareCores(cabbuild::SpareCores* spare) override { m_spare = spare; }
    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        const bool got = m_spare && m_spare->TryBorrow();
        if (got) m_spare->Release();
        m_borrowed.push_back(got);
        return {frame.begin(), frame.end()};
    }

  private:
    std::vector<bool>& m_borrowed;
    cabbuild::SpareCores* m_spare = nullptr;
};

// A folder compressed alone may borrow the threads that have nothing to
// do; with one thread there is none to borrow.
TEST(BlockPipeline, AFolderCompressedAloneMayBorrowTheIdleThreads) {
    const std::vector<uint8_t> frame(cabbuild::kFrameSize, 'x');
    const cabbuild::MakeFolderCompressor none = [] { return nullptr; };
    const auto sink = [](size_t, size_t, std::vector<uint8_t>&, std::string*) { return true; };
    for (unsigned threads : {1u, 3u}) {
        std::vector<bool> borrowed;
        std::string error;
        cabbuild::BlockPipeline pipeline(threads, 64 * cabbuild::kFrameSize);
        pipeline.StartFolder(0, std::make_unique<BorrowingCompressor>(borrowed), none);
        for (int k = 0; k < 3; ++k) pipeline.AddFrame(frame, k == 2);
        ASSERT_TRUE(pipeline.Drain(sink, &error)) << error;
        EXPECT_EQ(borrowed, std::vector<bool>(3, threads > 1)) << threads;
    }
}

TEST(CabinetStreamWriter, RefusesToFinishBeforeEveryPlannedByteArrived) {
    FILE* file = ::tmpfile();
    ASSERT_NE(file, nullptr);
    cabbuild::CabinetStreamWriter writer(::fileno(file), 1);
    std::string error;
    ASSERT_TRUE(writer.Begin({{cabbuild::MakeStoredCompressor, {{"a", 10}}}}, &error));
    const uint8_t five[5] = {};
    ASSERT_TRUE(writer.Append(five, &error));
    uint64_t size = 0;
    EXPECT_FALSE(writer.Finish(&size, &error));
    EXPECT_FALSE(error.empty());
    ::fclose(file);
}

}  // namespace

namespace {

// A set laid out while the data streams in: the same cabinets, byte for
// byte, as the in-memory writer makes, across split blocks, folders
// continued over cabinets, reserves and every option of the layout.
TEST(StreamedSet, WritesTheSameCabinetsAsTheInMemoryWriter) {
    const std::vector<Folder> folders = {
        {"none", {{"a", Pattern(50000, 11)}, {"b", ""}, {"c", Pattern(70000, 12)}}},
        {"mszip", {{"d", Pattern(90000, 13)}}},
        {"lzx:16", {{"e", Pattern(40000, 14)}, {"f", Pattern(3, 15)}}},
    };
    struct Variant {
        uint32_t maxSize;
        bool reserve, checksums, splitBlocks;
    };
    const Variant variants[] = {
        {0, false, true, true},       {34000, false, true, true},  {50000, true, true, true},
        {40000, false, false, false}, {100000, false, true, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.maxSize);
        cabbuild::SetOptions options;
        options.setID = 99;
        options.maxCabinetSize = v.maxSize;
        options.checksums = v.checksums;
        options.splitBlocks = v.splitBlocks;
        if (v.reserve) {
            options.reservePresent = true;
            options.headerReserve = {1, 2, 3};
            options.folderReserveSize = 2;
            options.dataReserveSize = 5;
        }
        options.cabinetName = cabbuild::SetNamer("s");

        cabbuild::CabinetWriter memory(options);
        std::string error;
        std::vector<cabbuild::PlannedFolder> plan;
        std::string all;
        for (const auto& folder : folders) {
            ASSERT_TRUE(memory.StartFolder(folder.method, &error)) << error;
            const std::string method = folder.method;
            plan.push_back({[method] {
                                std::string ignored;
                                return cabbuild::MakeCompressor(method, &ignored);
                            },
                            {}});
            for (const auto& [name, bytes] : folder.files) {
                memory.AddFile(name, std::vector<uint8_t>(bytes.begin(), bytes.end()), 1, 2, 0x20);
                plan.back().files.push_back({name, uint32_t(bytes.size()), 1, 2, 0x20});
                all += bytes;
            }
        }
        std::vector<cabbuild::CabinetImage> expected;
        ASSERT_TRUE(memory.Build(&expected, &error)) << error;

        size_t read = 0;
        const cabbuild::ByteSource source = [&](uint8_t* dst, size_t n, std::string*) {
            EXPECT_LE(read + n, all.size());
            std::memcpy(dst, all.data() + read, n);
            read += n;
            return true;
        };
        FILE* spill = ::tmpfile();
        ASSERT_NE(spill, nullptr);
        std::vector<FILE*> written;
        std::vector<std::string> names;
        cabbuild::SetCabinetOutput output;
        output.open = [&](unsigned index, const std::string& name, std::string*) {
            EXPECT_EQ(index, written.size());
            written.push_back(::tmpfile());
            names.push_back(name);
            return ::fileno(written.back());
        };
        output.commit = [&](unsigned, uint64_t, std::string*) { return true; };
        ASSERT_TRUE(
            cabbuild::WriteStreamedSet(options, plan, source, ::fileno(spill), output, &error))
            << error;
        EXPECT_EQ(read, all.size());
        ASSERT_EQ(written.size(), expected.size());
        for (size_t k = 0; k < written.size(); ++k) {
            std::vector<uint8_t> bytes(expected[k].bytes.size() + 1);
            const ssize_t n = ::pread(::fileno(written[k]), bytes.data(), bytes.size(), 0);
            EXPECT_EQ(n, static_cast<ssize_t>(expected[k].bytes.size())) << k;
            bytes.resize(n > 0 ? size_t(n) : 0);
            EXPECT_TRUE(bytes == expected[k].bytes) << k;
            EXPECT_EQ(names[k], expected[k].name);
            ::fclose(written[k]);
        }
        ::fclose(spill);
    }
}

}  // namespace
