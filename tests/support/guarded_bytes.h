// Bytes placed at the very end of a readable page, with an unmapped page
// right behind them: a decoder that reads even one byte past its input dies
// at once, in every build, not only under the address sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t dataPages = (bytes.size() + page - 1) / page;
        mappedSize_ = (dataPages + 1) * page;
        void* map = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(map);
        if (::mprotect(base_ + dataPages * page, page, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        data_ = base_ + dataPages * page - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { ::munmap(base_, mappedSize_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mappedSize_ = 0;
};

}  // namespace testsupport
