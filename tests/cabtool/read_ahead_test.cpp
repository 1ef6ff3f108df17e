// The buffered reads of a cabinet give exactly what the handle gives: the
// same bytes, positions and failures for any mix of reads and seeks.
#include "tools/cabtool/read_ahead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../cabclient/temp_dir.h"
#include "platform/crt.h"
#include "tools/cabtool/tool_callbacks.h"

namespace {

using cabtool::read_ahead::kBufferBytes;

TEST(ReadAhead, AnyMixOfReadsAndSeeksMatchesTheUnbufferedHandle) {
    cabtest::TempDir tmp;
    const std::string path = tmp / "data";
    // Over three buffers, so that refills, reads across a refill and reads
    // larger than the buffer all happen.
    std::vector<uint8_t> bytes(3 * kBufferBytes + 12345);
    std::mt19937 rng(7);
    const auto next = [&rng] { return static_cast<uint32_t>(rng()); };
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    const int buffered = cabtool::ToolOpen(path.c_str(), platform::kO_RDONLY, 0);
    const int plain = platform::_open(path.c_str(), platform::kO_RDONLY, 0);
    ASSERT_GE(buffered, 0);
    ASSERT_GE(plain, 0);
    const auto size = static_cast<int32_t>(bytes.size());
    for (int step = 0; step < 4000; ++step) {
        const uint32_t kind = next() % 8;
        if (kind < 5) {
            // Mostly small reads, as the engine makes; now and then one
            // larger than the buffer.
            const uint32_t cb = kind == 0 ? kBufferBytes + next() % 5000 : next() % 40000;
            std::vector<uint8_t> a(cb), b(cb);
            const uint32_t gotA = cabtool::ToolRead(buffered, a.data(), cb);
            const uint32_t gotB = platform::_read(plain, b.data(), cb);
            ASSERT_EQ(gotA, gotB) << "step " << step;
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + gotA, b.begin())) << "step " << step;
        } else {
            // Seeks from the start, from here (back and ahead, inside and
            // outside the buffer, before the start) and from the end.
            const int origin = int(kind - 5);
            const int32_t dist = origin == 0   ? int32_t(next() % uint32_t(size + 10))
                                 : origin == 1 ? int32_t(next() % 200000) - 100000
                                               : -int32_t(next() % uint32_t(size + 10));
            ASSERT_EQ(cabtool::ToolSeek(buffered, dist, origin),
                      platform::_lseek(plain, dist, origin))
                << "step " << step << " origin " << origin << " dist " << dist;
        }
    }
    EXPECT_EQ(cabtool::ToolClose(buffered), 0);
    EXPECT_EQ(platform::_close(plain), 0);
}

// A handle opened for writing is never buffered: what it writes, it reads.
TEST(ReadAhead, AHandleThatIsWrittenReadsItsOwnWrites) {
    cabtest::TempDir tmp;
    const std::string path = tmp / "rw";
    const int fd = cabtool::ToolOpen(path.c_str(), platform::kO_RDWR | platform::kO_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(cabtool::ToolWrite(fd, "abcdef", 6), 6u);
    ASSERT_EQ(cabtool::ToolSeek(fd, 0, 0), 0);
    char got[3] = {};
    ASSERT_EQ(cabtool::ToolRead(fd, got, 3), 3u);
    ASSERT_EQ(cabtool::ToolWrite(fd, "XYZ", 3), 3u);
    ASSERT_EQ(cabtool::ToolSeek(fd, 3, 0), 3);
    ASSERT_EQ(cabtool::ToolRead(fd, got, 3), 3u);
    EXPECT_EQ(std::string(got, 3), "XYZ");
    EXPECT_EQ(cabtool::ToolClose(fd), 0);
}

}  // namespace
