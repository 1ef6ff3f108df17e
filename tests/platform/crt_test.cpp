/*
 * Exercises the C-runtime-style file calls (_open, _read, _write, _lseek, _close, _mkdir, _chdir,
 * _access, _unlink) on a POSIX file system. The tests cover Windows flag and permission words,
 * read-only refusals, descriptor numbering, case-insensitive lookup and the folder listings the
 * lookup keeps. Each test works inside its own TempDir. The fault tests arm FailFsOpAt and end
 * with FailFsOpAt(0), because the operation counter is shared by the whole process and would
 * otherwise reach into later tests.
 */
#include "platform/crt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/fault.h"
#include "platform/test_knobs.h"
#include "temp_dir.h"

using namespace platform;

namespace {

// The descriptor flags carry FD_CLOEXEC when the descriptor will close across an exec, so a child
// process does not inherit it.
bool IsCloseOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Only the permission bits are kept, and a failed stat gives 0, so a missing file reads as having
// no permissions at all.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(Crt, ExtractorFlagsCreateWriteSeekAndRead) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    // 0x8121 / 0x180: how the cabinet client creates an output file.
    const int out = _open(path.c_str(), 0x8121, 0x180);
    // Descriptors 0 to 2 are the standard streams; the wrapper's results are checked against 3
    // throughout because it never returns those.
    ASSERT_GE(out, 3);
    EXPECT_TRUE(IsCloseOnExec(out));
    EXPECT_EQ(_write(out, "hello world", 11), 11u);
    EXPECT_EQ(_close(out), 0);
    // The permission word given at creation must leave the file writable by its owner.
    EXPECT_EQ(ModeOf(path) & 0200, 0200u);

    // 0x8000 read-only binary; 0x8020 adds the sequential hint.
    for (int flags : {0x8000, 0x8020}) {
        const int in = _open(path.c_str(), flags, 0);
        ASSERT_GE(in, 3);
        EXPECT_EQ(_lseek(in, 6, kSEEK_SET), 6);
        char buffer[16] = {};
        EXPECT_EQ(_read(in, buffer, sizeof buffer), 5u);
        EXPECT_STREQ(buffer, "world");
        // The file holds 11 bytes, so two before the end is offset 9.
        EXPECT_EQ(_lseek(in, -2, kSEEK_END), 9);
        // Origin 7 is none of the known origins, so the seek fails and returns -1.
        EXPECT_EQ(_lseek(in, 0, 7), -1) << "unknown origin";
        // The _write result is unsigned, and 0xFFFFFFFF is its failure value.
        EXPECT_EQ(_write(in, "x", 1), 0xFFFFFFFFu) << "opened for reading only";
        EXPECT_EQ(_close(in), 0);
    }
    EXPECT_EQ(_open((dir / "missing").c_str(), 0x8000, 0), -1);
    EXPECT_EQ(_open(dir.Path().c_str(), 0x8000, 0), -1) << "a folder is not a file";
}

// Without truncation, the 2-byte write overlays the start of the 10-byte file and the tail stays,
// giving "ab23456789"; adding kO_TRUNC empties the file.
TEST(Crt, CreateWithoutTruncateKeepsTailOfLongerFile) {
    TempDir dir;
    const std::string path = dir / "f";
    TempDir::Write(path, "0123456789");
    const int fd = _open(path.c_str(), 0x8121, 0x180);
    ASSERT_GE(fd, 3);
    _write(fd, "ab", 2);
    _close(fd);
    EXPECT_EQ(TempDir::Read(path), "ab23456789");
    const int truncating = _open(path.c_str(), kO_BINARY | kO_WRONLY | kO_CREAT | kO_TRUNC, 0x180);
    ASSERT_GE(truncating, 3);
    _close(truncating);
    EXPECT_EQ(TempDir::Read(path), "");
}

