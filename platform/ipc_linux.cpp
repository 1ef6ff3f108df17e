// Linux side of ipc.h: flock()ed files as named mutexes, Unix stream sockets
// as result windows, both in the per-user runtime folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/test_knobs.h"
#include "platform/ui.h"

namespace platform {
namespace {

// Set by SetSocketInitFails and checked before the environment knob, so it makes SocketInit fail
// whatever the knob says.
std::atomic<bool> g_socketInitFails{false};

// Names of Windows objects may hold any character but '\'; keep file names
// flat by replacing '/' too.
std::string ObjectPath(const char* prefix, const std::string& name) {
    // An empty runtime folder yields an empty path, which every caller treats as failure.
    const std::string dir = RuntimeDir();
    if (dir.empty()) return {};
    std::string flat = name;
    for (char& c : flat) {
        // For example "a/b\c" under prefix "wnd-" becomes dir/wnd-a_b_c, so names that differ only
        // in these characters share one file.
        if (c == '/' || c == '\\') c = '_';
    }
    return dir + "/" + prefix + flat;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero the memset already supplied, so a path of
    // sizeof sun_path bytes or more is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

int ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a peer that already closed into an error return instead of
        // a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A count of 0 means the peer closed before all bytes arrived, which fails the whole read.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void PutWord(unsigned char* out, uint32_t value) {
    // Little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetWord(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

NamedMutex::~NamedMutex() {
    Close();
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : m_fd(other.m_fd) {
    // The source gives up the descriptor so only one object ever closes it and releases the lock.
    other.m_fd = -1;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void NamedMutex::Close() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    m_fd = -1;
}

NamedMutex CreateNamedMutex(const std::string& name, bool* alreadyExists) {
    *alreadyExists = false;
    NamedMutex result;
    const std::string path = ObjectPath("mutex-", name);
    if (path.empty()) return result;
    // The file is created on first use and left in place; only the lock on it, not its existence,
    // marks the mutex as held. O_NOFOLLOW refuses a link at that name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return result;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, the only case reported as already
    // existing; other failures leave it false.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *alreadyExists = errno == EWOULDBLOCK;
        ::close(fd);
        return result;
    }
    result.m_fd = fd;
    return result;
}

NamedMutex WaitForNamedMutex(const std::string& name, uint32_t timeoutMs) {
    constexpr uint32_t kPollMs = 20;
    // Tries every 20 ms: with timeoutMs 50 it tries at 0, 20, 40 and 60 ms waited and returns
    // after the last; timeoutMs 0 gives a single try.
    for (uint32_t waited = 0;; waited += kPollMs) {
        bool alreadyExists = false;
        NamedMutex mutex = CreateNamedMutex(name, &alreadyExists);
        // Returns at once on success or on a failure other than contention, since waiting cannot
        // help then.
        if (mutex.IsHeld() || !alreadyExists || waited >= timeoutMs) return mutex;
        ::usleep(kPollMs * 1000);
    }
}

WindowHandle::~WindowHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

WindowHandle::WindowHandle(WindowHandle&& other) noexcept
    : m_fd(other.m_fd), m_title(std::move(other.m_title)) {
    other.m_fd = -1;
}

WindowHandle& WindowHandle::operator=(WindowHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_title = std::move(other.m_title);
        other.m_fd = -1;
    }
    return *this;
}

std::optional<WindowHandle> FindWindowByTitle(const std::string& title) {
    const int fd = ConnectTo(ObjectPath("wnd-", title));
    if (fd < 0) return std::nullopt;
    WindowHandle handle;
    handle.m_fd = fd;
    handle.m_title = title;
    return handle;
}

std::optional<uint32_t> SendWindowMessage(WindowHandle& window, uint32_t message, uint32_t wParam,
                                          uint32_t lParam) {
    if (window.m_fd < 0) return std::nullopt;
    // The message is reported before it is sent, so it is recorded even when the exchange then
    // fails.
    ActiveFrontEnd().WindowMessageSent(window.m_title, message, wParam, lParam);
    unsigned char packet[12];
    PutWord(packet, message);
    PutWord(packet + 4, wParam);
    PutWord(packet + 8, lParam);
    unsigned char answer[4];
    const bool ok =
        WriteAll(window.m_fd, packet, sizeof packet) && ReadAll(window.m_fd, answer, sizeof answer);
    ::close(window.m_fd);
    window.m_fd = -1;
    if (!ok) return std::nullopt;
    return GetWord(answer);
}

MessageWindow::~MessageWindow() {
    Destroy();
}

bool MessageWindow::Create(const std::string& title) {
    Destroy();
    const std::string path = ObjectPath("wnd-", title);
    sockaddr_un address;
    if (!MakeAddress(path, address)) return false;
    // A successful connect means a live listener owns the title; a refused one means any socket
    // file there is stale and may be unlinked.
    const int live = ConnectTo(path);
    if (live >= 0) {  // someone owns this title
        ::close(live);
        return false;
    }
    ::unlink(path.c_str());  // left behind by a window that died
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A backlog of 8 lets senders queue for acceptance while Receive handles them one at a time.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void MessageWindow::Destroy() {
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
    m_fd = -1;
    m_path.clear();
}

std::optional<WindowMessage> MessageWindow::Receive(int timeoutMs, uint32_t answer) {
    if (m_fd < 0) return std::nullopt;
    for (;;) {
        pollfd waiting = {m_fd, POLLIN, 0};
        // timeoutMs applies afresh to each wait, so passed-over connections can stretch the total
        // time beyond it.
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        unsigned char packet[12];
        if (!ReadAll(peer, packet, sizeof packet)) {  // looked up, never sent
            ::close(peer);
            continue;
        }
        WindowMessage message{GetWord(packet), GetWord(packet + 4), GetWord(packet + 8)};
        unsigned char reply[4];
        PutWord(reply, answer);
        // The reply goes out before closing so the sender's blocking read returns; the message is
        // returned even if this reply fails.
        WriteAll(peer, reply, sizeof reply);
        ::close(peer);
        return message;
    }
}

bool SocketInit() {
    if (g_socketInitFails.load()) return false;
    const char* value = TestKnob("MG_FAIL_SOCKET_INIT");
    // Only the exact value "1" makes it fail; an unset knob or any other value succeeds.
    return value == nullptr || std::strcmp(value, "1") != 0;
}

void SetSocketInitFails(bool fails) {
    g_socketInitFails = fails;
}

}  // namespace platform
