// Linux side of child_process.h: posix_spawn and waitpid.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "platform/child_process.h"

extern char** environ;

namespace platform {

// Moving leaves the source at -1, so it reads as not running and its HasEnded and WaitForEnd
// return at once.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_id(std::exchange(other.m_id, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // A process this object held before the assignment is forgotten, as with the destructor: it
    // runs on unwatched.
    m_id = std::exchange(other.m_id, -1);
    return *this;
}

ChildProcess ChildProcess::Start(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    // argv[0] is the program path itself, and the list ends with a null pointer as posix_spawn
    // requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ChildProcess child;
    pid_t pid = -1;
    // posix_spawn returns zero or an error number; on failure child keeps -1, so IsRunning is
    // false.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
        child.m_id = pid;
    return child;
}

bool ChildProcess::HasEnded() {
    if (m_id <= 0) return true;
    // With WNOHANG, waitpid returns 0 while the child still runs and -1 on error; only a return of
    // m_id means it was reaped.
    if (::waitpid(m_id, nullptr, WNOHANG) != m_id) return false;
    m_id = -1;
    return true;
}

void ChildProcess::WaitForEnd() {
    if (m_id <= 0) return;
    // Only EINTR retries; any other error also ends the wait, and m_id is cleared either way.
    while (::waitpid(m_id, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_id = -1;
}

}  // namespace platform
