/*
 * Tests cabclient::OutputTree, which maps a list of name parts onto paths under a destination
 * folder and opens files there for writing. Most cases go through WriteThrough: CreateFile, write,
 * close, then return the error text, or an empty string on success. The cases cover missing
 * folders, truncation, refusing read-only files, folders, fifos and symbolic links in the way,
 * case-blind matching of existing names, and paths far beyond 260 bytes. The last case covers the
 * pending path: CreatePending opens a temporary name and CommitPending gives it its final name.
 */
#include "cabclient/output_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

using cabtest::Exists;
using cabtest::ReadFile;
using cabtest::TempDir;
using cabtest::WriteFile;

// Returns "" only on success. A failure that leaves error empty is turned into a fixed text, so no
// failure can compare equal to success in the EXPECT_NE checks.
std::string WriteThrough(cabclient::OutputTree& tree, const std::vector<std::string>& parts,
                         const std::string& bytes) {
    std::string error;
    const int fd = tree.CreateFile(parts, error);
    if (fd < 0) return error.empty() ? "failed without a reason" : error;
    // A descriptor above 2 shows that standard input, output and error were not reused for the
    // file.
    EXPECT_GT(fd, 2);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return {};
}

// A destination that ends in "", "/", "//", "\\" or "\\\\/" always gives the same output path. A
// destination whose parents do not exist yet is created by the first file written into it.
TEST(OutputTree, CreatesTheDestinationAndSubfolders) {
    TempDir tmp;
    // Trailing separators of any kind name the same folder.
    for (const char* suffix : {"", "/", "//", "\\", "\\\\/"}) {
        cabclient::OutputTree tree(tmp / "out" + suffix);
        EXPECT_EQ(tree.OutputPath({"a", "b.txt"}), tmp / "out/a/b.txt");
    }
    cabclient::OutputTree tree(tmp / "new/deeper/out/");
    ASSERT_EQ(WriteThrough(tree, {"pkg", "sub", "f.txt"}, "hello"), "");
    EXPECT_EQ(ReadFile(tmp / "new/deeper/out/pkg/sub/f.txt"), "hello");
}

// The 3 new bytes replace a 25-byte file entirely, which shows the file is truncated and not
// overwritten in place.
TEST(OutputTree, TruncatesAnExistingFile) {
    TempDir tmp;
    WriteFile(tmp / "f.txt", "a much longer old content");
    cabclient::OutputTree tree(tmp.Path());
    ASSERT_EQ(WriteThrough(tree, {"f.txt"}, "new"), "");
    EXPECT_EQ(ReadFile(tmp / "f.txt"), "new");
}

// The test expects a 0444 file to be refused even when it runs as root, whom the permission bits
// alone would not stop. The old content "keep" must survive.
TEST(OutputTree, RefusesAnExistingReadOnlyFileEvenForRoot) {
    TempDir tmp;
    WriteFile(tmp / "ro.txt", "keep");
    ::chmod((tmp / "ro.txt").c_str(), 0444);
    cabclient::OutputTree tree(tmp.Path());
    EXPECT_NE(WriteThrough(tree, {"ro.txt"}, "x"), "");
    EXPECT_EQ(ReadFile(tmp / "ro.txt"), "keep");
}

