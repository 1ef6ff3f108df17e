#include "tools/cabtool/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/crt.h"

namespace cabtool::read_ahead {
namespace {

// The bytes [start, start + length) of the file, of which the caller has
// read up to start + cursor. The handle's own offset stays at
// start + length, where the next refill reads.
struct Buffer {
    // Not cleared: only bytes a refill brought in are ever read, and
    // clearing cost a 128 KB memset and its page faults per cabinet opened.
    std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    int64_t start = 0;
    uint32_t length = 0;
    uint32_t cursor = 0;
};

// Each handle is used by one thread at a time (one engine context), so the
// lock guards only the table, not the buffers.
std::mutex g_lock;
std::unordered_map<int, std::unique_ptr<Buffer>> g_buffers;

Buffer* Find(int fd) {
    const std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_buffers.find(fd);
    return it == g_buffers.end() ? nullptr : it->second.get();
}

constexpr uint32_t kFailed = 0xFFFFFFFFu;

}  // namespace

void Track(int fd) {
    if (fd < 0) return;
    auto buffer = std::make_unique<Buffer>();
    const std::lock_guard<std::mutex> lock(g_lock);
    g_buffers[fd] = std::move(buffer);
}

void Forget(int fd) {
    const std::lock_guard<std::mutex> lock(g_lock);
    g_buffers.erase(fd);
}

bool Read(int fd, void* pv, uint32_t cb, uint32_t* result) {
    Buffer* b = Find(fd);
    if (b == nullptr) return false;
    auto* to = static_cast<uint8_t*>(pv);
    uint32_t copied = 0;
    while (copied < cb) {
        if (b->cursor < b->length) {
            const uint32_t n = std::min(b->length - b->cursor, cb - copied);
            std::memcpy(to + copied, b->bytes.get() + b->cursor, n);
            b->cursor += n;
            copied += n;
            continue;
        }
        // A read as large as the buffer goes straight to the caller.
        const uint32_t wanted = cb - copied;
        const bool direct = wanted >= kBufferBytes;
        const uint32_t got = platform::_read(fd, direct ? to + copied : b->bytes.get(),
                                             direct ? wanted : kBufferBytes);
        // A failure after some bytes returns those; the next read fails.
        if (got == kFailed) {
            *result = copied > 0 ? copied : kFailed;
            return true;
        }
        b->start += b->length;
        b->length = b->cursor = 0;
        if (got == 0) break;  // the end of the file
        if (direct) {
            b->start += got;
            copied += got;
        } else {
            b->length = got;
        }
    }
    *result = copied;
    return true;
}

bool Seek(int fd, int32_t dist, int origin, int32_t* result) {
    Buffer* b = Find(fd);
    if (b == nullptr) return false;
    int64_t target;
    if (origin == 0) {
        target = dist;
    } else if (origin == 1) {
        target = b->start + b->cursor + dist;
    } else {
        // From the end: only the handle knows where that is.
        const int32_t at = platform::_lseek(fd, dist, origin);
        if (at != -1) {
            b->start = at;
            b->length = b->cursor = 0;
        }
        *result = at;
        return true;
    }
    if (target >= b->start && target <= b->start + b->length) {
        b->cursor = static_cast<uint32_t>(target - b->start);
        *result = static_cast<int32_t>(target);
        return true;
    }
    if (target < 0 || target > INT32_MAX) {
        errno = EINVAL;
        *result = -1;
        return true;
    }
    const int32_t at = platform::_lseek(fd, static_cast<int32_t>(target), 0);
    if (at != -1) {
        b->start = at;
        b->length = b->cursor = 0;
    }
    *result = at;
    return true;
}

}  // namespace cabtool::read_ahead
