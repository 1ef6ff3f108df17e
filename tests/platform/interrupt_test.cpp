// An interruption runs the program's clean-up, then ends the process as the
// interruption would have; an interruption ignored from outside stays
// ignored, and a deferred one waits until it is allowed.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folder.h"
#include "temp_dir.h"

namespace {

int g_folder = -1;

void RemoveMarker() {
    platform::RemoveFileDuringInterrupt(g_folder, "marker");
}

TEST(Interrupt, RunsTheCleanUpThenEndsAsTheSignalWould) {
    const struct {
        int signal;
        bool ignoredBefore;  // by whoever started the process
        bool deferred;       // while it arrives
        bool endsBySignal;
    } cases[] = {
        {SIGINT, false, false, true}, {SIGTERM, false, false, true}, {SIGHUP, false, false, true},
        {SIGHUP, true, false, false}, {SIGINT, false, true, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TempDir::Write(dir / "marker", "x");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.ignoredBefore) ::signal(c.signal, SIG_IGN);
            platform::Folder folder = platform::Folder::OpenTrusted(dir.Path());
            g_folder = folder.Handle();
            platform::OnInterrupt(RemoveMarker);
            if (c.deferred) platform::DeferInterrupts();
            ::raise(c.signal);
            // Deferred: nothing has happened yet.
            if (c.deferred && !std::filesystem::exists(dir / "marker")) ::_exit(3);
            if (c.deferred) platform::AllowInterrupts();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.endsBySignal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
                << "signal " << c.signal << ": status " << status;
            EXPECT_FALSE(std::filesystem::exists(dir / "marker")) << "signal " << c.signal;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(std::filesystem::exists(dir / "marker"));
        }
    }
}

}  // namespace
