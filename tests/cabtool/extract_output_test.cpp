// What "cabtool extract" leaves on disk: every member under its exact name,
// no file under a final name before it is complete (even when the run is
// killed or the set is cut short), existing files replaced rather than
// written through, and the members the command line selects.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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

// Names in a folder (recursively, "sub/name"), to catch stray temporary files.
std::vector<std::string> Tree(const std::string& dir, const std::string& prefix = "") {
    // Walks with lstat, so a symbolic link is listed but never followed, and an unreadable or
    // missing folder gives an empty list. Each folder's entries get its path as a prefix, so
    // nested names come out as "dir/a.txt". The sort puts a folder just before its contents, as in
    // {"b.txt", "dir", "dir/a.txt"}, so whole trees can be compared with an expected vector.
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(prefix + name);
        struct stat st;
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const auto& below : Tree(dir + "/" + name, prefix + name + "/"))
                names.push_back(below);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own temporary folder, and Run starts the tool there, so relative paths in
// arguments and checks point into that folder.
class ExtractOutput : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
        return RunCabtool(args, m_tmp.Path(), stdinPath);
    }
    TempDir m_tmp;
};

// Both pairs collide only when case is ignored, so each of the four files must keep its own bytes
// under its exact spelling.
TEST_F(ExtractOutput, NamesThatDifferOnlyInCaseAreBothKept) {
    cabtest::MakeCabinet(m_tmp.Path(),
                         {{"Index.html", "upper"},
                          {"index.html", "lower"},
                          {"inc\\xt_MARK.h", "M"},
                          {"INC\\xt_mark.h", "m"}},
                         0, "case");
    const auto r = Run({"extract", "-d", "out", "case.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(m_tmp / "out/Index.html"), "upper");
    EXPECT_EQ(ReadFile(m_tmp / "out/index.html"), "lower");
    EXPECT_EQ(ReadFile(m_tmp / "out/inc/xt_MARK.h"), "M");
    EXPECT_EQ(ReadFile(m_tmp / "out/INC/xt_mark.h"), "m");
}

// "dir\\a.txt" and "dir/a.txt" both map to out/dir/a.txt. The second one is refused with status 8,
// the first one's bytes stay, and the tree shows no temporary file left behind.
TEST_F(ExtractOutput, ASecondMemberForTheSameFileIsRefusedAndTheFirstKept) {
    cabtest::MakeCabinet(
        m_tmp.Path(), {{"dir\\a.txt", "first"}, {"dir/a.txt", "second"}, {"b.txt", "b"}}, 0, "dup");
    const auto r = Run({"extract", "-d", "out", "dup.cab"});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(
        r.err.find("dir/a.txt: not extracted, an earlier member was written to out/dir/a.txt"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(m_tmp / "out/dir/a.txt"), "first");
    EXPECT_EQ(ReadFile(m_tmp / "out/b.txt"), "b");  // the walk went on
    EXPECT_EQ(Tree(m_tmp / "out"), (std::vector<std::string>{"b.txt", "dir", "dir/a.txt"}));
}

// f.txt is a hard link and g.txt a symbolic link to keep.txt. Writing into either would change
// "precious". A link count of 1 shows the hard link was replaced, and lstat showing a regular
// g.txt shows the symbolic link was replaced.
TEST_F(ExtractOutput, AnExistingFileIsReplacedNeverWrittenThrough) {
    ::mkdir((m_tmp / "out").c_str(), 0755);
    ::mkdir((m_tmp / "elsewhere").c_str(), 0755);
    WriteFile(m_tmp / "elsewhere/keep.txt", "precious");
    ASSERT_EQ(::link((m_tmp / "elsewhere/keep.txt").c_str(), (m_tmp / "out/f.txt").c_str()), 0);
    ASSERT_EQ(::symlink((m_tmp / "elsewhere/keep.txt").c_str(), (m_tmp / "out/g.txt").c_str()), 0);
    cabtest::MakeCabinet(m_tmp.Path(), {{"f.txt", "new f"}, {"g.txt", "new g"}}, 0, "a");
    const auto r = Run({"extract", "-d", "out", "a.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(m_tmp / "out/f.txt"), "new f");
    EXPECT_EQ(ReadFile(m_tmp / "out/g.txt"), "new g");
    struct stat st;
    ASSERT_EQ(::lstat((m_tmp / "out/g.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(m_tmp / "elsewhere/keep.txt"), "precious");
    ASSERT_EQ(::stat((m_tmp / "elsewhere/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(ExtractOutput, NoOverwriteKeepsExistingFiles) {
    ::mkdir((m_tmp / "out").c_str(), 0755);
    WriteFile(m_tmp / "out/old.txt", "mine");
    cabtest::MakeCabinet(m_tmp.Path(), {{"old.txt", "theirs"}, {"new.txt", "new"}}, 0, "a");
    // The second spelling runs on the tree the first one left, so it also meets an existing
    // new.txt with the same bytes.
    for (const char* flag : {"-n", "--no-overwrite"}) {
        const auto r = Run({"extract", flag, "-d", "out", "a.cab"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(m_tmp / "out/old.txt"), "mine");
        EXPECT_EQ(ReadFile(m_tmp / "out/new.txt"), "new");
        EXPECT_EQ(Tree(m_tmp / "out"), (std::vector<std::string>{"new.txt", "old.txt"}));
    }
}

// Each case extracts into its own folder (o0, o1, ...). The expected lists include the parent
// folders, because Tree lists folders. As the cases show, "*.txt" also picks members in
// subfolders, and a folder name selects everything below it.
TEST_F(ExtractOutput, MembersAreSelectedByNameAndGlob) {
    cabtest::MakeCabinet(
        m_tmp.Path(),
        {{"pkg\\a.txt", "a"}, {"pkg\\b.bin", "b"}, {"pkg\\sub\\c.txt", "c"}, {"top.txt", "t"}}, 0,
        "sel");
    const struct {
        std::vector<std::string> members;
        std::vector<std::string> written;
    } cases[] = {
        {{"top.txt"}, {"top.txt"}},
        {{"pkg\\a.txt"}, {"pkg", "pkg/a.txt"}},
        {{"pkg/a.txt"}, {"pkg", "pkg/a.txt"}},
        {{"*.txt"}, {"pkg", "pkg/a.txt", "pkg/sub", "pkg/sub/c.txt", "top.txt"}},
        {{"pkg/?.bin", "top.*"}, {"pkg", "pkg/b.bin", "top.txt"}},
        {{"pkg/sub"}, {"pkg", "pkg/sub", "pkg/sub/c.txt"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string out = "o" + std::to_string(run++);
        std::vector<std::string> args{"extract", "-d", out, "sel.cab"};
        args.insert(args.end(), c.members.begin(), c.members.end());
        const auto r = Run(args);
        EXPECT_EQ(r.status, 0) << c.members[0] << ": " << r.err;
        EXPECT_EQ(Tree(m_tmp / out), c.written) << c.members[0];
    }
    // A name that matches nothing is reported, and the run fails.
    const auto missing = Run({"extract", "-d", "none", "sel.cab", "top.txt", "nothere.txt"});
    EXPECT_EQ(missing.status, 12);
    EXPECT_NE(missing.err.find("nothere.txt: no such member"), std::string::npos) << missing.err;
    EXPECT_EQ(ReadFile(m_tmp / "none/top.txt"), "t");
    // test takes the same selection.
    EXPECT_EQ(Run({"test", "sel.cab", "pkg/*"}).status, 0);
    EXPECT_EQ(Run({"test", "sel.cab", "zzz"}).status, 12);
}

TEST_F(ExtractOutput, StdoutCarriesExactlyTheMembersBytes) {
    std::string binary;
    // (i * 7919) >> 3, narrowed to char, runs through all byte values, including zero and '\n', so
    // any text-mode or terminator handling would change the output.
    for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    cabtest::MakeCabinet(m_tmp.Path(), {{"x\\bin.dat", binary}, {"t.txt", "text\n"}}, 0, "p");
    const auto one = Run({"extract", "-p", "p.cab", "x/bin.dat"});
    EXPECT_EQ(one.status, 0) << one.err;
    // EXPECT_TRUE keeps a mismatch from printing 100 KB; only the size is shown.
    EXPECT_TRUE(one.out == binary) << one.out.size();
    const auto all = Run({"extract", "--stdout", "-v", "p.cab"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(all.out == binary + "text\n");
    // Names are printed as stored, with backslashes, and on standard error, so standard output
    // holds only member bytes.
    EXPECT_EQ(all.err, "x\\bin.dat\nt.txt\n");  // -v names go to standard error with -p
    // With -p nothing is written to disk, not even a temporary file.
    EXPECT_EQ(Tree(m_tmp.Path()), (std::vector<std::string>{"p.cab"}));
}

TEST_F(ExtractOutput, AFullDiskIsNamedAsSuch) {
    cabtest::MakeCabinet(m_tmp.Path(), {{"f.bin", std::string(100000, 'f')}}, 0, "full");
    const std::string errPath = m_tmp / "err.txt";
    // The child points standard output at /dev/full, where every write fails with "No space left
    // on device". A setup failure exits 127, so it cannot pass for the expected 8. _exit keeps the
    // forked copy from running the test framework's exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int full = ::open("/dev/full", O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (full < 0 || err < 0 || ::dup2(full, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(m_tmp.Path().c_str()) != 0)
            ::_exit(127);
        ::execl(CABTOOL_PATH, CABTOOL_PATH, "extract", "-p", "full.cab",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    const std::string err = ReadFile(errPath);
    // The very first write fails, so the reported offset within the member is 0.
    EXPECT_NE(err.find("No space left on device in member \"f.bin\" at offset 0"),
              std::string::npos)
        << err;
}

TEST_F(ExtractOutput, DashIsStandardInput) {
    cabtest::MakeCabinet(m_tmp.Path(), {{"f.txt", "from stdin"}}, 0, "in");
    // A file on standard input is read in place; a pipe is copied first.
    const auto fromFile = Run({"extract", "-d", "o1", "-"}, m_tmp / "in.cab");
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(ReadFile(m_tmp / "o1/f.txt"), "from stdin");
    ASSERT_EQ(::mkfifo((m_tmp / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the feeder must run alongside
    // the tool rather than before it.
    std::thread feeder([&] { WriteFile(m_tmp / "pipe", ReadFile(m_tmp / "in.cab")); });
    const auto fromPipe = Run({"extract", "-d", "o2", "-"}, m_tmp / "pipe");
    feeder.join();
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(ReadFile(m_tmp / "o2/f.txt"), "from stdin");
}

// The second cabinet of the set is a FIFO, so the run stops inside the file
// that spans into it: the point where it is killed is known.
TEST_F(ExtractOutput, AKilledRunLeavesNoIncompleteFileUnderItsName) {
    // A 34000 limit splits big.bin across two cabinets. Only the first is written, and the second
    // is a FIFO with no writer, so the tool blocks when it opens it, in the middle of big.bin.
    const auto images = cabtest::BuildCabinets(
        {{"small.txt", "s"}, {"big.bin", std::string(60000, 'b')}}, 34000, "set");
    ASSERT_EQ(images.size(), 2u);
    cabtest::WriteCabinets({images[0]}, m_tmp.Path());
    ASSERT_EQ(::mkfifo((m_tmp / "set2.cab").c_str(), 0600), 0);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (::chdir(m_tmp.Path().c_str()) != 0) ::_exit(127);
        ::execl(CABTOOL_PATH, CABTOOL_PATH, "extract", "-d", "out", "set.cab",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until big.bin's first part is being written (the run then blocks
    // on the FIFO) and small.txt has its name (decoded files wait a moment
    // to be flushed together before they are renamed).
    bool partial = false, placed = false;
    // Polls every 10 ms for at most 1000 rounds, about 10 seconds, so a tool that never reaches
    // this point fails the checks below instead of hanging.
    for (int i = 0; i < 1000 && !(partial && placed); ++i) {
        for (const auto& name : Tree(m_tmp / "out")) {
            struct stat st;
            // A temporary name starting ".cabtool-" with bytes in it shows big.bin's first part is
            // being written under a temporary name.
            if (name.rfind(".cabtool-", 0) == 0 &&
                ::stat((m_tmp / "out/" + name).c_str(), &st) == 0 && st.st_size > 0)
                partial = true;
            if (name == "small.txt") placed = true;
        }
        if (!(partial && placed)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(partial);
    EXPECT_TRUE(placed);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // Only the completed small.txt may remain; the partial big.bin must leave neither its final
    // name nor its temporary one.
    EXPECT_EQ(Tree(m_tmp / "out"), (std::vector<std::string>{"small.txt"}));
    EXPECT_EQ(ReadFile(m_tmp / "out/small.txt"), "s");
}

// Same set as above, but with the second cabinet simply absent: status 1 with the system's reason,
// and again only small.txt is left.
TEST_F(ExtractOutput, AMissingNextCabinetLeavesNoIncompleteFile) {
    const auto images = cabtest::BuildCabinets(
        {{"small.txt", "s"}, {"big.bin", std::string(60000, 'b')}}, 34000, "set");
    ASSERT_EQ(images.size(), 2u);
    cabtest::WriteCabinets({images[0]}, m_tmp.Path());
    const auto r = Run({"extract", "-d", "out", "set.cab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(Tree(m_tmp / "out"), (std::vector<std::string>{"small.txt"}));
}

TEST_F(ExtractOutput, ErrorsGiveTheSystemsReasonAndTheMember) {
    ::mkdir((m_tmp / "folder.cab").c_str(), 0755);
    // The last byte of the cabinet lies in the second data block, since bad.bin spans more than
    // one block.
    auto corrupt = ReadFile(cabtest::MakeCabinet(
        m_tmp.Path(), {{"ok.txt", "fine"}, {"bad.bin", std::string(40000, 'x')}}, 0, "c"));
    corrupt[corrupt.size() - 1] ^= 0x55;  // the second block's checksum no longer matches
    WriteFile(m_tmp / "corrupt.cab", corrupt);
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"list", "missing.cab"}, "missing.cab: cannot open: No such file or directory"},
        {{"extract", "-d", "o", "folder.cab"}, "folder.cab: cannot open: Is a directory"},
        {{"test", "corrupt.cab"}, "in member \"bad.bin\" at offset 32764"},
        {{"create", "-o", "x.cab", "nothing-here"}, "nothing-here: No such file or directory"},
        {{"create", "-o", "no/such/dir/x.cab", "c.cab"},
         "no/such/dir/x.cab: No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto r = Run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // The failed create must not make the missing folders of its output path.
    EXPECT_FALSE(Exists(m_tmp / "no"));
    // The file has mode 0 and the tool runs as an ordinary user, because a privileged user would
    // bypass the permission check and open it anyway.
    WriteFile(m_tmp / "locked.cab", corrupt);
    ::chmod((m_tmp / "locked.cab").c_str(), 0);
    ::chmod(m_tmp.Path().c_str(), 0755);  // the folder itself stays open to the user
    const auto locked =
        RunCabtool({"list", "locked.cab"}, m_tmp.Path(), "", cabtest::OrdinaryUser());
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.err.find("locked.cab: cannot open: Permission denied"), std::string::npos)
        << locked.err;
}

}  // namespace
