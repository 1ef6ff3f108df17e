// Allocation callbacks that keep freed blocks for the next allocation of the
// same size. A decoder with a large window then reuses the memory of the
// previous input's decoder instead of mapping fresh pages each time, which
// is most of the cost of a short input. The decoders never read window bytes
// they have not written, so what a reused block still holds cannot change
// the outcome of an input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace fuzzing {

class ReusedBlocks {
  public:
    static void* Alloc(uint32_t cb) {
        auto& kept = Kept();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->second == cb) {
                void* p = it->first;
                kept.erase(it);
                Sizes()[p] = cb;
                return p;
            }
        }
        void* p = std::malloc(cb);
        if (p != nullptr) Sizes()[p] = cb;
        return p;
    }

    static void Free(void* p) {
        if (p == nullptr) return;
        auto& sizes = Sizes();
        const auto it = sizes.find(p);
        auto& kept = Kept();
        if (it != sizes.end() && kept.size() < kMaxKept) {
            kept.emplace_back(p, it->second);
        } else {
            std::free(p);
        }
        if (it != sizes.end()) sizes.erase(it);
    }

  private:
    static constexpr size_t kMaxKept = 8;
    static std::vector<std::pair<void*, uint32_t>>& Kept() {
        static std::vector<std::pair<void*, uint32_t>> kept;
        return kept;
    }
    static std::map<void*, uint32_t>& Sizes() {
        static std::map<void*, uint32_t> sizes;
        return sizes;
    }
};

}  // namespace fuzzing
