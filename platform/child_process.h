// A program started and then watched until it ends (CreateProcess and
// WaitForSingleObject on the process handle, on Windows).
//
// Unlike StartProcess (process.h) the start is not reported to the front
// end and never left to a script: this is for the stand-in programs that
// tests and the demo run, which must know when the program they started has
// ended.
#pragma once

#include <string>
#include <vector>

namespace platform {

class ChildProcess {
  public:
    ChildProcess() = default;
    // Neither waits for the program nor stops it: it runs on by itself.
    ~ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path) with the arguments, each passed as it is,
    // and this process's environment. Not started (IsRunning false) when
    // the program can't be run.
    static ChildProcess Start(const std::string& program,
                              const std::vector<std::string>& arguments);

    // Started and not yet seen to have ended.
    bool IsRunning() const { return m_id > 0; }
    // Looks without waiting: true once the program has ended (IsRunning is
    // false from then on).
    bool HasEnded();
    // Waits until the program has ended.
    void WaitForEnd();

  private:
    int m_id = -1;
};

}  // namespace platform
