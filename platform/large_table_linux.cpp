#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/large_table.h"

namespace platform {

namespace {
// The size of a transparent huge page on x86-64 and most other systems; on
// one with another size the advice still holds, the alignment just helps less.
constexpr size_t kHugePage = size_t(2) << 20;

size_t Rounded(size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}
}  // namespace

void* AllocateLargeTable(size_t bytes) {
    const size_t size = Rounded(bytes);
    if (size < bytes) throw std::bad_alloc();
    // One huge page extra, so that the table can start on a huge-page
    // boundary; the unused head and tail go back at once.
    void* raw =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + size + kHugePage;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    // Advice only: where huge pages are off, the table works with small ones.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeLargeTable(void* table, size_t bytes) {
    if (table != nullptr) munmap(table, Rounded(bytes));
}

void* AllocateBlock(size_t bytes) {
    if (bytes < kHugePage) return std::malloc(bytes);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
    // Only the huge pages the block fills: a last one it only starts would
    // hold a whole huge page for a few bytes of tail.
    madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return block;
}

void FreeBlock(void* block) {
    std::free(block);
}

}  // namespace platform
