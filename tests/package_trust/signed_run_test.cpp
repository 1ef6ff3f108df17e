// Update with trusted keys: a signed package installs; anything else is
// refused before the installation or the download changes.
#include <gtest/gtest.h>

#include <functional>

#include "cabclient/cab_extractor.h"
#include "trust_fixture.h"
#include "update/package_trust.h"

namespace trusttest {
namespace {

class SignedRunTest : public TrustFixture {
  protected:
    // Runs the update and checks that it was refused for its signature with
    // nothing changed: installation as before, the download kept, nothing
    // unpacked.
    void ExpectRefused(const std::map<std::string, std::string>& download,
                       const char* message = kBadSignatureText) {
        EXPECT_EQ(RunUpdate(), UPDATE_ERROR);
        EXPECT_EQ(Messages(), std::vector<std::string>{message});
        EXPECT_EQ(Snapshot(install_), OldInstall());
        EXPECT_EQ(Snapshot(downTemp_), download);
        EXPECT_FALSE(fs::exists(root_ / "Update.version"));
    }
};

TEST_F(SignedRunTest, SignedPackageInstallsAndRecordsItsVersion) {
    TrustKeys({key_.get()});
    auto images = BuildPackage({});
    Sign(images, *key_);
    PutPackage(images);
    EXPECT_EQ(RunUpdate(), UPDATE_OK);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Snapshot(install_), NewInstall());
    EXPECT_EQ(ReadFile(root_ / "Update.version"), "2.14.3\n");
    EXPECT_TRUE(Snapshot(downTemp_).empty());
}

TEST_F(SignedRunTest, SignedSetInstallsFromItsCheckedCopies) {
    TrustKeys({key_.get()});
    auto images = BuildPackage({.padding = 90000, .maxCabinetSize = 40000});
    ASSERT_EQ(images.size(), 3u);
    Sign(images, *key_);
    PutPackage(images);
    EXPECT_EQ(RunUpdate(), UPDATE_OK);
    const auto installed = Snapshot(install_);
    EXPECT_EQ(installed.at("Game.dll"), "new game");
    EXPECT_EQ(installed.at("Data/data.bin").size(), 90004u);
}

TEST_F(SignedRunTest, KeyFileWithCommentsAndTwoKeysTrustsBoth) {
    WriteFile(root_ / "Update.keys",
              "# old key, retired after 2.15\r\n" + cabsign::FormatPublicKey(stranger_->Public()) +
                  "  # 2025 build server\r\n\r\n" + "\t" +
                  cabsign::FormatPublicKey(key_->Public()) + "\r\n# end\r\n");
    for (const auto* signer : {key_.get(), stranger_.get()}) {
        auto images = BuildPackage({});
        Sign(images, *signer);
        PutPackage(images);
        EXPECT_EQ(RunUpdate(), UPDATE_OK) << Messages().size();
        EXPECT_EQ(Snapshot(install_), NewInstall());
        WriteFile(install_ / "Game.dll", "old game");
        fs::remove_all(install_ / "Data");
    }
}

TEST_F(SignedRunTest, EveryBadPackageIsRefusedBeforeAnythingChanges) {
    TrustKeys({key_.get()});
    auto plain = BuildPackage({});
    auto signedImages = plain;
    Sign(signedImages, *key_);
    auto byStranger = plain;
    Sign(byStranger, *stranger_);
    auto set = BuildPackage({.padding = 90000, .maxCabinetSize = 40000});
    auto signedSet = set;
    Sign(signedSet, *key_);
    const Bytes good = signedImages[0].bytes;

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> files;
    };
    Bytes appended = good;
    appended.push_back(0);
    const std::vector<Case> cases = {
        {"unsigned", {{"patch.cab", plain[0].bytes}}},
        {"signed by another key", {{"patch.cab", byStranger[0].bytes}}},
        {"truncated", {{"patch.cab", Bytes(good.begin(), good.end() - 1)}}},
        {"one byte appended", {{"patch.cab", appended}}},
        {"set with an unsigned member",
         {{"patch.cab", signedSet[0].bytes},
          {"patch2.cab", set[1].bytes},
          {"patch3.cab", signedSet[2].bytes}}},
        {"set with members re-ordered",
         {{"patch.cab", signedSet[0].bytes},
          {"patch2.cab", signedSet[2].bytes},
          {"patch3.cab", signedSet[1].bytes}}},
        {"set with a member missing",
         {{"patch.cab", signedSet[0].bytes}, {"patch2.cab", signedSet[1].bytes}}},
        {"second cabinet of a set given first", {{"patch.cab", signedSet[1].bytes}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(downTemp_);
        std::map<std::string, std::string> download;
        for (const auto& [name, bytes] : c.files) {
            WriteBytes(downTemp_ / name, bytes);
            download[name] = std::string(bytes.begin(), bytes.end());
        }
        ExpectRefused(download);
    }
}

TEST_F(SignedRunTest, EveryFlippedByteIsRefusedWithTheInstallationUntouched) {
    TrustKeys({key_.get()});
    auto images = BuildPackage({});
    Sign(images, *key_);
    const Bytes good = images[0].bytes;
    ASSERT_LT(good.size(), 1000u);
    for (size_t pos = 0; pos < good.size(); ++pos) {
        Bytes damaged = good;
        damaged[pos] = static_cast<uint8_t>(damaged[pos] ^ 0x04);
        WriteBytes(downTemp_ / "patch.cab", damaged);
        EXPECT_EQ(RunUpdate(), UPDATE_ERROR) << "byte " << pos;
        ASSERT_EQ(Snapshot(install_), OldInstall()) << "byte " << pos;
        ASSERT_TRUE(fs::exists(downTemp_ / "patch.cab")) << "byte " << pos;
        ASSERT_FALSE(fs::exists(downTemp_ / "patch.cab.Folder")) << "byte " << pos;
    }
}

TEST_F(SignedRunTest, SampledFlippedBytesOfALargePackageAreRefused) {
    TrustKeys({key_.get()});
    auto images = BuildPackage({.padding = 600000});
    Sign(images, *key_);
    const Bytes good = images[0].bytes;
    for (size_t pos : {size_t{5}, size_t{60}, size_t{100}, size_t{200}, good.size() / 3,
                       good.size() / 2, good.size() - 2}) {
        Bytes damaged = good;
        damaged[pos] = static_cast<uint8_t>(damaged[pos] ^ 0x40);
        WriteBytes(downTemp_ / "patch.cab", damaged);
        EXPECT_EQ(RunUpdate(), UPDATE_ERROR) << "byte " << pos;
        EXPECT_EQ(Snapshot(install_), OldInstall()) << "byte " << pos;
    }
}

TEST_F(SignedRunTest, NotifyModeReportsWithoutAMessageBox) {
    TrustKeys({key_.get()});
    PutPackage(BuildPackage({}));  // unsigned
    g_nResultWndId = 7;
    EXPECT_EQ(RunUpdate(), UPDATE_ERROR);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Snapshot(install_), OldInstall());
    EXPECT_TRUE(fs::exists(downTemp_ / "patch.cab"));
}

TEST_F(SignedRunTest, KeyFileStates) {
    auto plain = BuildPackage({});
    auto signedImages = plain;
    Sign(signedImages, *key_);
    const std::string keyLine = cabsign::FormatPublicKey(key_->Public());
    struct Case {
        const char* what;
        std::string keys;  // Update.keys text; "-" for no file
        bool signedPackage;
        bool installs;
    } cases[] = {
        {"no key file: as before", "-", false, true},
        {"no key file: a signed package installs too", "-", true, true},
        {"only comments: as before", "# no keys yet\n\n", false, true},
        {"a broken line trusts nothing", keyLine + "\ned25519 12345\n", true, false},
        {"a key line cut short", keyLine.substr(0, 40) + "\n", true, false},
        {"valid file, unsigned package", keyLine + "\n", false, false},
        {"valid file, signed package", keyLine + "\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root_ / "Update.keys");
        if (c.keys != "-") WriteFile(root_ / "Update.keys", c.keys);
        WriteFile(install_ / "Game.dll", "old game");
        fs::remove_all(install_ / "Data");
        fs::remove_all(downTemp_);
        PutPackage(c.signedPackage ? signedImages : plain);
        EXPECT_EQ(RunUpdate(), c.installs ? UPDATE_OK : UPDATE_ERROR);
        EXPECT_EQ(Snapshot(install_), c.installs ? NewInstall() : OldInstall());
    }
    // A folder where the key file should be can't be read: nothing is trusted.
    fs::remove(root_ / "Update.keys");
    fs::create_directories(root_ / "Update.keys");
    PutPackage(signedImages);
    EXPECT_EQ(RunUpdate(), UPDATE_ERROR);
}

// The cabinet is replaced by another one right after it was checked: the
// engine still unpacks the checked bytes, not the file now under that name.
TEST_F(SignedRunTest, UnpacksTheBytesThatWereChecked) {
    TrustKeys({key_.get()});
    auto images = BuildPackage({});
    Sign(images, *key_);
    PutPackage(images);
    g_strCabinetPath = (downTemp_ / "patch.cab").string();

    PackageSignatureCheck check;
    ASSERT_EQ(check.VerifyPackageSignature(), UPDATE_OK) << check.Reason();
    auto evil = BuildPackage({.gameBytes = "evil game"});
    WriteBytes(downTemp_ / "patch.cab", evil[0].bytes);
    const fs::path out = root_ / "out";
    cabclient::CCabExtractor extractor;
    ASSERT_TRUE(extractor.Extract(g_strCabinetPath, out.string()));
    EXPECT_EQ(ReadFile(out / "pkg" / "Game.dll"), "new game");
}

// The unpacked files lie in DownTemp/ too, where the same program that could
// replace the cabinet can rewrite them after they were unpacked from the
// checked copies: what is installed must still be what was checked (or the
// run refused), never the rewritten file.
TEST_F(SignedRunTest, InstallsTheCheckedBytesNotAnUnpackedFileRewrittenLater) {
    const fs::path folder = downTemp_ / "patch.cab.Folder" / "pkg";
    struct Case {
        const char* what;
        std::function<void()> tamper;
    };
    const std::vector<Case> cases = {
        {"rewritten in place", [&] { WriteFile(folder / "Game.dll", "evil game"); }},
        {"replaced by a rename",
         [&] {
             WriteFile(folder / "Game.dll.new", "evil game");
             fs::rename(folder / "Game.dll.new", folder / "Game.dll");
         }},
        // The manifest alone rewritten (here only a comment added): which
        // files go where, which are registered and the version recorded
        // come from it.
        {"manifest rewritten",
         [&] { WriteFile(folder / "patch.update", ReadFile(folder / "patch.update") + ";\n"); }},
        // A file the unpacking never wrote, named by a rewritten manifest.
        {"planted and listed",
         [&] {
             WriteFile(folder / "Evil.dll", "evil game");
             std::string manifest = ReadFile(folder / "patch.update");
             manifest.replace(manifest.find("FileName=Game.dll"), 17, "FileName=Evil.dll");
             WriteFile(folder / "patch.update", manifest);
         }},
    };
    TrustKeys({key_.get()});
    auto images = BuildPackage({});
    Sign(images, *key_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutPackage(images);
        g_strCabinetPath = (downTemp_ / "patch.cab").string();
        CUpdateDlg dialog;
        dialog.m_szInstallDir = install_.string();
        dialog.m_szSystemDir = (root_ / "system").string();
        dialog.m_tStart = 1316000000;

        ASSERT_EQ(dialog.UnpackPackage(), UPDATE_OK);
        ASSERT_EQ(ReadFile(folder / "Game.dll"), "new game");
        c.tamper();
        ASSERT_EQ(dialog.LocatePackageRoot(), UPDATE_OK);
        if (dialog.LoadManifest() == UPDATE_OK && dialog.BackupTargets() == UPDATE_OK)
            dialog.InstallFiles();
        EXPECT_NE(ReadFile(install_ / "Game.dll"), "evil game");
        EXPECT_FALSE(fs::exists(install_ / "Evil.dll"));
        // Refused before the switch, and undone: the old installation as it was.
        EXPECT_EQ(Snapshot(install_), OldInstall());
        fs::remove_all(downTemp_);
    }
}

}  // namespace
}  // namespace trusttest

