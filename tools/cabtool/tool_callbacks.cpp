#include "tools/cabtool/tool_callbacks.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/crt.h"
#include "platform/durability.h"
#include "platform/folder.h"
#include "platform/handle_io.h"
#include "platform/large_table.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/standard_streams.h"
#include "tools/cabtool/read_ahead.h"

namespace cabtool {
namespace {

std::atomic<uint64_t> g_totalWritten{0};
thread_local uint64_t t_bytesWritten = 0;
thread_local int t_lastOpenError = 0;
thread_local int t_lastWriteError = 0;
thread_local const std::atomic<bool>* t_stop = nullptr;
// The file whose write-back this thread starts as it grows, and the bytes
// written to it since the last start. 8 MB keeps the calls rare and the
// disk busy while the rest of the file is decoded.
constexpr uint64_t kWriteBackStride = uint64_t(8) << 20;
thread_local int t_writeBackFd = -1;
thread_local uint64_t t_sinceWriteBack = 0;
// Set before the engine runs on other threads, read by them.
std::atomic<WriteObserver> g_observer{nullptr};
std::atomic<void*> g_observerContext{nullptr};
// Standard input spooled into a temporary file; made on the first open,
// which happens before any second thread reads the cabinet.
std::mutex g_stdinLock;
int g_stdinCopy = -1;

bool Stopped() {
    return t_stop != nullptr && t_stop->load(std::memory_order_relaxed);
}

// Unnamed, so it is gone once closed, whatever ends the run.
int OpenAnonymousTempFile() {
    return platform::CreatePrivateFile(platform::TemporaryFolder());
}

// Standard input as a seekable descriptor with a position of its own
// (engine contexts on other threads read the same cabinet at the same
// time): opened again when it is a regular file, otherwise a temporary copy
// made on the first request.
int OpenStandardInput() {
    platform::HandleInfo info;
    if (!platform::GetHandleInfo(platform::kStandardInput, &info)) return -1;
    if (info.kind == platform::HandleKind::File)
        return platform::ReopenForReading(platform::kStandardInput);
    const std::lock_guard<std::mutex> lock(g_stdinLock);
    if (g_stdinCopy < 0) {
        const int copy = OpenAnonymousTempFile();
        if (copy < 0) return -1;
        errno = 0;
        if (!platform::CopyFileContents(platform::kStandardInput, copy)) {
            const int err = errno != 0 ? errno : ENOSPC;  // a write of 0 bytes: the disk is full
            platform::CloseHandle(copy);
            errno = err;
            return -1;
        }
        g_stdinCopy = copy;
    }
    return platform::ReopenForReading(g_stdinCopy);
}

}  // namespace

void* ToolAlloc(uint32_t cb) {
    return platform::AllocateBlock(cb);
}
void ToolFree(void* pv) {
    platform::FreeBlock(pv);
}

int ToolOpen(const char* pszFile, int oflag, int pmode) {
    if (pszFile == nullptr) return -1;
    if (pszFile[0] == '*' && pszFile[1] == '\0') return OpenAnonymousTempFile();
    if (pszFile[0] == '-' && pszFile[1] == '\0') {
        const int fd = OpenStandardInput();
        if (fd == -1) t_lastOpenError = errno;
        return fd;
    }
    const int fd = platform::_open(pszFile, oflag, pmode);
    if (fd == -1) {
        t_lastOpenError = errno;
        return fd;
    }
    // The cabinets: opened to be read only, and read in small pieces.
    if ((oflag & (platform::kO_WRONLY | platform::kO_RDWR)) == 0) read_ahead::Track(fd);
    return fd;
}

uint32_t ToolRead(int hf, void* pv, uint32_t cb) {
    if (hf == kDiscardHandle || hf == kStdoutHandle || Stopped()) return 0xFFFFFFFFu;
    uint32_t got;
    if (read_ahead::Read(hf, pv, cb, &got)) return got;
    return platform::_read(hf, pv, cb);
}

uint32_t ToolWrite(int hf, const void* pv, uint32_t cb) {
    if (Stopped()) {
        t_lastWriteError = ECANCELED;
        return 0xFFFFFFFFu;
    }
    const uint32_t written = hf == kDiscardHandle ? cb
                             : hf == kStdoutHandle
                                 ? platform::_write(platform::kStandardOutput, pv, cb)
                                 : platform::_write(hf, pv, cb);
    if (written != cb) t_lastWriteError = written == 0xFFFFFFFFu ? errno : ENOSPC;
    if (written != 0xFFFFFFFFu) {
        t_bytesWritten += written;
        g_totalWritten.fetch_add(written, std::memory_order_relaxed);
        if (hf == t_writeBackFd && (t_sinceWriteBack += written) >= kWriteBackStride) {
            t_sinceWriteBack = 0;
            platform::StartWriteBack(hf);
        }
    }
    if (const WriteObserver observer = g_observer.load()) observer(g_observerContext.load());
    return written;
}

void SetWriteBackFile(int fd) {
    t_writeBackFd = fd;
    t_sinceWriteBack = 0;
}

int ToolClose(int hf) {
    if (hf == kDiscardHandle) return 0;
    read_ahead::Forget(hf);
    return platform::_close(hf);
}

int32_t ToolSeek(int hf, int32_t dist, int seektype) {
    if (hf == kDiscardHandle || hf == kStdoutHandle) return -1;
    int32_t at;
    if (read_ahead::Seek(hf, dist, seektype, &at)) return at;
    return platform::_lseek(hf, dist, seektype);
}

int LastWriteError() {
    return t_lastWriteError;
}

int LastOpenError() {
    return t_lastOpenError;
}

uint64_t BytesWritten() {
    return t_bytesWritten;
}
void ResetBytesWritten() {
    t_bytesWritten = 0;
    g_totalWritten = 0;
}
uint64_t TotalBytesWritten() {
    return g_totalWritten.load(std::memory_order_relaxed);
}

void SetThreadStopFlag(const std::atomic<bool>* stop) {
    t_stop = stop;
}

void SetWriteObserver(WriteObserver observer, void* context) {
    g_observerContext = context;
    g_observer = observer;
}

}  // namespace cabtool
