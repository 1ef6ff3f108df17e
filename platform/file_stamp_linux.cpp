// Linux side of file_stamp.h.
#include <sys/stat.h>

#include "platform/file_stamp.h"

namespace platform {
namespace {

// Read once: umask can only be read by setting it, which is not safe while
// other threads create files.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

}  // namespace

bool SetFileTimeOfHandle(int fd, std::time_t modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    return ::futimens(fd, times) == 0;
}

bool SetNewFileAccessOfHandle(int fd, bool readOnly, bool runnable) {
    mode_t mode = 0666 & ~ProcessUmask();
    if (readOnly) mode &= static_cast<mode_t>(~0222);
    if (runnable) mode |= (mode & 0444) >> 2;
    return ::fchmod(fd, mode) == 0;
}

bool SetReadersOfHandle(int fd, NewFileReaders readers) {
    return ::fchmod(fd, readers == NewFileReaders::Everyone ? 0644 : 0600) == 0;
}

}  // namespace platform