// dest/link points to a folder outside, and dest/leaf.txt to a file outside. Writing through link,
// through LINK (which matches link without regard to case) or into leaf.txt must all fail, and
// nothing outside may change.
TEST(OutputTree, NeverFollowsSymbolicLinks) {
    TempDir tmp;
    TempDir outside;
    ::mkdir((tmp / "dest").c_str(), 0755);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (tmp / "dest/link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "target.txt").c_str(), (tmp / "dest/leaf.txt").c_str()), 0);
    WriteFile(outside / "target.txt", "untouched");

    cabclient::OutputTree tree(tmp / "dest");
    EXPECT_NE(WriteThrough(tree, {"link", "evil.txt"}, "x"), "");
    EXPECT_NE(WriteThrough(tree, {"LINK", "evil.txt"}, "x"), "");  // found without regard to case
    EXPECT_NE(WriteThrough(tree, {"leaf.txt"}, "x"), "");
    EXPECT_FALSE(Exists(outside / "evil.txt"));
    EXPECT_EQ(ReadFile(outside / "target.txt"), "untouched");
}

// The first write creates Bin. "bin" and "BIN" then resolve to it, and A.DLL resolves to a.dll, so
// only one folder exists and a.dll ends up holding "second".
TEST(OutputTree, FindsExistingNamesWithoutRegardToCase) {
    TempDir tmp;
    cabclient::OutputTree tree(tmp.Path());
    ASSERT_EQ(WriteThrough(tree, {"Bin", "a.dll"}, "a"), "");
    ASSERT_EQ(WriteThrough(tree, {"bin", "b.dll"}, "b"), "");
    ASSERT_EQ(WriteThrough(tree, {"BIN", "A.DLL"}, "second"), "");
    EXPECT_EQ(ReadFile(tmp / "Bin/a.dll"), "second");
    EXPECT_EQ(ReadFile(tmp / "Bin/b.dll"), "b");
    EXPECT_FALSE(Exists(tmp / "bin"));
}

// dest grows by 11 bytes ("/d123456789") until it is at least 250 bytes long. The parts are 4
// folders of 50 bytes and a name of 255 - 204 = 51 bytes, so with separators the stored name is
// 255 characters and the full path is over 500 bytes.
TEST(OutputTree, LongPathsAreNotCutAt260Bytes) {
    TempDir tmp;
    std::string dest = tmp.Path();
    while (dest.size() < 250) dest += "/d123456789";
    cabclient::OutputTree tree(dest);
    // A stored name of 255 characters: folders of 50 and a file name.
    std::vector<std::string> parts(4, std::string(50, 'f'));
    parts.push_back(std::string(255 - 4 * 51, 'n'));
    ASSERT_EQ(WriteThrough(tree, parts, "deep"), "");
    EXPECT_EQ(ReadFile(tree.OutputPath(parts)), "deep");
    EXPECT_GT(tree.OutputPath(parts).size(), 500u);
}

// A folder or a fifo at the file's name is refused, and so is a regular file used as a folder on
// the way.
TEST(OutputTree, RefusesAFolderOrSpecialFileInTheWay) {
    TempDir tmp;
    ::mkdir((tmp / "dir").c_str(), 0755);
    ::mkfifo((tmp / "fifo").c_str(), 0644);
    WriteFile(tmp / "file", "x");
    cabclient::OutputTree tree(tmp.Path());
    EXPECT_NE(WriteThrough(tree, {"dir"}, "x"), "");
    EXPECT_NE(WriteThrough(tree, {"fifo"}, "x"), "");
    EXPECT_NE(WriteThrough(tree, {"file", "inner"}, "x"), "");
}

// A file written under a temporary name takes its final one only when
// committed: replacing whatever stands there as an entry (never writing
// through a link, never touching other names of a replaced file), or, asked
// not to replace, leaving anything there alone. No temporary name is left.
TEST(OutputTree, PendingFilesTakeTheirNameOnlyAsAsked) {
    // What stands at out/sub/f before the pending file is committed.
    enum class There { Nothing, File, Link };
    struct Case {
        There there;
        bool noReplace;
        cabclient::CommitResult result;
    };
    // Only noReplace, with something already at the name, gives Exists. That holds for a link as
    // well, so the link counts as an entry and is not followed to its target.
    const Case cases[] = {
        {There::Nothing, false, cabclient::CommitResult::Done},
        {There::File, false, cabclient::CommitResult::Done},
        {There::Link, false, cabclient::CommitResult::Done},
        {There::Nothing, true, cabclient::CommitResult::Done},
        {There::File, true, cabclient::CommitResult::Exists},
        {There::Link, true, cabclient::CommitResult::Exists},
    };
    // Each case builds a fresh tree: a file "outside", the folders out and out/sub, and at
    // out/sub/f either nothing, a file with a second hard link at out/second, or a symbolic link
    // to outside.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "there " << static_cast<int>(c.there) << ", noReplace " << c.noReplace);
        TempDir tmp;
        WriteFile(tmp / "outside", "outside");
        ::mkdir((tmp / "out").c_str(), 0755);
        ::mkdir((tmp / "out/sub").c_str(), 0755);
        if (c.there == There::File) {
            WriteFile(tmp / "out/sub/f", "old");
            // out/second shares the file's data. After a replacing commit it must still read
            // "old", which proves the commit swapped the directory entry and did not write into
            // the old file.
            ASSERT_EQ(::link((tmp / "out/sub/f").c_str(), (tmp / "out/second").c_str()), 0);
        } else if (c.there == There::Link) {
            ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "out/sub/f").c_str()), 0);
        }
        cabclient::OutputTree tree(tmp / "out");
        cabclient::PendingFile file;
        std::string error;
        ASSERT_TRUE(tree.CreatePending({"sub", "f"}, file, error)) << error;
        EXPECT_GT(file.fd, 2);
        // FinalExists is true for the file and for the link alike, and false only when nothing
        // stands at the name.
        EXPECT_EQ(cabclient::OutputTree::FinalExists(file), c.there != There::Nothing);
        ASSERT_EQ(::write(file.fd, "new", 3), 3);
        EXPECT_EQ(tree.CommitPending(file, c.noReplace, error), c.result) << error;
        // Whatever the result, the commit releases the folder handle and sets fd to -1.
        EXPECT_FALSE(file.folder.IsOpen());
        EXPECT_EQ(file.fd, -1);

        EXPECT_EQ(ReadFile(tmp / "outside"), "outside") << "written through a link";
        if (c.there == There::File) {
            EXPECT_EQ(ReadFile(tmp / "out/second"), "old");
        }
        struct stat st;
        ASSERT_EQ(::lstat((tmp / "out/sub/f").c_str(), &st), 0);
        // After Done, f is a regular file holding "new", even where a link stood before. After
        // Exists, the old entry stays as it was.
        if (c.result == cabclient::CommitResult::Done) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile(tmp / "out/sub/f"), "new");
        } else {
            EXPECT_EQ(S_ISLNK(st.st_mode), c.there == There::Link);
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp / "out/sub"))
            left.push_back(entry.path().filename().string());
        // sub must end up holding only "f", so the temporary name was renamed or removed in every
        // case.
        EXPECT_EQ(left, std::vector<std::string>{"f"}) << "a temporary name was left";
    }
}

}  // namespace