namespace trusttest {
namespace {

// Rotation in a standalone installation (the program's folder is the
// installation): a package signed with the current key brings a key file
// that also trusts the next key; then the next key alone.
TEST_F(SignedRunTest, KeysRotateThroughSignedPackages) {
    install_ = root_;  // standalone layout
    TrustKeys({key_.get()});
    const std::string oldKey = cabsign::FormatPublicKey(key_->Public()) + "\n";
    const std::string newKey = cabsign::FormatPublicKey(stranger_->Public()) + "\n";
    const auto installSigned = [&](const cabsign::SecretKey& signer, const std::string& version,
                                   const std::string& keysFile) {
        auto images = BuildPackage({.version = version, .extraFiles = {{"Update.keys", keysFile}}});
        Sign(images, signer);
        PutPackage(images);
        return RunUpdate();
    };
    // Signed with the old key, trusting both afterwards.
    ASSERT_EQ(installSigned(*key_, "2.0", "# rotating\n" + oldKey + newKey), UPDATE_OK);
    EXPECT_EQ(ReadFile(root_ / "Update.keys"), "# rotating\n" + oldKey + newKey);
    // The new key is trusted now; its package retires the old key.
    ASSERT_EQ(installSigned(*stranger_, "2.1", newKey), UPDATE_OK);
    EXPECT_EQ(ReadFile(root_ / "Update.keys"), newKey);
    EXPECT_EQ(ReadFile(root_ / "Update.version"), "2.1\n");
    // A package signed with the retired key is refused from then on.
    EXPECT_EQ(installSigned(*key_, "2.2", oldKey), UPDATE_ERROR);
    EXPECT_EQ(Messages(), std::vector<std::string>{kBadSignatureText});
    EXPECT_EQ(ReadFile(root_ / "Update.keys"), newKey);
}

}  // namespace
}  // namespace trusttest
