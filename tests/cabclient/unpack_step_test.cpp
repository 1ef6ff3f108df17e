/*
 * Tests CUpdateSteps::UnpackPackage and LocatePackageRoot on cabinets written into a temporary
 * DownTemp folder. UnpackPackage takes the cabinet at g_strCabinetPath and extracts it into
 * "<cabinet>.Folder", after first clearing whatever stands at that name. It sets g_strInstallDir
 * to that folder and m_szManifestName to the cabinet name with its last extension replaced by
 * ".update". LocatePackageRoot runs after it and fills m_strPackageRoot and m_strManifestPath. A
 * scripted front end collects the message boxes. The last test uses the fault hooks to make each
 * file-system operation of an extraction fail in turn with ENOSPC.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "cab_fixture.h"
#include "platform/fault.h"
#include "platform/ui.h"
#include "update/process_values.h"
#include "update/update_steps.h"

namespace {

using cabtest::Exists;
using cabtest::MakeCabinet;
using cabtest::ReadFile;
using cabtest::TempDir;
using cabtest::WriteFile;

class UnpackStep : public ::testing::Test {
protected:
    // The front end is a process-wide pointer that the platform does not own. SetUp points it at
    // m_ui, and TearDown puts the default console front end back before m_ui is destroyed.
    void SetUp() override {
        platform::InstallFrontEnd(&m_ui);
        ::mkdir((m_tmp / "DownTemp").c_str(), 0755);
    }
    void TearDown() override { platform::InstallFrontEnd(nullptr); }

    // Field 0 of a msgbox record is the caption and field 1 the text, so only the texts are
    // collected, in the order they were shown.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : m_ui.Records("msgbox")) texts.push_back(r.fields.at(1));
        return texts;
    }

    TempDir m_tmp;
    platform::ScriptedFrontEnd m_ui;
    CUpdateSteps m_steps;
};

// For patch.cab holding pkg\patch.update and pkg\bin\a.dll, the output is patch.cab.Folder, the
// manifest is patch.update, the root is its pkg folder, and no message is shown.
TEST_F(UnpackStep, ExtractsAndFindsTheTopFolderAndManifest) {
    MakeCabinet(m_tmp / "DownTemp", {{"pkg\\patch.update", "[VerInfo]\n"},
                                     {"pkg\\bin\\a.dll", "dll"}},
                0, "patch");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    EXPECT_EQ(g_strInstallDir, m_tmp / "DownTemp/patch.cab.Folder");
    EXPECT_EQ(m_steps.m_szManifestName, "patch.update");
    ASSERT_EQ(m_steps.LocatePackageRoot(), UPDATE_OK);
    EXPECT_EQ(m_steps.m_strPackageRoot, m_tmp / "DownTemp/patch.cab.Folder/pkg");
    EXPECT_EQ(m_steps.m_strManifestPath, m_tmp / "DownTemp/patch.cab.Folder/pkg/patch.update");
    EXPECT_EQ(ReadFile(m_steps.m_strManifestPath), "[VerInfo]\n");
    EXPECT_TRUE(MessageTexts().empty());
}

// For a.b.cab only ".cab" is replaced, which gives a.b.update and not a.update.
TEST_F(UnpackStep, ManifestNameReplacesTheLastExtension) {
    MakeCabinet(m_tmp / "DownTemp", {{"p\\a.b.update", "x"}}, 0, "a.b");
    g_strCabinetPath = m_tmp / "DownTemp/a.b.cab";
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    EXPECT_EQ(m_steps.m_szManifestName, "a.b.update");
}

// A missing cabinet gives UPDATE_ERROR and one message naming the path, and no extraction folder
// is created.
TEST_F(UnpackStep, MissingCabinetShowsOneMessageAndCreatesNothing) {
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    EXPECT_EQ(m_steps.UnpackPackage(), UPDATE_ERROR);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"待解压的文件" + g_strCabinetPath + "不存在!"}));
    EXPECT_FALSE(Exists(m_tmp / "DownTemp/patch.cab.Folder"));
}

// "patch" has no extension. longName has 100 characters and would give a manifest name of 96 + 7 =
// 103. Both fail with no message and no folder, while fits (96 characters) gives 92 + 7 = 99 and
// is accepted.
TEST_F(UnpackStep, UnusableNamesFailWithoutAMessageAndExtractNothing) {
    const std::string longName = std::string(96, 'n') + ".cab";  // 100 characters
    const std::string fits = std::string(92, 'n') + ".cab";      // .update makes 99
    for (const std::string& name : {std::string("patch"), longName}) {
        SCOPED_TRACE(name);
        // A valid cabinet is built in the temporary root and copied byte for byte under the name
        // being tested.
        WriteFile(m_tmp / "DownTemp/" + name, ReadFile(MakeCabinet(m_tmp.Path(), {{"p\\x", "x"}})));
        g_strCabinetPath = m_tmp / "DownTemp/" + name;
        EXPECT_EQ(m_steps.UnpackPackage(), UPDATE_ERROR);
        EXPECT_FALSE(Exists(g_strCabinetPath + ".Folder"));
    }
    EXPECT_TRUE(MessageTexts().empty());
    WriteFile(m_tmp / "DownTemp/" + fits, ReadFile(MakeCabinet(m_tmp.Path(), {{"p\\x", "x"}})));
    g_strCabinetPath = m_tmp / "DownTemp/" + fits;
    EXPECT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    EXPECT_EQ(m_steps.m_szManifestName.size(), 99u);
}

// A file that is not a cabinet gives UPDATE_ERROR and one message that names the cabinet path.
TEST_F(UnpackStep, FailedExtractionShowsTheCabinetPath) {
    WriteFile(m_tmp / "DownTemp/patch.cab", "this is not a cabinet at all, not even close....");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    EXPECT_EQ(m_steps.UnpackPackage(), UPDATE_ERROR);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                  "解压下载的文件失败【" + g_strCabinetPath +
                                  "】,请确认下载的文件是否正确!"}));
}

// The leftover folder holds AAA-old with its own manifest and a link to a folder outside. After
// unpacking, AAA-old is gone, the root is pkg, and the file behind the link is untouched.
TEST_F(UnpackStep, StaleExtractionFolderIsRemovedFirst) {
    const std::string folder = m_tmp / "DownTemp/patch.cab.Folder";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/AAA-old").c_str(), 0755);
    WriteFile(folder + "/AAA-old/patch.update", "stale");
    ::mkdir((m_tmp / "keep").c_str(), 0755);
    WriteFile(m_tmp / "keep/precious", "p");
    ::symlink((m_tmp / "keep").c_str(), (folder + "/link").c_str());
    MakeCabinet(m_tmp / "DownTemp", {{"pkg\\patch.update", "fresh"}}, 0, "patch");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    ASSERT_EQ(m_steps.LocatePackageRoot(), UPDATE_OK);
    EXPECT_EQ(m_steps.m_strPackageRoot, folder + "/pkg");
    EXPECT_FALSE(Exists(folder + "/AAA-old"));
    EXPECT_EQ(ReadFile(m_tmp / "keep/precious"), "p");  // the link was not followed
}

// patch.cab.Folder is a link to an existing folder, and other.cab.Folder a link to a path that
// does not exist. Each is replaced by a real folder (lstat sees a directory), and nothing is
// created at either target.
TEST_F(UnpackStep, LinkInPlaceOfTheExtractionFolderIsRemovedNotFollowed) {
    ::mkdir((m_tmp / "elsewhere").c_str(), 0755);
    const std::string folder = m_tmp / "DownTemp/patch.cab.Folder";
    ASSERT_EQ(::symlink((m_tmp / "elsewhere").c_str(), folder.c_str()), 0);
    ASSERT_EQ(::symlink((m_tmp / "not-yet").c_str(), (m_tmp / "DownTemp/other.cab.Folder").c_str()), 0);
    MakeCabinet(m_tmp / "DownTemp", {{"pkg\\patch.update", "x"}}, 0, "patch");
    MakeCabinet(m_tmp / "DownTemp", {{"pkg\\other.update", "x"}}, 0, "other");
    for (const char* name : {"patch.cab", "other.cab"}) {
        SCOPED_TRACE(name);
        g_strCabinetPath = m_tmp / "DownTemp/" + name;
        ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
        struct stat st;
        ASSERT_EQ(::lstat(g_strInstallDir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_FALSE(Exists(m_tmp / "elsewhere/pkg"));
    EXPECT_FALSE(Exists(m_tmp / "not-yet"));
}

// The top-level files are skipped, including the one with attribute 0x21. Of the folders Beta and
// zeta, Beta is chosen as the package root.
TEST_F(UnpackStep, TopLevelFilesArePassedOverAndListingIsSortedByNameIgnoringCase) {
    MakeCabinet(m_tmp / "DownTemp", {{"aaa.txt", "1"}, {"ro.txt", "2", 0x21}, {"zeta\\x", "z"},
                                     {"Beta\\patch.update", "b"}},
                0, "patch");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    ASSERT_EQ(m_steps.LocatePackageRoot(), UPDATE_OK);
    EXPECT_EQ(m_steps.m_strPackageRoot, g_strInstallDir + "/Beta");
}

// When the top level holds only files, the result is UPDATE_BAD_PACKAGE, and this step shows no
// message of its own.
TEST_F(UnpackStep, OnlyPlainFilesAtTopLevelMeansNoPackage) {
    MakeCabinet(m_tmp / "DownTemp", {{"a.txt", "1"}, {"b.txt", "2", 0x21}}, 0, "patch");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    EXPECT_EQ(m_steps.LocatePackageRoot(), UPDATE_BAD_PACKAGE);
    EXPECT_TRUE(MessageTexts().empty());  // the driver shows its own message
}

}  // namespace

namespace {

// A disk that fills up while unpacking: every write of the extraction is
// tried as the one that finds no space. The message says so (not "bad
// download"), nothing half-unpacked is left, and the download stays.
TEST_F(UnpackStep, FullDiskWhileUnpackingSaysSoAndLeavesNoPartialFolder) {
    // A run with the failure point set at 1000000, far beyond the run, counts the operations of an
    // undisturbed extraction. That count gives the number of positions to try.
    MakeCabinet(m_tmp / "DownTemp", {{"pkg\\patch.update", "[VerInfo]\n"},
                                     {"pkg\\bin\\a.dll", std::string(70000, 'a')},
                                     {"pkg\\b.dat", std::string(5000, 'b')}},
                0, "patch");
    g_strCabinetPath = m_tmp / "DownTemp/patch.cab";
    platform::FailFsOpAt(1000000);
    ASSERT_EQ(m_steps.UnpackPackage(), UPDATE_OK);
    const uint64_t total = platform::FsOpCount();

    int diskFull = 0;
    for (uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        // The folder is removed before each try, so every try extracts from scratch.
        std::filesystem::remove_all(m_tmp / "DownTemp/patch.cab.Folder");
        // Each try gets its own front end, so only its own message boxes are counted. m_ui is put
        // back before the checks, while ui is still alive.
        platform::ScriptedFrontEnd ui;
        platform::InstallFrontEnd(&ui);
        platform::FailFsOpAt(n, ENOSPC);
        const int result = m_steps.UnpackPackage();
        // The failure point is set back to 0 right after the run, before the checks that follow.
        platform::FailFsOpAt(0);
        platform::InstallFrontEnd(&m_ui);
        // The downloaded cabinet must survive every try, even one whose extraction failed.
        EXPECT_TRUE(Exists(m_tmp / "DownTemp/patch.cab"));
        // Some positions can fail without the run failing. Only runs that fail are required to
        // leave no folder behind.
        if (result == UPDATE_OK) continue;
        EXPECT_FALSE(Exists(m_tmp / "DownTemp/patch.cab.Folder"));
        for (const auto& r : ui.Records("msgbox")) {
            if (r.fields.at(1) == "磁盘空间不足,解压下载的文件【" + m_tmp / "DownTemp/patch.cab" +
                                      "】失败,请释放空间后重试!") {
                ++diskFull;
            }
        }
    }
    // At least one failing position must have produced the disk-full message naming the cabinet.
    EXPECT_GT(diskFull, 0);
}

}  // namespace
