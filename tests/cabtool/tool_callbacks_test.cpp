/*
 * Checks the cab tool's file callbacks. A "*" open must give two separate read-write temporary
 * files that have no entry in any folder, and the discard handle must accept writes and a close.
 * The spill test points TMPDIR and the working directory at its own temporary folder, then puts
 * both back right after the two opens, before the checks that might stop the test early.
 */
#include "tools/cabtool/tool_callbacks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../cabclient/temp_dir.h"

namespace {

// Counts a folder's entries, leaving out "." and "..". A folder that cannot be opened counts as 0.
size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        ::closedir(d);
    }
    return n;
}

// The Quantum decoder asks for its spill file by the name "*": it gets a
// private read-write file that leaves nothing behind.
TEST(ToolCallbacks, SpillRequestGetsAnAnonymousTemporaryFile) {
    cabtest::TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmp.Path().c_str()), 0);

    const int a = cabtool::ToolOpen("*", 0x8102, 0x180);
    const int b = cabtool::ToolOpen("*", 0x8102, 0x180);
    ASSERT_EQ(::chdir(cwd), 0);
    if (saved)
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    // A handle above 2 is neither a standard stream nor the -1 of a failed open.
    ASSERT_GT(a, 2);
    ASSERT_GT(b, 2);
    EXPECT_NE(a, b);
    const char data[] = "window bytes";
    EXPECT_EQ(cabtool::ToolWrite(a, data, sizeof data), sizeof data);
    // Origin 0 seeks from the start. data is 13 bytes ("window bytes" and its NUL), so reading 10
    // from offset 3 brings back "dow bytes" with its NUL, and back can be compared as a string.
    EXPECT_EQ(cabtool::ToolSeek(a, 3, 0), 3);
    char back[sizeof data] = {};
    EXPECT_EQ(cabtool::ToolRead(a, back, sizeof data - 3), sizeof data - 3);
    EXPECT_STREQ(back, data + 3);
    // Origin 2 seeks to the end. An end of 0 shows b is empty and does not share the 13 bytes
    // written through a.
    EXPECT_EQ(cabtool::ToolSeek(b, 0, 2), 0);  // the second one is its own file
    // The folder is still empty while both handles are open, so neither file has a name in it.
    EXPECT_EQ(EntriesIn(tmp.Path()), 0u);
    EXPECT_EQ(cabtool::ToolClose(a), 0);
    EXPECT_EQ(cabtool::ToolClose(b), 0);
}

TEST(ToolCallbacks, DiscardHandleSwallowsWrites) {
    EXPECT_EQ(cabtool::ToolWrite(cabtool::kDiscardHandle, "abc", 3), 3u);
    EXPECT_EQ(cabtool::ToolClose(cabtool::kDiscardHandle), 0);
}

}  // namespace
