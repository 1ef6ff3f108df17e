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

// The engine's blocks are freed without their size, so small and large ones
// must both go back through the same call; each must hold every byte asked
// for, including the tail past the last whole huge page.
TEST(LargeTable, EngineBlocksOfEverySizeHoldTheirBytes) {
    const size_t huge = size_t(2) << 20;
    for (size_t bytes : {size_t(1), size_t(4096), huge - 1, huge, huge + 258, 3 * huge + 4095}) {
        auto* block = static_cast<uint8_t*>(platform::AllocateBlock(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        if (bytes >= huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % huge, 0u) << bytes;
        }
        for (size_t i = 0; i < bytes; i += 4093) block[i] = uint8_t(i);
        block[bytes - 1] = 0xA5;
        for (size_t i = 0; i < bytes - 1; i += 4093) ASSERT_EQ(block[i], uint8_t(i)) << bytes;
        EXPECT_EQ(block[bytes - 1], 0xA5);
        platform::FreeBlock(block);
    }
    platform::FreeBlock(nullptr);
}

}  // namespace
