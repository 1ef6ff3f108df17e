// Starting one of our programs from a test as a user or a parent program
// would, and waiting for it to end. The child's standard streams go to
// files or descriptors the test names, its environment is ours plus a few
// variables or exactly the one given, and a test running as root can have it
// run as an ordinary user. A failure to set the child up ends it with 127
// (126 when it cannot change user) before the program starts.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern "C" char** environ;

namespace testsupport {

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string workDir;            // empty: ours
    // Files the streams go to (created or emptied); stderrPath may name
    // stdoutPath's file, and both streams then share it in order.
    std::string stdinPath = "/dev/null";
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    int stderrFd = -1;                            // >= 0: instead of stderrPath (a terminal, say)
    std::vector<std::string> addEnv;              // NAME=value, added to ours
    std::optional<std::vector<std::string>> env;  // set: exactly this environment
    int runAs = -1;                               // a user (and group) id to run as; -1: ours
};

// How a child ended.
struct Ended {
    bool exited = false;  // false: a signal ended it, or it could not be waited for
    int code = -1;        // the exit status, when it exited
    int signal = 0;       // the signal that ended it, if one did
    // As a shell reports it: the exit status, or 128 + the signal.
    int ShellStatus() const { return exited ? code : signal != 0 ? 128 + signal : -1; }
};

// The environment a child gets: exactly o.env, or ours with o.addEnv's
// variables added or replaced; null when it simply inherits ours. Made in
// the parent: after a fork in a threaded test only calls that take no lock
// (no allocation) are safe.
inline std::optional<std::vector<std::string>> ChildEnvironment(const SpawnOptions& o) {
    if (o.env) return o.env;
    if (o.addEnv.empty()) return std::nullopt;
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string item = *e;
        const std::string prefix = item.substr(0, item.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : o.addEnv)
            replaced = replaced || added.rfind(prefix, 0) == 0;
        if (!replaced) merged.push_back(item);
    }
    merged.insert(merged.end(), o.addEnv.begin(), o.addEnv.end());
    return merged;
}

// The child's pid, or -1 when it could not be started.
inline pid_t Spawn(const SpawnOptions& o) {
    std::vector<char*> argv;
    for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::optional<std::vector<std::string>> env = ChildEnvironment(o);
    std::vector<char*> envp;
    if (env)
        for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in = ::open(o.stdinPath.c_str(), O_RDONLY);
    const int out = ::open(o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool sharedFile = o.stderrFd < 0 && o.stderrPath == o.stdoutPath;
    const int err = o.stderrFd >= 0 ? o.stderrFd
                    : sharedFile    ? out
                                 : ::open(o.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || (!o.workDir.empty() && ::chdir(o.workDir.c_str()) != 0))
        ::_exit(127);
    if (o.runAs >= 0 &&
        (::setgid(static_cast<gid_t>(o.runAs)) != 0 || ::setuid(static_cast<uid_t>(o.runAs)) != 0))
        ::_exit(126);
    if (env)
        ::execve(argv[0], argv.data(), envp.data());
    else
        ::execv(argv[0], argv.data());
    ::_exit(127);
}

inline Ended WaitFor(pid_t pid) {
    Ended ended;
    int status = 0;
    if (pid <= 0) return ended;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) return ended;
    ended.exited = WIFEXITED(status);
    if (ended.exited) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

}  // namespace testsupport
