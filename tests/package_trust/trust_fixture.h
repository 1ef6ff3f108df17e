// A client folder in a temporary directory with the program's folder as
// module folder: Update.keys and Update.version beside it, DownTemp/ with the
// package, Bin/ as the installation. Packages are built with the cabinet
// writer and signed with keys made from fixed seeds. The run is the real
// driver's, in-process, with a scripted front end recording message boxes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/update_dlg.h"
#include "cabbuild/cabinet_writer.h"
#include "cabsign/keys.h"
#include "cabsign/sign.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/process_values.h"
#include "tests/support/test_files.h"

namespace trusttest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Messages compares against these byte for byte, so they must stay identical to the texts the
// updater shows.
inline const char kBadSignatureText[] = "更新包的签名无效,已拒绝安装!";
inline const char kLowerVersionText[] = "更新包的版本低于已安装的版本,已拒绝安装!";

using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::WriteFile;

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Seed byte i is fill*13+i truncated to eight bits, e.g. fill 1 gives 13, 14, 15, … The same fill
// always yields the same key. A failed FromSeed is only an EXPECT, so the key is still returned.
inline std::unique_ptr<cabsign::SecretKey> KeyFromSeed(uint8_t fill) {
    uint8_t seed[cabsign::kSeedSize];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(fill * 13 + i);
    auto key = std::make_unique<cabsign::SecretKey>();
    EXPECT_TRUE(key->FromSeed(seed));
    return key;
}

struct Package {
    std::string version = "2.14.3";  // empty: no Version= line
    std::string gameBytes = "new game";
    size_t padding = 0;  // extra bytes in a data file, to make sets
    // Passed to the cabinet writer as its maximum cabinet size; the tests get a set from nonzero
    // values such as 40000 with 90000 padding, which yields three cabinets.
    uint32_t maxCabinetSize = 0;
    // More files directly in the top folder: name and bytes.
    std::vector<std::pair<std::string, std::string>> extraFiles = {};
};

