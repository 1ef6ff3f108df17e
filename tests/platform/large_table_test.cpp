// Large tables come straight from the system: they must start zeroed (the
// match finders rely on 0 meaning "no entry") and keep their contents when
// a vector of them grows across the size where the heap hands over.
#include "platform/large_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LargeTable, StartsZeroedAndKeepsContentsAcrossGrowth) {
    platform::LargeTable<uint32_t> table(1000, 0);  // from the heap
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = i + 1;
    // Past the threshold, then well past it (a fresh system block each time).
    for (size_t size : {platform::kLargeTableBytes / 4 + 1, size_t(5) << 20}) {
        table.resize(size, 0);
        for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(table[i], i + 1);
        for (size_t i = 1000; i < size; i += 4093) ASSERT_EQ(table[i], 0u) << i;
        EXPECT_EQ(table.back(), 0u);
    }
}

}  // namespace
