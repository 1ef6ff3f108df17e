// "cabtool create" with inputs it cannot store: each is warned about once,
// the rest is packed and the run ends with status 1, as tar does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "run_cabtool.h"

namespace {

using cabtest::Exists;
using cabtest::ReadFile;
using cabtest::RunCabtool;
using cabtest::RunResult;
using cabtest::TempDir;
using cabtest::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CreateInputs : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((m_tmp / "src").c_str(), 0755);
        ::mkdir((m_tmp / "src/sub").c_str(), 0755);
        ::mkdir((m_tmp / "src/empty").c_str(), 0755);
        WriteFile(m_tmp / "src/a.txt", "a");
        WriteFile(m_tmp / "src/sub/b.txt", "b");
        WriteFile(m_tmp / "src/odd\\name.txt", "odd");
    }
    RunResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
        return RunCabtool(args, m_tmp.Path(), stdinPath);
    }
    TempDir m_tmp;
};

TEST_F(CreateInputs, UnstorableInputsAreWarnedAboutAndTheRestIsPacked) {
    WriteFile(m_tmp / "src/secret.txt", "s");
    ::chmod((m_tmp / "src/secret.txt").c_str(), 0);
    ::chmod(m_tmp.Path().c_str(), 0777);  // the user writes the cabinet here
    const auto r = RunCabtool({"create", "-m", "none", "-o", "out.cab", "src", "missing.txt"},
                              m_tmp.Path(), "", cabtest::OrdinaryUser());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Count(r.err, "odd\\name.txt: a name with a backslash cannot be stored; not stored"),
              1u)
        << r.err;
    EXPECT_EQ(Count(r.err, "missing.txt: No such file or directory; not stored"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "secret.txt: Permission denied; not stored"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "1 empty folder(s) dropped"), 1u) << r.err;

    const auto list = Run({"list", "-1", "out.cab"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "a.txt\nsub\\b.txt\n");
    EXPECT_EQ(Run({"extract", "-d", "back", "out.cab"}).status, 0);
    EXPECT_EQ(ReadFile(m_tmp / "back/sub/b.txt"), "b");
}

// A file is never split between folders: one cabinet holds none larger than
// 65535 blocks, and no cabinet one of 4 GB or more. Such files are left out
// before anything is read (sparse files here: nothing is written to disk).
TEST_F(CreateInputs, FilesTooLargeForACabinetAreLeftOut) {
    const uint64_t kMostInOneCabinet = uint64_t{65535} * 32768;
    WriteFile(m_tmp / "src/big.bin", "");
    WriteFile(m_tmp / "src/huge.bin", "");
    ASSERT_EQ(::truncate((m_tmp / "src/big.bin").c_str(), off_t(kMostInOneCabinet + 1)), 0);
    ASSERT_EQ(::truncate((m_tmp / "src/huge.bin").c_str(), off_t(5) << 30), 0);
    const auto r = Run({"create", "-m", "none", "-o", "out.cab", "src"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Count(r.err,
                    "big.bin: larger than 2147450880 bytes, the most one folder of a "
                    "cabinet holds; not stored"),
              1u)
        << r.err;
    EXPECT_EQ(Count(r.err, "huge.bin: larger than 4 GB; not stored"), 1u) << r.err;
    EXPECT_EQ(Run({"list", "-1", "out.cab"}).out, "a.txt\nsub\\b.txt\n");
}

TEST_F(CreateInputs, PathsComeFromAListFileOrStandardInput) {
    WriteFile(m_tmp / "list.txt", "src/a.txt\n\nsrc/sub\n");
    WriteFile(m_tmp / "list0", std::string("src/a.txt\0src/sub/b.txt\0", 24));
    const struct {
        std::vector<std::string> args;
        const char* stdinFile;
        const char* names;
    } cases[] = {
        {{"create", "-o", "l1.cab", "-T", "list.txt"}, "", "a.txt\nb.txt\n"},
        {{"create", "-o", "l2.cab", "--files-from=-"}, "list.txt", "a.txt\nb.txt\n"},
        {{"create", "-o", "l3.cab", "--null", "-T", "list0"}, "", "a.txt\nb.txt\n"},
    };
    for (const auto& c : cases) {
        const std::string stdinPath = *c.stdinFile ? m_tmp / c.stdinFile : std::string();
        const auto r = Run(c.args, stdinPath);
        EXPECT_EQ(r.status, 0) << c.args[2] << ": " << r.err;
        EXPECT_EQ(Run({"list", "-1", c.args[2]}).out, c.names) << c.args[2];
    }
    // -0 ends each name with a NUL for xargs -0.
    EXPECT_EQ(Run({"list", "-0", "l1.cab"}).out, std::string("a.txt\0b.txt\0", 12));
}

// Links inside a tree: a file is packed through its link, a folder is not
// entered (no walk in circles) and a dangling link is passed over, each
// with a warning; access beyond read-only and executable is warned about.
TEST_F(CreateInputs, LinksAndUnusualAccessInATree) {
    ::mkdir((m_tmp / "tree").c_str(), 0755);
    WriteFile(m_tmp / "tree/plain.txt", "plain");
    WriteFile(m_tmp / "tree/private.txt", "private");
    ::chmod((m_tmp / "tree/private.txt").c_str(), 0600);
    ::chmod((m_tmp / "tree/plain.txt").c_str(), 0644);
    ASSERT_EQ(::symlink("plain.txt", (m_tmp / "tree/to-file").c_str()), 0);
    ASSERT_EQ(::symlink("..", (m_tmp / "tree/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (m_tmp / "tree/dangling").c_str()), 0);

    const auto r = Run({"create", "-m", "none", "-o", "tree.cab", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "tree/to-folder: symbolic link to a folder (not followed); not stored"),
              1u)
        << r.err;
    EXPECT_EQ(Count(r.err, "tree/dangling: symbolic link to no file; not stored"), 1u) << r.err;
    EXPECT_EQ(Count(r.err,
                    "1 file(s) with permission bits beyond read-only and executable "
                    "(first: tree/private.txt)"),
              1u)
        << r.err;
    EXPECT_EQ(Run({"list", "-1", "tree.cab"}).out, "plain.txt\nprivate.txt\nto-file\n");
    ASSERT_EQ(Run({"extract", "-d", "back", "tree.cab"}).status, 0);
    EXPECT_EQ(ReadFile(m_tmp / "back/to-file"), "plain");
}

TEST_F(CreateInputs, NothingStorableWritesNoCabinet) {
    const auto r = Run({"create", "-o", "none.cab", "missing.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Exists(m_tmp / "none.cab"));
}

}  // namespace