// The package's cabinets, unsigned, named patch.cab, patch2.cab, ...
inline std::vector<cabbuild::CabinetImage> BuildPackage(const Package& package) {
    // CRLF INI text. UpdateFileNum counts Game.dll and data.bin plus the extras, e.g. one extra
    // file gives 3 and is listed as [File3] in the top folder.
    std::string manifest = "[VerInfo]\r\n";
    if (!package.version.empty()) manifest += "Version=" + package.version + "\r\n";
    manifest += "UpdateFileNum=" + std::to_string(2 + package.extraFiles.size()) +
                "\r\n[File1]\r\nFileName=Game.dll\r\nFilePath=\\\r\n"
                "[File2]\r\nFileName=data.bin\r\nFilePath=\\Data\\\r\n";
    for (size_t i = 0; i < package.extraFiles.size(); ++i)
        manifest += "[File" + std::to_string(3 + i) +
                    "]\r\nFileName=" + package.extraFiles[i].first + "\r\nFilePath=\\\r\n";
    // The padding bytes follow a varying pattern; "data" is then appended, so the size is
    // padding+4 (90000 gives the 90004 checked elsewhere) and no padding leaves exactly the "data"
    // NewInstall expects.
    std::string data(package.padding, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    data += "data";
    cabbuild::SetOptions options;
    options.maxCabinetSize = package.maxCabinetSize;
    options.setID = 42;
    // The set is named patch.cab, patch2.cab, …, the names PutPackage writes and RunUpdate reads
    // from.
    options.cabinetName = cabbuild::SetNamer("patch");
    cabbuild::CabinetWriter writer(options);
    std::string error;
    EXPECT_TRUE(writer.StartFolder("none", &error)) << error;
    const auto add = [&](const std::string& name, const std::string& bytes) {
        writer.AddFile(name, Bytes(bytes.begin(), bytes.end()), 0x5A21, 0x6000);
    };
    // Every entry lies under pkg\, which is why the unpacked files appear in patch.cab.Folder/pkg.
    add("pkg\\patch.update", manifest);
    add("pkg\\Game.dll", package.gameBytes);
    add("pkg\\Data\\data.bin", data);
    for (const auto& [name, bytes] : package.extraFiles) add("pkg\\" + name, bytes);
    std::vector<cabbuild::CabinetImage> images;
    // Build failures are only EXPECTs, so images may come back empty and callers then fail on
    // indexing.
    EXPECT_TRUE(writer.Build(&images, &error)) << error;
    return images;
}

// All cabinets are signed in one SignCabinetSet call and copied back. If signing fails, the ASSERT
// returns early and images keep their unsigned bytes.
inline void Sign(std::vector<cabbuild::CabinetImage>& images, const cabsign::SecretKey& key) {
    std::vector<Bytes> bytes;
    for (const auto& image : images) bytes.push_back(image.bytes);
    std::string error;
    ASSERT_TRUE(cabsign::SignCabinetSet(bytes, key, &error)) << error;
    for (size_t i = 0; i < images.size(); ++i) images[i].bytes = bytes[i];
}

class TrustFixture : public ::testing::Test {
  protected:
    // The module folder is root_ with a trailing slash, so Update.keys and Update.version are
    // looked up in root_. Bin starts with Game.dll and keep.cfg; keep.cfg is not in any package
    // and must survive every run.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trust-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        downTemp_ = root_ / "DownTemp";
        install_ = root_ / "Bin";
        fs::create_directories(downTemp_);
        WriteFile(install_ / "Game.dll", "old game");
        WriteFile(install_ / "keep.cfg", "settings");
        fs::create_directories(root_ / "system");
        platform::SetModuleDirForTest(root_.string() + "/");
        NewFrontEnd();
        // -1 is the standalone setting, in which refusals show a message box; tests that set a
        // positive id expect none.
        g_nResultWndId = -1;
    }
    // The front end is uninstalled before ui_ is destroyed along with the fixture, and the module
    // folder and window id are reset so later tests start clean.
    void TearDown() override {
        platform::InstallFrontEnd(nullptr);
        platform::SetModuleDirForTest("");
        g_nResultWndId = -1;
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Replaces Update.keys with a comment line followed by one formatted public key per line.
    void TrustKeys(const std::vector<const cabsign::SecretKey*>& keys) {
        std::string text = "# trusted by the updater\n";
        for (const auto* key : keys) text += cabsign::FormatPublicKey(key->Public()) + "\n";
        WriteFile(root_ / "Update.keys", text);
    }
    // Writes each cabinet under its own name; files already in DownTemp are not removed.
    void PutPackage(const std::vector<cabbuild::CabinetImage>& images) {
        for (const auto& image : images) WriteBytes(downTemp_ / image.name, image.bytes);
    }
    // The driver's run over DownTemp/patch.cab into Bin/.
    int RunUpdate() {
        // A new front end per run keeps Messages limited to this run. The fixed m_tStart makes
        // every run use the same start time.
        NewFrontEnd();
        g_strCabinetPath = (downTemp_ / "patch.cab").string();
        g_strInstallDir = install_.string() + "/";
        CUpdateDlg dialog;
        dialog.m_szInstallDir = install_.string();
        dialog.m_szSystemDir = (root_ / "system").string();
        dialog.m_tStart = 1316000000;
        return dialog.RunUpdateSteps();
    }
    void NewFrontEnd() {
        ui_ = std::make_unique<platform::ScriptedFrontEnd>();
        platform::InstallFrontEnd(ui_.get());
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& r : ui_->Records("msgbox")) texts.push_back(r.fields.at(1));
        return texts;
    }
    // Snapshot maps of relative path to contents. NewInstall matches a default package: Game.dll
    // replaced, Data/data.bin added, keep.cfg kept.
    std::map<std::string, std::string> OldInstall() const {
        return {{"Game.dll", "old game"}, {"keep.cfg", "settings"}};
    }
    std::map<std::string, std::string> NewInstall() const {
        return {{"Game.dll", "new game"}, {"Data/data.bin", "data"}, {"keep.cfg", "settings"}};
    }

    fs::path root_, downTemp_, install_;
    std::unique_ptr<platform::ScriptedFrontEnd> ui_;
    // key_ (seed 1) is the usual signer; stranger_ (seed 2) serves as the untrusted signer or the
    // next key in rotation.
    std::unique_ptr<cabsign::SecretKey> key_ = KeyFromSeed(1);
    std::unique_ptr<cabsign::SecretKey> stranger_ = KeyFromSeed(2);
};

}  // namespace trusttest
