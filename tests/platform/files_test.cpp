/*
 * Exercises the Win32-style file functions on POSIX: attribute words, move and copy rules,
 * listings sorted without regard to case, one-level folder creation, tree deletion, DOS
 * timestamps, the system directory and the path lookup that ignores case. Every function routes
 * its file-system work through the shared fault counter, so arming FailFsOpAt(1) makes the next
 * call fail before it changes anything. Folder::DeleteTree is checked against its opened folder's
 * path being swapped for a link. Each test builds its own files in a TempDir and reads them back
 * with TempDir or std::filesystem.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/fault.h"
#include "platform/folder.h"
#include "temp_dir.h"

using namespace platform;

TEST(Files, AttributeWords) {
    TempDir dir;
    TempDir::Write(dir / "plain", "x");
    std::filesystem::create_directory(dir / "folder");
    // A file created outside the platform layer reads as archive (0x20), and a folder as 0x10; a
    // missing path gives INVALID_FILE_ATTRIBUTES.
    EXPECT_EQ(GetFileAttributes(dir / "plain"), 0x20u) << "made by someone else: archive";
    EXPECT_EQ(GetFileAttributes(dir / "folder"), 0x10u);
    EXPECT_EQ(GetFileAttributes(dir / "missing"), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(SetFileAttributes(dir / "plain", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    // The lookup ignores case, so "PLAIN" reaches plain, and read-only plus archive reads back as
    // 0x21.
    EXPECT_EQ(GetFileAttributes(dir / "PLAIN"), 0x21u);
    EXPECT_FALSE(DeleteFile(dir / "plain")) << "read-only";
    EXPECT_TRUE(SetFileAttributes(dir / "plain", FILE_ATTRIBUTE_NORMAL));
    // Once every flag is cleared, the word reads back as normal (0x80), not as 0.
    EXPECT_EQ(GetFileAttributes(dir / "plain"), 0x80u) << "no flag left: normal";
    EXPECT_TRUE(DeleteFile(dir / "plain"));
    EXPECT_FALSE(FileExists(dir / "plain"));
    EXPECT_FALSE(DeleteFile(dir / "folder")) << "folders are not files";
    EXPECT_FALSE(SetFileAttributes(dir / "missing", FILE_ATTRIBUTE_NORMAL));

    // What the cabinet client asks for (attribs & 0x27) reads back as given.
    TempDir::Write(dir / "f", "x");
    // Each pair is the word set and the word read back. Setting 0 or 0x80 reads as 0x80, while
    // 0x81 reads as 0x01, because normal is dropped as soon as any other flag is present.
    const std::pair<uint32_t, uint32_t> words[] = {{0x00, 0x80}, {0x01, 0x01}, {0x02, 0x02},
                                                   {0x22, 0x22}, {0x27, 0x27}, {0x20, 0x20},
                                                   {0x80, 0x80}, {0x81, 0x01}};
    for (const auto& [set, read] : words) {
        EXPECT_TRUE(SetFileAttributes(dir / "f", set));
        EXPECT_EQ(GetFileAttributes(dir / "f"), read) << "set " << set;
    }
    // On a folder, hidden joins the folder bit to give 0x12, and normal clears it back to 0x10.
    EXPECT_TRUE(SetFileAttributes(dir / "folder", 0x02));
    EXPECT_EQ(GetFileAttributes(dir / "folder"), 0x12u);
    EXPECT_TRUE(SetFileAttributes(dir / "folder", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes(dir / "folder"), 0x10u);
}

TEST(Files, MoveFailsOnExistingTargetCopyOverwrites) {
    TempDir dir;
    TempDir::Write(dir / "a", "AAA");
    TempDir::Write(dir / "b", "B");
    // MoveFile refuses an existing target and leaves its bytes untouched.
    EXPECT_FALSE(MoveFile(dir / "a", dir / "b"));
    EXPECT_EQ(TempDir::Read(dir / "b"), "B");
    EXPECT_TRUE(MoveFile(dir / "a", dir / "c"));
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_FALSE(MoveFile(dir / "a", dir / "d")) << "source gone";

    // Read-only files can be moved (the backup step relies on it only after
    // clearing the flag, but Windows allows it too).
    SetFileAttributes(dir / "c", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(MoveFile(dir / "c", dir / "a"));
    EXPECT_EQ(GetFileAttributes(dir / "a"), 0x01u) << "read-only alone";

    // A copy carries the source's attribute word along with its bytes. A read-only target blocks
    // the overwrite, and failIfExists blocks any existing target.
    EXPECT_TRUE(CopyFile(dir / "a", dir / "b", false));
    EXPECT_EQ(TempDir::Read(dir / "b"), "AAA");
    EXPECT_EQ(GetFileAttributes(dir / "b"), 0x01u) << "attributes travel with the copy";
    EXPECT_FALSE(CopyFile(dir / "a", dir / "b", false)) << "target read-only";
    SetFileAttributes(dir / "b", FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(CopyFile(dir / "a", dir / "b", true)) << "failIfExists";
    TempDir::Write(dir / "a2", "longer content");
    // The longer source replaces the target completely.
    EXPECT_TRUE(CopyFile(dir / "a2", dir / "b", false));
    EXPECT_EQ(TempDir::Read(dir / "b"), "longer content");
    SetFileAttributes(dir / "a", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(CopyFile(dir / "a", dir / "b", false));
    EXPECT_EQ(GetFileAttributes(dir / "b"), 0x02u);
    EXPECT_TRUE(MoveFile(dir / "b", dir / "moved"));
    EXPECT_EQ(GetFileAttributes(dir / "moved"), 0x02u) << "a move keeps them";
    EXPECT_FALSE(CopyFile(dir / "missing", dir / "x", false));
    EXPECT_FALSE(FileExists(dir / "x"));
}

TEST(Files, ListingSortedIgnoringCaseWithAttributes) {
    TempDir dir;
    TempDir::Write(dir / "list/beta.txt", "");
    TempDir::Write(dir / "list/Alpha.txt", "");
    TempDir::Write(dir / "list/ro", "");
    SetFileAttributes(dir / "list/ro", FILE_ATTRIBUTE_READONLY);
    std::filesystem::create_directory(dir / "list/Gamma");
    std::vector<DirEntry> entries;
    // "LIST" resolves to list, and entries are ordered ignoring case, so Alpha, beta, Gamma and ro
    // come in that order; the default listing leaves out "." and "..".
    ASSERT_TRUE(ListDirectory(dir / "LIST", entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "Alpha.txt");
    EXPECT_EQ(entries[1].name, "beta.txt");
    EXPECT_EQ(entries[2].name, "Gamma");
    EXPECT_EQ(entries[2].attributes, 0x10u);
    EXPECT_EQ(entries[3].name, "ro");
    EXPECT_EQ(entries[3].attributes, 0x01u);
    EXPECT_EQ(entries[0].attributes, 0x20u);

    // Passing true as the third argument adds "." and ".." at the front, giving six entries.
    ASSERT_TRUE(ListDirectory(dir / "list", entries, true));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_FALSE(ListDirectory(dir / "missing", entries));
    // A failed listing leaves the vector empty rather than holding the previous result.
    EXPECT_TRUE(entries.empty());
}

TEST(Files, CreateDirectoryOneLevel) {
    TempDir dir;
    EXPECT_TRUE(CreateDirectory(dir / "new"));
    EXPECT_FALSE(CreateDirectory(dir / "new")) << "exists";
    EXPECT_FALSE(CreateDirectory(dir / "a/b")) << "parent missing";
    // "NEW" resolves to the existing new, and Child keeps its own case.
    EXPECT_TRUE(CreateDirectory(dir / "NEW/Child"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new/Child"));
}

TEST(Files, DeleteTreeRemovesReadOnlyEntriesAndNeverFollowsLinks) {
    TempDir dir;
    TempDir::Write(dir / "outside/keep.txt", "precious");
    TempDir::Write(dir / "tree/a/b/file", "x");
    TempDir::Write(dir / "tree/ro", "x");
    SetFileAttributes(dir / "tree/ro", FILE_ATTRIBUTE_READONLY);
    ::chmod((dir / "tree/a/b").c_str(), 0500);
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/a/link");
    std::filesystem::create_symlink(dir / "outside/keep.txt", dir / "tree/filelink");

    EXPECT_TRUE(DeleteTree(dir / "tree"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ(TempDir::Read(dir / "outside/keep.txt"), "precious");

    // A link given as the tree itself is removed as a link.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "linkroot");
    EXPECT_TRUE(DeleteTree(dir / "linkroot"));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep.txt"));

    TempDir::Write(dir / "single", "x");
    EXPECT_TRUE(DeleteTree(dir / "single"));
    // A second delete finds nothing and reports failure.
    EXPECT_FALSE(DeleteTree(dir / "single")) << "nothing there";
}

TEST(Files, DosTimeIsLocalTime) {
    TempDir dir;
    TempDir::Write(dir / "f", "x");
    // 2011-09-14 13:45:30: date (31 << 9) | (9 << 5) | 14, time (13 << 11) | (45 << 5) | 15.
    const uint16_t date = static_cast<uint16_t>((31 << 9) | (9 << 5) | 14);
    // The DOS time stores seconds halved, so 15 in the low five bits means tm_sec 30 below.
    const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 15);
    struct stat before;
    ::stat((dir / "f").c_str(), &before);
    ASSERT_TRUE(SetFileTimeFromDos(dir / "f", date, time));
    struct tm local = {};
    local.tm_year = 111;
    local.tm_mon = 8;
    local.tm_mday = 14;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    // tm_isdst -1 lets mktime choose daylight saving, so the expected value follows the local
    // zone, as the DOS conversion does.
    local.tm_isdst = -1;
    struct stat after;
    ::stat((dir / "f").c_str(), &after);
    EXPECT_EQ(after.st_mtime, ::mktime(&local));
    EXPECT_EQ(after.st_atime, before.st_atime) << "access time untouched";

    const uint16_t feb29_2011 = static_cast<uint16_t>((31 << 9) | (2 << 5) | 29);
    const uint16_t feb29_2012 = static_cast<uint16_t>((32 << 9) | (2 << 5) | 29);
    // Day 29 of month 2 is refused for year offset 31 and accepted for offset 32, so the date is
    // checked against leap years.
    EXPECT_FALSE(SetFileTimeFromDos(dir / "f", feb29_2011, 0));
    EXPECT_TRUE(SetFileTimeFromDos(dir / "f", feb29_2012, 0));
    // A zero date, hour 24, minute 60 and a seconds field of 30 (60 seconds once doubled) are each
    // rejected.
    EXPECT_FALSE(SetFileTimeFromDos(dir / "f", 0, 0)) << "month 0";
    EXPECT_FALSE(SetFileTimeFromDos(dir / "f", date, static_cast<uint16_t>(24 << 11)));
    EXPECT_FALSE(SetFileTimeFromDos(dir / "f", date, static_cast<uint16_t>(60 << 5)));
    EXPECT_FALSE(SetFileTimeFromDos(dir / "f", date, 30));
    EXPECT_FALSE(SetFileTimeFromDos(dir / "missing", date, time));
}

TEST(Files, SystemDirectoryFromEnvironment) {
    ::setenv("MG_SYSTEM_DIR", "/opt/sys/", 1);
    // The trailing slash is stripped from MG_SYSTEM_DIR; without the variable, a non-empty
    // fallback is still returned.
    EXPECT_EQ(GetSystemDirectory(), "/opt/sys");
    ::unsetenv("MG_SYSTEM_DIR");
    EXPECT_FALSE(GetSystemDirectory().empty());
}

TEST(Files, EveryOperationGoesThroughTheFaultCounter) {
    TempDir dir;
    TempDir::Write(dir / "a", "x");
    std::vector<DirEntry> entries;
    FailFsOpAt(1);
    // Each FailFsOpAt(1) makes the very next operation fail, and each call then reports failure
    // without touching the files.
    EXPECT_FALSE(FileExists(dir / "a"));
    FailFsOpAt(1);
    EXPECT_EQ(GetFileAttributes(dir / "a"), INVALID_FILE_ATTRIBUTES);
    FailFsOpAt(1);
    EXPECT_FALSE(CopyFile(dir / "a", dir / "b", false));
    FailFsOpAt(1);
    EXPECT_FALSE(MoveFile(dir / "a", dir / "b"));
    FailFsOpAt(1);
    EXPECT_FALSE(ListDirectory(dir.Path(), entries));
    FailFsOpAt(1);
    EXPECT_FALSE(DeleteTree(dir / "a"));
    FailFsOpAt(1);
    EXPECT_FALSE(DeleteFile(dir / "a"));
    EXPECT_TRUE(FileExists(dir / "a")) << "the failed calls did nothing";
    EXPECT_FALSE(FileExists(dir / "b"));
    // After the last arming, the failed DeleteFile was operation 1 and the two FileExists checks
    // were operations 2 and 3.
    EXPECT_EQ(FsOpCount(), 3u);
    FailFsOpAt(0);
}

TEST(Files, LookupAfterMovesCopiesAndTreeDeletes) {
    TempDir dir;
    TempDir::Write(dir / "Game.dll", "x");
    // The source spelled game.DLL resolves to Game.dll; afterwards the lookup no longer finds the
    // old name in any case, but finds the new one.
    ASSERT_TRUE(MoveFile(dir / "game.DLL", dir / "Game.dll1316000000"));
    EXPECT_FALSE(FileExists(dir / "GAME.DLL"));
    EXPECT_TRUE(FileExists(dir / "game.dll1316000000"));
    ASSERT_TRUE(CopyFile(dir / "GAME.DLL1316000000", dir / "Game.dll", false));
    EXPECT_TRUE(FileExists(dir / "game.dll"));
    ASSERT_TRUE(CreateDirectory(dir / "Tree"));
    ASSERT_TRUE(CreateDirectory(dir / "TREE/Inner"));
    TempDir::Write(dir / "Tree/Inner/f", "x");
    EXPECT_TRUE(FileExists(dir / "tree/inner/F"));
    ASSERT_TRUE(DeleteTree(dir / "tree"));
    // After DeleteTree, neither the folder nor the entries inside it are found, under any
    // spelling.
    EXPECT_FALSE(FileExists(dir / "TREE"));
    EXPECT_FALSE(FileExists(dir / "tree/inner"));
    ASSERT_TRUE(CreateDirectory(dir / "tree"));
    EXPECT_TRUE(FileExists(dir / "TREE")) << "a new folder of the same name is found";
    // The recreated tree is found, but the old Inner is not remembered inside it.
    EXPECT_FALSE(FileExists(dir / "tree/inner"));
}

TEST(Files, FolderDeleteTreeStaysInTheOpenedFolder) {
    TempDir dir;
    TempDir::Write(dir / "outside/x.Folder/keep.txt", "precious");
    TempDir::Write(dir / "DownTemp/x.Folder/a/file", "x");
    TempDir::Write(dir / "DownTemp/x.Folder/ro", "x");
    SetFileAttributes(dir / "DownTemp/x.Folder/ro", FILE_ATTRIBUTE_READONLY);
    std::filesystem::create_directory_symlink(dir / "outside", dir / "DownTemp/x.Folder/link");
    // The opened Folder keeps acting on the folder that was opened, not on whatever its path later
    // names.
    const Folder downTemp = Folder::OpenTrusted(dir / "DownTemp");
    ASSERT_TRUE(downTemp.IsOpen());

    // The folder's path now leads through a link to another tree of the
    // same shape; the delete must still act on the folder that was opened.
    std::filesystem::rename(dir / "DownTemp", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "DownTemp");
    EXPECT_TRUE(downTemp.DeleteTree("x.Folder"));
    // The delete removed x.Folder from the folder that was opened, which now lives at moved, and
    // left the same-shaped tree reached through the new link alone.
    EXPECT_FALSE(std::filesystem::exists(dir / "moved/x.Folder"));
    EXPECT_EQ(TempDir::Read(dir / "outside/x.Folder/keep.txt"), "precious");

    // Deleting a name that is already gone counts as success, while a name containing a path is
    // refused and nothing outside is touched.
    EXPECT_TRUE(downTemp.DeleteTree("x.Folder")) << "nothing there is success";
    EXPECT_FALSE(downTemp.DeleteTree("../outside")) << "one name, never a path";
    EXPECT_TRUE(std::filesystem::exists(dir / "outside/x.Folder"));
}
