// Where signing and verification read and write bytes. Sources are read
// once, front to back, so a cabinet of any size is never held in memory and
// the bytes checked are exactly the bytes handed on to a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabsign {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `count` bytes into buffer; the number read, 0 at the end, -1 on a
    // read error.
    virtual std::ptrdiff_t Read(void* buffer, size_t count) = 0;
    // Total size in bytes, or -1 when it cannot be learned.
    virtual int64_t Size() = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // All of the bytes, or false.
    virtual bool Write(const void* data, size_t count) = 0;
    // Overwrites bytes already written (the signature goes in last).
    virtual bool WriteAt(uint64_t offset, const void* data, size_t count) = 0;
};

// Reads `count` bytes unless the source ends first; the number read, or -1.
std::ptrdiff_t ReadFully(ByteSource& source, void* buffer, size_t count);

class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& bytes)
        : MemorySource(bytes.data(), bytes.size()) {}
    std::ptrdiff_t Read(void* buffer, size_t count) override;
    int64_t Size() override { return static_cast<int64_t>(size_); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class MemorySink : public ByteSink {
  public:
    bool Write(const void* data, size_t count) override;
    bool WriteAt(uint64_t offset, const void* data, size_t count) override;
    std::vector<uint8_t> bytes;
};

// An open file handle (platform/handle_io.h), read or written from its
// current position; the handle stays the caller's.
class FdSource : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::ptrdiff_t Read(void* buffer, size_t count) override;
    int64_t Size() override;

  private:
    int fd_;
};

class FdSink : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool Write(const void* data, size_t count) override;
    bool WriteAt(uint64_t offset, const void* data, size_t count) override;

  private:
    int fd_;
};

}  // namespace cabsign