TEST(Crt, ReadOnlyFilesRefuseWritingAndUnlinkEvenForRoot) {
    TempDir dir;
    const std::string path = dir / "ro.txt";
    // Permission 0x100 alone creates a read-only file; the open handle can
    // still be written, as on Windows.
    const int fd = _open(path.c_str(), 0x8121, 0x100);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(_write(fd, "data", 4), 4u);
    _close(fd);
    // No write bit is left for anyone once the handle is closed.
    EXPECT_EQ(ModeOf(path) & 0222, 0u);

    // Root ignores missing write bits at the OS level, so these -1 results show that the wrapper
    // checks the file's mode itself.
    EXPECT_EQ(_open(path.c_str(), 0x8121, 0x180), -1);
    EXPECT_EQ(_open(path.c_str(), kO_RDWR, 0), -1);
    EXPECT_GE(_close(_open(path.c_str(), 0x8000, 0)), 0) << "reading stays allowed";
    EXPECT_EQ(_access(path.c_str(), kAccessExists), 0);
    EXPECT_EQ(_access(path.c_str(), kAccessWrite), -1);
    EXPECT_EQ(_unlink(path.c_str()), -1);
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(_unlink(path.c_str()), 0);
    EXPECT_EQ(_access(path.c_str(), kAccessExists), -1);
}

TEST(Crt, FolderOperations) {
    TempDir dir;
    const std::string sub = dir / "Sub";
    EXPECT_EQ(_mkdir(sub.c_str()), 0);
    EXPECT_EQ(_mkdir(sub.c_str()), -1) << "exists";
    // A missing parent folder is not created along the way.
    EXPECT_EQ(_mkdir((dir / "no/such").c_str()), -1) << "one level at a time";
    EXPECT_EQ(_unlink(sub.c_str()), -1) << "folders are not unlinked";

    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // "SUB" resolves to the existing "Sub"; the working directory is then compared with the
    // canonical path of sub, so the spelling that was actually entered is checked.
    EXPECT_EQ(_chdir((dir / "SUB").c_str()), 0) << "found ignoring case";
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), std::filesystem::canonical(sub).string());
    EXPECT_EQ(_chdir((dir / "nowhere").c_str()), -1);
    // Restoring the old working directory keeps relative paths in later tests unaffected.
    ASSERT_EQ(::chdir(before), 0);
}

TEST(Crt, NeverHandsOutStandardDescriptors) {
    TempDir dir;
    TempDir::Write(dir / "f", "x");
    // With descriptor 0 closed, a plain open would receive 0; the wrapper must still return 3 or
    // higher, and EnsureStandardDescriptors fills descriptor 0 again.
    const int savedIn = ::dup(0);
    ::close(0);
    const int fd = _open((dir / "f").c_str(), 0x8000, 0);
    EXPECT_GE(fd, 3);
    _close(fd);
    EnsureStandardDescriptors();
    EXPECT_NE(::fcntl(0, F_GETFD), -1) << "descriptor 0 exists again";
    ::dup2(savedIn, 0);
    ::close(savedIn);
}

// A spelling that differs only in case finds the single entry that matches it, and the lookup
// applies to every path component.
TEST(Crt, CaseInsensitiveLookupWhenUniqueNewNamesKeepCase) {
    TempDir dir;
    TempDir::Write(dir / "Data/File.TXT", "content");
    const std::string other = dir / "data/file.txt";
    const int fd = _open(other.c_str(), 0x8000, 0);
    ASSERT_GE(fd, 3);
    char buffer[8] = {};
    EXPECT_EQ(_read(fd, buffer, 7), 7u);
    _close(fd);

    // Writing through another spelling reaches the same file, no new one.
    const int w = _open((dir / "DATA/FILE.txt").c_str(), 0x8121 | kO_TRUNC, 0x180);
    ASSERT_GE(w, 3);
    _write(w, "new", 3);
    _close(w);
    EXPECT_EQ(TempDir::Read(dir / "Data/File.TXT"), "new");
    // The write reached Data/File.TXT, and no second folder spelled DATA was made.
    EXPECT_FALSE(std::filesystem::exists(dir / "DATA"));

    // A new name inside an existing folder of another spelling keeps its case.
    const int n = _open((dir / "DATA/New.Name").c_str(), 0x8121, 0x180);
    ASSERT_GE(n, 3);
    _close(n);
    EXPECT_TRUE(std::filesystem::exists(dir / "Data/New.Name"));

    // Two candidates and no exact match: nothing is found.
    TempDir::Write(dir / "Twin", "1");
    TempDir::Write(dir / "TWIN", "2");
    // Twin and TWIN both match "twin" when case is ignored, so the lookup refuses to pick one; the
    // exact spelling still wins.
    EXPECT_EQ(_access((dir / "twin").c_str(), kAccessExists), -1);
    EXPECT_EQ(_access((dir / "Twin").c_str(), kAccessExists), 0);
}

