// Running one command of a benchmark and measuring it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct CommandRun {
    double wallMs = 0;
    // User and system time of all its threads: on a busy machine CPU / wall
    // tells how many cores the run actually got.
    double cpuMs = 0;
    double peakMib = 0;  // largest resident size
};

// Runs args (the program looked up on PATH) in workDir (empty: ours) with
// standard output discarded, and waits for it. A failing command ends the
// benchmark: its figures would mean nothing.
inline CommandRun RunCommand(const std::vector<std::string>& args,
                             const std::string& workDir = "") {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    CommandRun run;
    run.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
    };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed (status %d)\n", args[0].c_str(),
                     args.size() > 1 ? args[1].c_str() : "", status);
        std::exit(1);
    }
    return run;
}

}  // namespace bench
