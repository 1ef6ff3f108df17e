// Memory for the large tables that match finders read at random (tens of MB
// of hash buckets, tree links and history): taken from the system directly,
// where it can be backed by large pages (transparent huge pages here, large
// pages on Windows). With small pages nearly every table access that misses
// the cache also misses the address-translation cache, and a fresh table
// costs a page fault per 4 KB; both measured a tenth or more of the Quantum
// compressor's time.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace platform {

// Tables smaller than this come from the ordinary heap.
inline constexpr size_t kLargeTableBytes = size_t(1) << 20;

// `bytes` of zero-filled memory, aligned to at least 4096; throws
// std::bad_alloc when the system refuses.
void* AllocateLargeTable(size_t bytes);
void FreeLargeTable(void* table, size_t bytes);

// A std::vector allocator that takes large blocks through the calls above.
template <typename T>
struct LargeTableAllocator {
    using value_type = T;
    LargeTableAllocator() = default;
    template <typename U>
    LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) < kLargeTableBytes) return std::allocator<T>().allocate(n);
        return static_cast<T*>(AllocateLargeTable(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kLargeTableBytes)
            std::allocator<T>().deallocate(p, n);
        else
            FreeLargeTable(p, n * sizeof(T));
    }
    template <typename U>
    bool operator==(const LargeTableAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeTable = std::vector<T, LargeTableAllocator<T>>;

// Memory for the cabinet engine's allocation callbacks, which free without a
// size. A block of a huge page or more (a decoder's window) starts on a
// huge-page boundary with the huge pages it fills advised as such: each
// folder's fresh 2 MB window then costs one page fault instead of 512.
// Those faults were most of the CPU time that a second decoding thread
// added. Smaller blocks come from the heap. Returns nullptr when refused;
// FreeBlock takes any block of AllocateBlock (and nullptr).
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block);

}  // namespace platform