// Counting starts at arming. The open is operation 1; the first write is operation 2 and fails
// with EIO; the second write is 3 and the close is 4. FsOpCount includes the injected failure.
TEST(Fault, NthOperationFailsAndOperationsAreCounted) {
    TempDir dir;
    const std::string path = dir / "f";
    FailFsOpAt(2);
    const int fd = _open(path.c_str(), 0x8121, 0x180);  // 1
    ASSERT_GE(fd, 3);
    EXPECT_EQ(_write(fd, "abc", 3), 0xFFFFFFFFu);  // 2: injected
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(_write(fd, "abc", 3), 3u);  // 3
    EXPECT_EQ(_close(fd), 0);             // 4
    EXPECT_EQ(FsOpCount(), 4u);
    EXPECT_EQ(TempDir::Read(path), "abc");

    // An injected close still releases the descriptor.
    FailFsOpAt(2);
    const int again = _open(path.c_str(), 0x8000, 0);
    EXPECT_EQ(_close(again), -1);
    EXPECT_EQ(::fcntl(again, F_GETFD), -1);
    FailFsOpAt(0);
}

// The environment is read once, when ArmFsFaultFromEnvironment runs. Unsetting the variable and
// disabling the knobs afterwards leaves the fault armed, so the first _mkdir fails and the retry
// succeeds.
TEST(Fault, ArmedFromEnvironment) {
    TempDir dir;
    SetTestKnobsEnabled(true);
    ::setenv("MG_FAIL_FS_OP", "1", 1);
    ArmFsFaultFromEnvironment();
    ::unsetenv("MG_FAIL_FS_OP");
    SetTestKnobsEnabled(false);
    EXPECT_EQ(_mkdir((dir / "a").c_str()), -1);
    EXPECT_EQ(_mkdir((dir / "a").c_str()), 0);
    FailFsOpAt(0);
}

TEST(Crt, LookupSeesChangesByOthersAndByItself) {
    TempDir dir;
    // Our own creation in a folder whose listing is kept...
    const int fd = _open((dir / "Own.Dat").c_str(), 0x8121, 0x180);
    ASSERT_GE(fd, 3);
    _close(fd);
    // The listing kept after our own creation already holds Own.Dat, so another spelling finds it.
    EXPECT_EQ(_access((dir / "OWN.DAT").c_str(), kAccessExists), 0);
    // ...then changes by someone else are seen at once.
    TempDir::Write(dir / "Ext.TXT", "x");
    // A file written outside the wrappers is found at once, so the kept listing does not hide
    // changes made by others.
    EXPECT_EQ(_access((dir / "ext.txt").c_str(), kAccessExists), 0);
    TempDir::Write(dir / "EXT.txt", "y");
    EXPECT_EQ(_access((dir / "ext.txt").c_str(), kAccessExists), -1) << "now ambiguous";
    std::filesystem::remove(dir / "Ext.TXT");
    EXPECT_EQ(_access((dir / "ext.txt").c_str(), kAccessExists), 0) << "unique again";

    // Our own removals and renames keep the kept listing right.
    EXPECT_EQ(_unlink((dir / "own.dat").c_str()), 0);
    // After our own _unlink, the kept listing no longer reports the name under any spelling.
    EXPECT_EQ(_access((dir / "OWN.DAT").c_str(), kAccessExists), -1);
    EXPECT_EQ(_mkdir((dir / "Sub").c_str()), 0);
    EXPECT_EQ(_access((dir / "SUB").c_str(), kAccessExists), 0);
    // The new Sub is found as SUB, but nothing inside it exists yet.
    EXPECT_EQ(_access((dir / "sub/x").c_str(), kAccessExists), -1);
}
