// The handle-based calls an extraction writes its output with: nothing is
// ever created, replaced or written through a link planted in the tree, and
// their fault-injection accounting is what the sweeps of the callers expect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/fault.h"
#include "platform/file_stamp.h"
#include "platform/folder.h"
#include "platform/handle_io.h"
#include "platform/path_probe.h"
#include "temp_dir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Kinds of entry that can already hold the destination name before a test moves or links onto it;
// Plant sets up each one at dir/"target".
enum class Target { Missing, File, LinkToOutside, DanglingLink, Folder };

// Puts the target kind at dir/"target"; "outside" is a file a link points to.
void Plant(const TempDir& dir, Target target) {
    // "outside" is written for every kind, so the check that it still reads "outside" runs in
    // every case, even where no link points at it.
    TempDir::Write(dir / "outside", "outside");
    switch (target) {
        case Target::Missing:
            break;
        case Target::File:
            TempDir::Write(dir / "target", "old");
            // A second hard link to the old file shows whether the old data was written in place:
            // if "other-name" still reads "old", only the name was taken over.
            fs::create_hard_link(dir / "target", dir / "other-name");
            break;
        case Target::LinkToOutside:
            fs::create_symlink(dir / "outside", dir / "target");
            break;
        case Target::DanglingLink:
            // The link names an entry that never exists, so anything that followed it would create
            // dir/nowhere.
            fs::create_symlink(dir / "nowhere", dir / "target");
            break;
        case Target::Folder:
            fs::create_directory(dir / "target");
            break;
    }
}

// symlink_status does not follow a final link, so a link left at the name reads as not plain, even
// when it points at a plain file.
bool IsPlainFile(const std::string& path) {
    return fs::is_regular_file(fs::symlink_status(path));
}

}  // namespace

// The table shows that MoveReplacing replaces any entry except a folder, links included, while
// LinkNoReplace fails with EEXIST whenever anything holds the name, even a dangling link.
TEST(FolderOutput, GivingAFileItsNameNeverGoesThroughWhatStandsThere) {
    struct Case {
        Target target;
        bool replacing;  // MoveReplacing, else LinkNoReplace
        bool succeeds;
        int error;  // when it fails
    };
    const Case cases[] = {
        {Target::Missing, true, true, 0},
        {Target::File, true, true, 0},
        {Target::LinkToOutside, true, true, 0},
        {Target::DanglingLink, true, true, 0},
        {Target::Folder, true, false, EISDIR},
        {Target::Missing, false, true, 0},
        {Target::File, false, false, EEXIST},
        {Target::LinkToOutside, false, false, EEXIST},
        {Target::DanglingLink, false, false, EEXIST},
        {Target::Folder, false, false, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target kind " << static_cast<int>(c.target)
                                        << (c.replacing ? ", replacing move" : ", second name"));
        TempDir dir;
        Plant(dir, c.target);
        TempDir::Write(dir / "new", "new");
        const Folder folder = Folder::OpenTrusted(dir.Path());
        // Cleared so that a failure's code is the one the call set, not one left over from Plant
        // or Write.
        errno = 0;
        const bool done = c.replacing ? folder.MoveReplacing("new", folder, "target")
                                      : folder.LinkNoReplace("new", folder, "target");
        EXPECT_EQ(done, c.succeeds);
        if (!done) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(TempDir::Read(dir / "outside"), "outside") << "written through a link";
        if (c.target == Target::File) {
            EXPECT_EQ(TempDir::Read(dir / "other-name"), "old") << "another name of the file";
        }
        if (c.succeeds) {
            EXPECT_TRUE(IsPlainFile(dir / "target"));
            EXPECT_EQ(TempDir::Read(dir / "target"), "new");
            // A replacing move takes the source name away, while a second name leaves "new" in
            // place, so the source remains only in the LinkNoReplace rows.
            EXPECT_EQ(fs::exists(dir / "new"), !c.replacing);
        } else {
            EXPECT_EQ(TempDir::Read(dir / "new"), "new") << "the source stays";
            if (c.target == Target::File) {
                // Only the File kind has old contents to check; a failed call must leave them as
                // they were.
                EXPECT_EQ(TempDir::Read(dir / "target"), "old");
            }
        }
    }
}

