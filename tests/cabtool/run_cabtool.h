// Runs the cabtool binary as a user would, capturing what it prints.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "tests/support/spawn.h"

namespace cabtest {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::vector<std::string> CabtoolArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{CABTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// stdinPath: a file to read standard input from (empty: /dev/null).
// runAs: a user id to run as (a test running as root needs an ordinary
// user to meet a permission problem); -1 keeps ours.
inline RunResult RunCabtool(const std::vector<std::string>& args, const std::string& workDir,
                            const std::string& stdinPath = "", int runAs = -1) {
    TempDir capture;
    testsupport::SpawnOptions options;
    options.argv = CabtoolArgv(args);
    options.workDir = workDir;
    if (!stdinPath.empty()) options.stdinPath = stdinPath;
    options.stdoutPath = capture / "out";
    options.stderrPath = capture / "err";
    options.runAs = runAs;
    const testsupport::Ended ended = testsupport::WaitFor(testsupport::Spawn(options));
    RunResult result;
    if (ended.exited) result.status = ended.code;
    result.out = ReadFile(options.stdoutPath);
    result.err = ReadFile(options.stderrPath);
    return result;
}

// Standard error on a terminal (a pseudo-terminal whose other side we read).
inline RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& workDir) {
    int master = -1, slave = -1;
    RunResult result;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    testsupport::SpawnOptions options;
    options.argv = CabtoolArgv(args);
    options.workDir = workDir;
    options.stderrFd = slave;
    const pid_t pid = testsupport::Spawn(options);
    ::close(slave);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<size_t>(n));
    ::close(master);
    const testsupport::Ended ended = testsupport::WaitFor(pid);
    if (ended.exited) result.status = ended.code;
    return result;
}

// A user that permission bits apply to: ourselves, or "nobody" when the
// tests run as root.
inline int OrdinaryUser() {
    return ::geteuid() == 0 ? 65534 : -1;
}

}  // namespace cabtest
