// Allocation callbacks that keep freed blocks for the next allocation of the
// same size. A decoder with a large window then reuses the memory of the
// previous input's decoder instead of mapping fresh pages each time, which
// is most of the cost of a short input. The decoders never read window bytes
// they have not written, so what a reused block still holds cannot change
// the outcome of an input.
//
// The bookkeeping lives in plain static arrays: they are never destroyed, so
// the blocks kept when the fuzzer exits stay reachable and the leak check
// at exit does not report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzing {

class ReusedBlocks {
  public:
    static void* Alloc(uint32_t cb) {
        Slot* const kept = Find(kKept, kMaxKept,
                                [cb](const Slot& s) { return s.block != nullptr && s.size == cb; });
        void* p = nullptr;
        if (kept != nullptr) {
            p = kept->block;
            kept->block = nullptr;
        } else {
            p = std::malloc(cb);
        }
        if (p == nullptr) return nullptr;
        Slot* const live = Find(kLive, kMaxLive, [](const Slot& s) { return s.block == nullptr; });
        if (live != nullptr) *live = {p, cb};  // a block without a record is simply freed
        return p;
    }

    static void Free(void* p) {
        if (p == nullptr) return;
        Slot* const live = Find(kLive, kMaxLive, [p](const Slot& s) { return s.block == p; });
        Slot* const room = Find(kKept, kMaxKept, [](const Slot& s) { return s.block == nullptr; });
        if (live != nullptr && room != nullptr) {
            *room = *live;
        } else {
            std::free(p);
        }
        if (live != nullptr) live->block = nullptr;
    }

  private:
    struct Slot {
        void* block;
        uint32_t size;
    };
    static constexpr size_t kMaxKept = 12;
    static constexpr size_t kMaxLive = 16;

    template <typename Match>
    static Slot* Find(Slot* slots, size_t count, Match match) {
        for (size_t i = 0; i < count; ++i)
            if (match(slots[i])) return &slots[i];
        return nullptr;
    }

    static inline Slot kKept[kMaxKept];
    static inline Slot kLive[kMaxLive];
};

}  // namespace fuzzing
