/*
 * Implements the byte sources and sinks over memory and over open handles, and ReadFully, which
 * keeps calling a source's Read until the count is met, the source ends or a read fails.
 */
#include "cabsign/byte_stream.h"

#include <cstring>

#include "platform/handle_io.h"

namespace cabsign {

std::ptrdiff_t ReadFully(ByteSource& source, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A Read may return fewer bytes than asked, so the loop resumes at out + done; a 0 ends it
    // early with the short count, while -1 drops any count gathered so far.
    while (done < count) {
        const std::ptrdiff_t n = source.Read(out + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t MemorySource::Read(void* buffer, size_t count) {
    // Clamped to what is left, so position_ never passes size_ and a read at the end returns 0.
    const size_t n = count < size_ - position_ ? count : size_ - position_;
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

bool MemorySink::Write(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
}

bool MemorySink::WriteAt(uint64_t offset, const void* data, size_t count) {
    // Only bytes already written can be overwritten, never appended: with 10 bytes held, offset 8
    // and count 4 fail since 4 > 10 - 8; the subtraction form cannot overflow as offset + count
    // could.
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(bytes.data() + offset, data, count);
    return true;
}

std::ptrdiff_t FdSource::Read(void* buffer, size_t count) {
    return static_cast<std::ptrdiff_t>(platform::ReadAll(fd_, buffer, count));
}

int64_t FdSource::Size() {
    platform::HandleInfo info;
    // A handle that is not a regular file, such as a pipe, has no size to report, so -1.
    if (!platform::GetHandleInfo(fd_, &info) || info.kind != platform::HandleKind::File) return -1;
    return static_cast<int64_t>(info.size);
}

bool FdSink::Write(const void* data, size_t count) {
    return platform::WriteAll(fd_, data, count);
}

bool FdSink::WriteAt(uint64_t offset, const void* data, size_t count) {
    return platform::WriteAllAt(fd_, offset, data, count);
}

}  // namespace cabsign
