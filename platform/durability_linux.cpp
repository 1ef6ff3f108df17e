// Linux side of durability.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durability.h"
#include "platform/fault.h"
#include "platform/power_loss_linux.h"

namespace platform {
namespace {

// A successful flush is also what the power-loss simulator takes as durable.
bool g_skipFlushes = false;

bool Sync(int fd) {
    if (g_skipFlushes) {
        // The simulator still sees the flush: its model is not the disk's.
        detail::NoteFlushed(fd);
        return true;
    }
    for (;;) {
        if (::fsync(fd) == 0) {
            detail::NoteFlushed(fd);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

}  // namespace

void SkipFlushesForTests(bool skip) {
    g_skipFlushes = skip;
}

bool FlushFile(int fd) {
    if (!CountFsOp()) return false;
    return Sync(fd);
}

bool FlushFolderFd(int folderFd) {
    if (!CountFsOp()) return false;
    return Sync(folderFd);
}

void StartWriteBack(int fd) {
    if (g_skipFlushes) return;
    // Queues the dirty pages for writing without waiting for them; file
    // systems that don't support it refuse (EINVAL, ESPIPE), which leaves
    // the whole write to the flush.
    while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno == EINTR) {
    }
}

bool FlushFolder(const std::string& path) {
    if (!CountFsOp()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = Sync(fd);
    ::close(fd);
    return ok;
}

}  // namespace platform
