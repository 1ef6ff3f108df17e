// No downgrades once keys are configured: versions compare part by part, a
// lower or missing version is refused before anything changes, the record is
// replaced only after an install.
#include <gtest/gtest.h>

#include "trust_fixture.h"
#include "update/package_trust.h"

namespace trusttest {
namespace {

// Each pair is compared both ways, and swapping must negate the order. Missing parts count as zero
// ("2.14" equals "2.14.0"), leading zeros and surrounding spaces are ignored, parts compare as
// numbers ("10.0" > "9.99"), and 18-digit parts are accepted.
TEST(VersionTest, ParsesAndComparesPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2.14.3", "2.14.3", 0}, {"2.14.3", "2.9.9", 1},
        {"2.14", "2.14.0", 0},   {"2.14", "2.14.1", -1},
        {"10.0", "9.99", 1},     {"02.1", "2.01", 0},
        {" 3.0 ", "3", 0},       {"1.2.3.4.5", "1.2.3.4.6", -1},
        {"0", "0.0.0.1", -1},    {"123456789012345678", "123456789012345677", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        std::vector<uint64_t> a, b;
        ASSERT_TRUE(ParseVersion(c.a, a));
        ASSERT_TRUE(ParseVersion(c.b, b));
        EXPECT_EQ(CompareVersions(a, b), c.order);
        EXPECT_EQ(CompareVersions(b, a), -c.order);
    }
    // Rejects empty parts, letters, signs and commas, a 19-digit part even though it fits in
    // uint64_t, and 17 parts while 5 are accepted.
    for (const char* bad : {"", ".", "2.", ".2", "2..3", "2.x", "v2", "2.14-beta", "-1", "+1",
                            "1,2", "1234567890123456789", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"}) {
        SCOPED_TRACE(bad);
        // Preset to {99} so the check that follows proves a failed parse leaves the output
        // untouched.
        std::vector<uint64_t> parts{99};
        EXPECT_FALSE(ParseVersion(bad, parts));
        EXPECT_EQ(parts, std::vector<uint64_t>{99});
    }
}

class VersionRunTest : public TrustFixture {
  protected:
    int InstallSigned(const std::string& version) {
        auto images = BuildPackage({.version = version});
        Sign(images, *key_);
        PutPackage(images);
        return RunUpdate();
    }
};

// "Equal with another spelling" installs and rewrites the record as "2.14". A damaged record
// refuses even 9.9, and a missing version is refused with the same lower-version text.
TEST_F(VersionRunTest, LowerOrMissingVersionsAreRefusedEqualAndHigherInstall) {
    TrustKeys({key_.get()});
    struct Case {
        const char* what;
        std::string recorded;  // Update.version before; "-" for none
        std::string offered;   // empty: no Version= in the manifest
        bool installs;
        std::string recordedAfter;
    } cases[] = {
        {"first install", "-", "2.14.3", true, "2.14.3\n"},
        {"higher", "2.14.3\n", "2.15", true, "2.15\n"},
        {"equal reinstalls", "2.14.3\n", "2.14.3", true, "2.14.3\n"},
        {"equal with another spelling", "2.14.0\n", "2.14", true, "2.14\n"},
        {"lower", "2.14.3\n", "2.9.9", false, "2.14.3\n"},
        {"missing version", "2.14.3\n", "", false, "2.14.3\n"},
        {"missing version on a first install", "-", "", false, "-"},
        {"unreadable version", "-", "2.x", false, "-"},
        {"damaged record", "garbage\n", "9.9", false, "garbage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Record, installation and download are reset for every case so no case inherits the
        // previous one's state.
        fs::remove(root_ / "Update.version");
        if (c.recorded != "-") WriteFile(root_ / "Update.version", c.recorded);
        WriteFile(install_ / "Game.dll", "old game");
        fs::remove_all(install_ / "Data");
        fs::remove_all(downTemp_);
        EXPECT_EQ(InstallSigned(c.offered), c.installs ? UPDATE_OK : UPDATE_ERROR);
        EXPECT_EQ(Snapshot(install_), c.installs ? NewInstall() : OldInstall());
        if (c.installs) {
            EXPECT_TRUE(Messages().empty());
        } else {
            EXPECT_EQ(Messages(), std::vector<std::string>{kLowerVersionText});
            EXPECT_TRUE(fs::exists(downTemp_ / "patch.cab"));
        }
        // "-" means no record file, the same marker as recorded.
        EXPECT_EQ(fs::exists(root_ / "Update.version") ? ReadFile(root_ / "Update.version") : "-",
                  c.recordedAfter);
        // Neither outcome may leave the temporary record name behind.
        EXPECT_FALSE(fs::exists(root_ / "Update.version.new"));
    }
}

TEST_F(VersionRunTest, NotifyModeRefusesWithoutAMessageBox) {
    TrustKeys({key_.get()});
    WriteFile(root_ / "Update.version", "3.0\n");
    // A positive window id selects notify mode: the downgrade is still refused, only without a
    // box.
    g_nResultWndId = 4;
    EXPECT_EQ(InstallSigned("2.0"), UPDATE_ERROR);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Snapshot(install_), OldInstall());
}

// Without Update.keys a package with no version installs, and the existing record stays 9.0.
TEST_F(VersionRunTest, WithoutKeysNoVersionIsNeededOrRecorded) {
    auto images = BuildPackage({.version = ""});
    PutPackage(images);
    WriteFile(root_ / "Update.version", "9.0\n");
    EXPECT_EQ(RunUpdate(), UPDATE_OK);
    EXPECT_EQ(Snapshot(install_), NewInstall());
    EXPECT_EQ(ReadFile(root_ / "Update.version"), "9.0\n");
}

TEST_F(VersionRunTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
    TrustKeys({key_.get()});
    WriteFile(root_ / "victim.txt", "keep me");
    // A symlink at the temporary name points at victim.txt; the install must leave the victim
    // unchanged and end with Update.version as a regular file holding 4.1.
    fs::create_symlink(root_ / "victim.txt", root_ / "Update.version.new");
    EXPECT_EQ(InstallSigned("4.1"), UPDATE_OK);
    EXPECT_EQ(ReadFile(root_ / "victim.txt"), "keep me");
    EXPECT_EQ(ReadFile(root_ / "Update.version"), "4.1\n");
    EXPECT_FALSE(fs::is_symlink(root_ / "Update.version"));
}

}  // namespace
}  // namespace trusttest
