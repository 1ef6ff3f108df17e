// The client folder of an end-to-end test: the real Update binary and the
// stand-in client copied into a temporary folder, a regsvr32 stand-in, a
// private runtime folder for mutexes and windows, and cabinets built by our
// cabinet writer with the method the test is parameterised with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cabbuild/cabinet_writer.h"
#include "platform/ui.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::WriteFile;

// Waits for a file that a started (not awaited) process writes.
inline std::string WaitForFile(const fs::path& path) {
    // Polls up to 500 times at 10 ms, about five seconds in all. The extra 30 ms gives the writer
    // time to finish a file that has only just appeared.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return ReadFile(path);
}

struct PackageFile {
    std::string storedName;  // as stored in the cabinet, e.g. "pkg\\Plugins\\a.dll"
    std::string bytes;
};

struct RunResult {
    int exitCode;
    std::string output;
};

// The compression methods every end-to-end test runs with.
inline const std::string kMethods[] = {"none", "mszip", "lzx", "quantum"};

// The parameter is a compression method name. SetUp skips the test if the cabinet writer does not
// accept that method.
class EndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const char* bin = std::getenv("MG_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        binary_ = bin;
        {
            cabbuild::CabinetWriter probe;
            std::string error;
            if (!probe.StartFolder(GetParam(), &error)) GTEST_SKIP() << "method not available yet: " << error;
        }
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of pattern. It
        // returns the unique folder that every other path is built under.
        std::string pattern = (fs::temp_directory_path() / "update-e2e-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        client_ = root_ / "client";
        system_ = root_ / "system";
        runtime_ = root_ / "runtime";
        fs::create_directories(client_ / "DownTemp");
        fs::create_directories(system_);
        fs::create_directories(runtime_);
        // The runtime folder is limited to its owner, as XDG_RUNTIME_DIR is expected to be.
        fs::permissions(runtime_, fs::perms::owner_all);
        // The program finds DownTemp beside its own executable: it must live here.
        fs::copy_file(binary_ / "app" / "test-knobs" / "Update", client_ / "Update");  // test knobs on
        fs::copy_file(binary_ / "tools" / "standin-client" / "standin-client", client_ / "Skarnfell.exe");
        // regsvr32 stand-in: logs its folder, arguments and standard output.
        WriteFile(system_ / "regsvr32.exe",
                  "#!/bin/sh\necho \"$(pwd)|$*|$(readlink /proc/$$/fd/1)\" >> " + (root_ / "regsvr32.log").string() +
                      "\n");
        // Each call of the script adds one line, "folder|arguments|stdout target", to
        // regsvr32.log. The stdout target is read through /proc.
        fs::permissions(system_ / "regsvr32.exe", fs::perms::owner_all);
    }

    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps teardown from throwing if the folder is already gone or
        // only partly removable.
        fs::remove_all(root_, ignored);
    }

    void BuildCabinet(const std::string& name, const std::vector<PackageFile>& files) {
        cabbuild::CabinetWriter writer;
        std::string error;
        ASSERT_TRUE(writer.StartFolder(GetParam(), &error)) << error;
        for (const PackageFile& f : files) {
            writer.AddFile(f.storedName, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()), 0x5A21, 0x6000);
        }
        std::vector<cabbuild::CabinetImage> images;
        ASSERT_TRUE(writer.Build(&images, &error)) << error;
        // All files go into one folder of the test's method, and the cabinet must come out as a
        // single image.
        ASSERT_EQ(images.size(), 1u);
        const auto& bytes = images[0].bytes;
        WriteFile(client_ / "DownTemp" / name, std::string(bytes.begin(), bytes.end()));
    }

    // Runs a command line with the test environment; returns exit code and output.
    RunResult Run(const std::string& command, const std::string& uiScript = "") {
        // The variables are put in front of the shell command line. Unless a test sets record_,
        // the UI record goes to the file "unused" in the system temp folder.
        const std::string env = "XDG_RUNTIME_DIR='" + runtime_.string() + "' MG_SYSTEM_DIR='" + system_.string() +
                                "' MG_UI=script MG_UI_LAUNCH=1 MG_UI_SCRIPT='" + uiScript + "' MG_UI_RECORD='" +
                                record_.string() + "' MG_CLIENT_MARKER='" + (root_ / "relaunched").string() + "' ";
        // Merging stderr into stdout captures both in output. exitCode stays -1 if popen fails or
        // the child ends other than by a normal exit.
        FILE* pipe = ::popen((env + command + " 2>&1").c_str(), "r");
        RunResult result{-1, ""};
        if (pipe == nullptr) return result;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    RunResult RunNotify(const std::string& fields) {
        return Run("'" + (client_ / "Skarnfell.exe").string() + "' --folder '" + client_.string() + "' --timeout 30 '" +
                   fields + "'");
    }

    RunResult RunStandalone(const std::string& fields) {
        return Run("'" + (client_ / "Update").string() + "' '" + fields + "'", "confirm");
    }

    std::vector<platform::UiRecord> Records(const std::string& kind) const {
        std::vector<platform::UiRecord> found;
        for (const platform::UiRecord& r : platform::ReadRecordFile(record_.string())) {
            if (r.kind == kind) found.push_back(r);
        }
        return found;
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        // Field 1 of a msgbox record is taken as its text. at() throws if a record has fewer
        // fields.
        for (const auto& r : Records("msgbox")) texts.push_back(r.fields.at(1));
        return texts;
    }

    fs::path binary_, root_, client_, system_, runtime_;
    fs::path record_ = fs::temp_directory_path() / "unused";
};

// The four [FileN] sections match the four files that PackageFiles stores after pkg\patch.update.
// Only a.dll carries RegFlag=1.
inline constexpr char kManifest[] =
    "[VerInfo]\r\nUpdateFileNum=4\r\n"
    "[File1]\r\nFileName=Game.dll\r\nFilePath=\\\r\n"
    "[File2]\r\nFileName=a.dll\r\nFilePath=\\Plugins\\\r\nRegFlag=1\r\n"
    "[File3]\r\nFileName=new.dat\r\nFilePath=\\Data\\Maps\\\r\n"
    "[File4]\r\nFileName=readme.txt\r\nFilePath=\\\r\n";

inline std::vector<PackageFile> PackageFiles() {
    std::string big(300000, '\0');
    // Byte i is (7i + i/1000) mod 256. For example, i = 1000 gives 7001 mod 256 = 89. The i/1000
    // term shifts the pattern every 1000 bytes, so the data does not simply repeat every 256
    // bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
    return {{"pkg\\patch.update", kManifest},
            {"pkg\\Game.dll", "new game " + big},
            {"pkg\\Plugins\\a.dll", "new plugin"},
            {"pkg\\Data\\Maps\\new.dat", std::string(5000, 'm')},
            {"pkg\\readme.txt", "new readme"}};
}

