// Linux side of handle_io.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/crt.h"
#include "platform/handle_io.h"

namespace platform {
namespace {

// Repeats `step(done)` (bytes moved, or -1 with errno) until `size` bytes
// have moved or a step moves nothing; the bytes moved, or -1.
template <typename Step>
int64_t Repeat(size_t size, Step step) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        // An interrupted call moved nothing and is simply tried again; any other failure ends the
        // transfer with -1, dropping the count of what had already moved.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // A step that moves nothing stops the loop: for reads this is end of file, so asking for
        // 100 bytes with 60 left in the file returns 60.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Turns Repeat's count into a write result: a short count only comes from a write that moved
// nothing, and that is reported as ENOSPC.
bool Written(int64_t moved, size_t size) {
    if (moved < 0) return false;
    if (static_cast<size_t>(moved) == size) return true;
    errno = ENOSPC;
    return false;
}

}  // namespace

int64_t ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    return Repeat(size, [&](size_t done) { return ::read(fd, bytes + done, size - done); });
}

int64_t ReadAllAt(int fd, uint64_t offset, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    return Repeat(size, [&](size_t done) {
        // Each step reads at offset plus what has already arrived, so a retry continues where the
        // last one stopped without moving the handle's position.
        return ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return Written(
        Repeat(size, [&](size_t done) { return ::write(fd, bytes + done, size - done); }), size);
}

bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return Written(Repeat(size,
                          [&](size_t done) {
                              return ::pwrite(fd, bytes + done, size - done,
                                              static_cast<off_t>(offset + done));
                          }),
                   size);
}

bool GetHandleInfo(int fd, HandleInfo* info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    info->kind = S_ISREG(st.st_mode)   ? HandleKind::File
                 : S_ISDIR(st.st_mode) ? HandleKind::Folder
                                       : HandleKind::Other;
    // Only a regular file gets a size; folders and other kinds report 0.
    info->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

bool GetStreamInfo(std::FILE* stream, HandleInfo* info) {
    const int fd = ::fileno(stream);
    return fd >= 0 && GetHandleInfo(fd, info);
}

int ReopenForReading(int fd) {
    // Opening the descriptor's own entry gives a new open file with its own
    // position; dup() would share the position.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = MoveAboveStandardDescriptors(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (own >= 0) return own;
    const int shared = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The duplicate shares fd's open file, so rewinding it also moves fd's own position back to
    // the start.
    if (shared >= 0) ::lseek(shared, 0, SEEK_SET);
    return shared;
}

}  // namespace platform
