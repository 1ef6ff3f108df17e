// Runs the cabtool binary as a user would, capturing what it prints.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"

namespace cabtest {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// stdinPath: a file to read standard input from (empty: /dev/null).
// runAs: a user id to run as (a test running as root needs an ordinary
// user to meet a permission problem); -1 keeps ours.
inline RunResult RunCabtool(const std::vector<std::string>& args, const std::string& workDir,
                            const std::string& stdinPath = "", int runAs = -1) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        if (runAs >= 0 &&
            (::setgid(static_cast<gid_t>(runAs)) != 0 || ::setuid(static_cast<uid_t>(runAs)) != 0))
            ::_exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(CABTOOL_PATH));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(CABTOOL_PATH, argv.data());
        ::_exit(127);
    }
    RunResult result;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// Standard error on a terminal (a pseudo-terminal whose other side we read).
inline RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& workDir) {
    int master = -1, slave = -1;
    RunResult result;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (::dup2(slave, 2) < 0 || ::dup2(devnull, 1) < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(CABTOOL_PATH));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(CABTOOL_PATH, argv.data());
        ::_exit(127);
    }
    ::close(slave);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<size_t>(n));
    ::close(master);
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    return result;
}

// A user that permission bits apply to: ourselves, or "nobody" when the
// tests run as root.
inline int OrdinaryUser() {
    return ::geteuid() == 0 ? 65534 : -1;
}

}  // namespace cabtest