TEST(FolderOutput, CreatingAndEnteringRefuseALinkAndCountAsTheirCallersExpect) {
    TempDir dir;
    fs::create_directory(dir / "outside-folder");
    TempDir::Write(dir / "outside", "outside");
    fs::create_directory(dir / "root");
    fs::create_directory(dir / "root/existing");
    fs::create_symlink(dir / "outside-folder", dir / "root/folder-link");
    fs::create_symlink(dir / "outside", dir / "root/file-link");
    fs::create_symlink(dir / "nowhere", dir / "root/dangling");
    TempDir::Write(dir / "root/file", "old contents");

    // Reset after the setup above so that only the calls under test are counted.
    ResetFsOpCount();
    // Both "new" and "deeper" are missing, so two levels are made, yet the count checked below is
    // still one.
    const Folder root = Folder::CreateAndOpenTrusted(dir / "root/new/deeper");
    ASSERT_TRUE(root.IsOpen()) << "made with its missing parents";
    EXPECT_EQ(FsOpCount(), 1u) << "one operation: the open";
    const Folder top = Folder::OpenTrusted(dir / "root");
    ASSERT_TRUE(top.IsOpen());

    // Looks and a duplicate handle are not operations.
    ResetFsOpCount();
    EntryKind kind = EntryKind::Missing;
    bool readOnly = true;
    EXPECT_TRUE(top.Peek("folder-link", &kind));
    EXPECT_EQ(kind, EntryKind::Link);
    EXPECT_TRUE(top.Peek("dangling", &kind));
    EXPECT_EQ(kind, EntryKind::Link);
    EXPECT_TRUE(top.Peek("file", &kind, &readOnly));
    EXPECT_EQ(kind, EntryKind::File);
    EXPECT_FALSE(readOnly);
    errno = 0;
    EXPECT_FALSE(top.Peek("missing", &kind));
    EXPECT_EQ(errno, ENOENT);
    std::vector<std::string> names;
    EXPECT_TRUE(top.PeekNames(names));
    // Six entries: existing, folder-link, file-link, dangling, file, and "new", which the
    // CreateAndOpenTrusted call above made.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_TRUE(top.Duplicate().IsOpen());
    // AnythingAt sees the link itself, not its missing target, so a dangling link counts as
    // present.
    EXPECT_TRUE(AnythingAt(dir / "root/dangling")) << "a dangling link is something";
    EXPECT_FALSE(AnythingAt(dir / "root/missing"));
    EXPECT_EQ(FsOpCount(), 0u);

    // Entering: one operation each; a link is never entered.
    bool made = true;
    // folder-link points at a real folder, yet the call neither opens nor creates anything, and
    // made stays false; the is_empty check below confirms nothing was made through it.
    EXPECT_FALSE(top.MakeAndOpenChild("folder-link", &made).IsOpen());
    EXPECT_FALSE(made);
    EXPECT_TRUE(top.MakeAndOpenChild("existing", &made).IsOpen());
    EXPECT_FALSE(made);
    EXPECT_TRUE(top.MakeAndOpenChild("made", &made).IsOpen());
    EXPECT_TRUE(made);
    // Three calls, three operations: the refused link and the folder that already existed count as
    // much as the new one.
    EXPECT_EQ(FsOpCount(), 3u);
    EXPECT_TRUE(fs::is_empty(dir / "outside-folder"));

    // A failure injected at the creation creates nothing, but a folder that
    // is there still opens.
    FailFsOpAt(1);
    EXPECT_FALSE(top.MakeAndOpenChild("not-made", &made).IsOpen());
    EXPECT_FALSE(fs::exists(dir / "root/not-made"));
    FailFsOpAt(1);
    EXPECT_TRUE(top.MakeAndOpenChild("existing", &made).IsOpen());
    // Set back to 0 before the count is reset, so the file calls below run with no injected
    // failure.
    FailFsOpAt(0);

    // Creating or emptying a file: never through a link, one operation.
    ResetFsOpCount();
    errno = 0;
    // The call reports ELOOP rather than opening the file that the link points at.
    EXPECT_LT(top.CreateOrTruncateFile("file-link"), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_LT(top.CreateOrTruncateFile("dangling"), 0);
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link's target was created";
    EXPECT_EQ(TempDir::Read(dir / "outside"), "outside");
    const int fd = top.CreateOrTruncateFile("file");
    // A handle above 2 cannot be one of the standard streams, so this is a newly opened handle.
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(CloseHandle(fd));
    EXPECT_EQ(TempDir::Read(dir / "root/file"), "") << "emptied";
    // Four operations: two refused creations, the one that emptied "file", and CloseHandle, which
    // Peek-style looks do not match.
    EXPECT_EQ(FsOpCount(), 4u);
}

TEST(HandleIo, WholeTransfersAndWhatAHandleIs) {
    TempDir dir;
    TempDir::Write(dir / "f", "0123456789");
    const int fd = ::open((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    // Asking for 16 bytes from offset 4 of a 10-byte file returns 6: a short count at the end, not
    // a failure.
    EXPECT_EQ(ReadAllAt(fd, 4, buffer, 16), 6) << "to the end of the file";
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_TRUE(WriteAllAt(fd, 8, "AB", 2));
    // Since WriteAllAt left the position at 0, WriteAll writes "xy" at offsets 0 and 1 and leaves
    // the position at 2.
    EXPECT_TRUE(WriteAll(fd, "xy", 2)) << "at the position, which WriteAllAt left alone";
    // From position 2 the last 8 bytes read "234567AB": the "89" at offsets 8 and 9 was
    // overwritten by "AB".
    EXPECT_EQ(ReadAll(fd, buffer, 16), 8) << "from after the two written";
    EXPECT_EQ(std::string(buffer, 8), "234567AB");
    HandleInfo info;
    ASSERT_TRUE(GetHandleInfo(fd, &info));
    EXPECT_EQ(info.kind, HandleKind::File);
    // Still 10 bytes: every write landed inside the file, so none extended it.
    EXPECT_EQ(info.size, 10u);
    ::close(fd);
    EXPECT_EQ(TempDir::Read(dir / "f"), "xy234567AB");

    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(GetHandleInfo(folder, &info));
    EXPECT_EQ(info.kind, HandleKind::Folder);
    ::close(folder);
    EXPECT_FALSE(GetHandleInfo(folder, &info)) << "closed";

    // A full device: the caller learns ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        errno = 0;
        EXPECT_FALSE(WriteAll(full, "x", 1));
        EXPECT_EQ(errno, ENOSPC);
        ASSERT_TRUE(GetHandleInfo(full, &info));
        // A character device is reported as Other, neither File nor Folder.
        EXPECT_EQ(info.kind, HandleKind::Other);
        ::close(full);
    }
}

TEST(FileStamp, TimeAndAccessGoThroughTheHandle) {
    TempDir dir;
    // The modes below are for the usual file mask; the layer reads the
    // process's mask once, so it is not changed here.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    if (mask != 022) GTEST_SKIP() << "file mask " << mask;
    struct Case {
        bool readOnly, runnable;
        mode_t mode;
    };
    const Case cases[] = {
        {false, false, 0644}, {true, false, 0444}, {false, true, 0755}, {true, true, 0555}};
    for (const Case& c : cases) {
        const std::string path = dir / ("f" + std::to_string(c.mode));
        // 0600 is none of the expected modes, so each case proves that SetNewFileAccessOfHandle
        // changed the bits.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(SetNewFileAccessOfHandle(fd, c.readOnly, c.runnable));
        EXPECT_TRUE(SetFileTimeOfHandle(fd, 1000000000));
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.readOnly << c.runnable;
        EXPECT_EQ(st.st_mtime, 1000000000);
    }
}
