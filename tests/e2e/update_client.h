// A client folder for tests that run, crash and kill the real Update: the
// program and the stand-in client (as Skarnfell.exe) linked into
// <root>/client, a regsvr32 stand-in in <root>/system, a private runtime
// folder, and a realistic update package: a few dozen installed files and a
// cabinet that replaces and adds a few dozen entries (new, replaced,
// read-only, hidden, nested new folders, one registered file).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cabbuild/cabinet_writer.h"
#include "platform/ui.h"
#include "tests/support/spawn.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;

extern char** environ;

namespace updateclient {

using testsupport::NodeKind;
using testsupport::Tree;
using testsupport::TreeNode;

inline TreeNode FileNode(std::string bytes, uint32_t attributes = 0x20) {
    TreeNode node;
    node.kind = NodeKind::kFile;
    node.bytes = std::move(bytes);
    node.attributes = attributes;
    return node;
}

inline TreeNode FolderNode() {
    TreeNode node;
    node.kind = NodeKind::kFolder;
    node.attributes = 0x10;
    return node;
}

// Bytes that differ per name and version, some of them long enough to span
// several data blocks.
inline std::string Content(const std::string& version, const std::string& rel, size_t size) {
    std::string bytes = version + " " + rel + "\n";
    uint32_t x = 2166136261u;
    for (const char c : version + rel) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    return bytes;
}

struct PackageEntry {
    std::string rel;  // '/'-separated path inside the installation
    size_t size;
    uint16_t attributes = 0x20;  // as stored in the cabinet
    int regFlag = 0;
};

// The installation before the update, relative to the client folder.
inline Tree OldInstallation() {
    Tree tree;
    const auto file = [&](const std::string& rel, size_t size, uint32_t attributes = 0x20) {
        tree[rel] = FileNode(Content("old", rel, size), attributes);
    };
    file("Game.dll", 40000);
    file("Lobby.dll", 3000);
    file("Chat.dll", 1500);
    file("Sound.dll", 1200);
    file("Config.ini", 300);
    file("readme.txt", 800, 0x21);  // read-only
    file("Version.dat", 64, 0x22);  // hidden
    file("License.txt", 900);
    tree["Data"] = FolderNode();
    for (int i = 0; i < 8; ++i)
        file("Data/d0" + std::to_string(i) + ".bin", 500 + 300 * i, i == 3 ? 0x21 : 0x20);
    tree["Data/Maps"] = FolderNode();
    for (int i = 0; i < 6; ++i) file("Data/Maps/m0" + std::to_string(i) + ".map", 2000 + 100 * i);
    tree["Plugins"] = FolderNode();
    for (int i = 0; i < 6; ++i) file("Plugins/p0" + std::to_string(i) + ".dll", 700 + 50 * i);
    tree["Skins"] = FolderNode();
    tree["Skins/Default"] = FolderNode();
    for (int i = 0; i < 4; ++i) file("Skins/Default/s0" + std::to_string(i) + ".png", 1000);
    tree["Logs"] = FolderNode();
    file("Logs/today.log", 400);
    file("Logs/yesterday.log", 400);
    return tree;
}

inline std::vector<PackageEntry> PackageEntries() {
    std::vector<PackageEntry> entries = {
        // Replaced, among them a read-only and a hidden one; Game.dll spans
        // two data blocks.
        {"Game.dll", 40000},
        {"Lobby.dll", 3100},
        {"Config.ini", 320},
        {"readme.txt", 850},
        {"Version.dat", 64},
        {"Data/d00.bin", 600},
        {"Data/d03.bin", 1500},
        {"Data/Maps/m00.map", 2100},
        {"Plugins/p02.dll", 900, 0x20, 1},  // registered
        {"Skins/Default/s00.png", 1100},
        // New, in folders that exist.
        {"NewRoot.dll", 1300},
        {"Data/d10.bin", 400},
        {"Data/d11.bin", 500},
        {"Data/d14.bin", 800, 0x21},  // read-only in the package
        {"Data/Maps/m10.map", 2500},
        {"Plugins/p10.dll", 900},
        {"Plugins/p12.dll", 990, 0x22},  // hidden in the package
        {"Skins/Default/s10.png", 700},
        // New, in nested folders that don't exist yet.
        {"Media/Video/intro.bik", 5000},
        {"Media/Audio/Voices/v1.ogg", 3000},
        {"Media/Audio/Voices/v2.ogg", 3500},
        {"Lang/zh/strings.dat", 1800},
        {"Lang/zh/fonts/f.ttf", 6000},
        {"Lang/zh/fonts/g.ttf", 2000},
    };
    return entries;
}

inline std::string ToBackslashes(std::string text) {
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

inline std::string Manifest(const std::vector<PackageEntry>& entries) {
    std::string text = "[VerInfo]\r\nUpdateFileNum=" + std::to_string(entries.size()) + "\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& rel = entries[i].rel;
        const size_t slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
        text += "[File" + std::to_string(i + 1) + "]\r\nFileName=" + rel.substr(slash + 1) +
                "\r\nFilePath=\\" + ToBackslashes(folder) + "\r\n";
        if (entries[i].regFlag != 0)
            text += "RegFlag=" + std::to_string(entries[i].regFlag) + "\r\n";
    }
    return text;
}

// The cabinet of the package: pkg\patch.update and every entry under pkg\.
inline std::string BuildCabinet(const std::vector<PackageEntry>& entries,
                                const std::string& method = "mszip") {
    cabbuild::CabinetWriter writer;
    std::string error;
    if (!writer.StartFolder(method, &error)) {
        ADD_FAILURE() << error;
        return "";
    }
    const std::string manifest = Manifest(entries);
    writer.AddFile("pkg\\patch.update", std::vector<uint8_t>(manifest.begin(), manifest.end()),
                   0x5A21, 0x6000);
    for (const PackageEntry& e : entries) {
        const std::string bytes = Content("new", e.rel, e.size);
        writer.AddFile("pkg\\" + ToBackslashes(e.rel),
                       std::vector<uint8_t>(bytes.begin(), bytes.end()), 0x5A21, 0x6000,
                       e.attributes);
    }
    std::vector<cabbuild::CabinetImage> images;
    if (!writer.Build(&images, &error) || images.size() != 1) {
        ADD_FAILURE() << "cabinet: " << error;
        return "";
    }
    return std::string(images[0].bytes.begin(), images[0].bytes.end());
}

struct RunOutcome {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

class ClientFolder {
  public:
    // Lays out the folders below a fresh temporary root.
    ClientFolder() {
        const char* bin = std::getenv("MG_BINARY_DIR");
        if (bin == nullptr) {
            ADD_FAILURE() << "MG_BINARY_DIR is not set";
            return;
        }
        m_binary = bin;
        std::string pattern = (fs::temp_directory_path() / "update-crash-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        client = root / "client";
        system = root / "system";
        runtime = root / "runtime";
        fs::create_directories(client);
        fs::create_directories(system);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::ofstream(system / "regsvr32.exe") << "#!/bin/sh\nexit 0\n";
        fs::permissions(system / "regsvr32.exe", fs::perms::owner_all);
    }

    ~ClientFolder() {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    }

    ClientFolder(const ClientFolder&) = delete;
    ClientFolder& operator=(const ClientFolder&) = delete;

    // The programs themselves are not part of any update; snapshots leave
    // them out.
    static std::vector<std::string> Programs() { return {"Update", "Skarnfell.exe"}; }

    // Empties the client folder and lays out tree plus the programs (hard
    // links: copying them for every run would cost more than the run).
    void Reset(const Tree& tree) {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(client, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(client, ignored);
        fs::create_directories(client);
        EXPECT_TRUE(testsupport::WriteTree(client.string(), tree));
        fs::create_hard_link(m_binary / "app" / "test-knobs" / "Update",
                             client / "Update");  // test knobs on
        fs::create_hard_link(m_binary / "tools" / "standin-client" / "standin-client",
                             client / "Skarnfell.exe");
    }

    // The whole client folder except the programs.
    Tree Everything() const { return testsupport::SnapshotTree(client.string(), Programs()); }

    // The installation: the client folder without the programs and DownTemp.
    Tree Installation() const {
        std::vector<std::string> skip = Programs();
        skip.push_back("DownTemp");
        return testsupport::SnapshotTree(client.string(), skip);
    }

    Tree DownTemp() const { return testsupport::SnapshotTree((client / "DownTemp").string()); }

    // The environment of every run: scripted front end (the Confirm button
    // is pressed in standalone mode), private runtime folder, regsvr32
    // stand-in; nothing is really started.
    std::vector<std::string> BaseEnvironment(const fs::path& record) const {
        return {"XDG_RUNTIME_DIR=" + runtime.string(), "MG_SYSTEM_DIR=" + system.string(),
                "MG_UI=script", "MG_UI_SCRIPT=confirm", "MG_UI_RECORD=" + record.string()};
    }

    // Runs argv with the base environment plus extra, waits for it.
    RunOutcome Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                   const fs::path& record) const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string item = *e;
            if (!item.starts_with("MG_") || item.starts_with("MG_BINARY_DIR=")) env.push_back(item);
        }
        for (const std::string& item : BaseEnvironment(record)) env.push_back(item);
        for (const std::string& item : extra) env.push_back(item);
        const fs::path output = root / "output.txt";
        const pid_t pid = Spawn(argv, env, output);
        RunOutcome outcome;
        if (pid < 0) return outcome;
        outcome.status = Wait(pid);
        std::ifstream in(output);
        std::ostringstream text;
        text << in.rdbuf();
        outcome.output = text.str();
        return outcome;
    }

    // Starts argv with exactly env, both output streams into one file;
    // returns the pid.
    static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const fs::path& output) {
        testsupport::SpawnOptions options;
        options.argv = argv;
        options.env = env;
        options.stdoutPath = output.string();
        options.stderrPath = output.string();
        return testsupport::Spawn(options);
    }

    // The exit status, or 128 + the signal that ended it.
    static int Wait(pid_t pid) { return testsupport::WaitFor(pid).ShellStatus(); }

    std::vector<std::string> Standalone(const std::string& cabinet) const {
        return {(client / "Update").string(), "^-1^Game^" + cabinet + "^"};
    }

    std::vector<std::string> Notify(const std::string& cabinet) const {
        return {(client / "Skarnfell.exe").string(), "--folder", client.string(), "--timeout", "30",
                "^12^Game^" + cabinet + "^"};
    }

    static std::vector<platform::UiRecord> Records(const fs::path& record,
                                                   const std::string& kind) {
        std::vector<platform::UiRecord> found;
        for (const platform::UiRecord& r : platform::ReadRecordFile(record.string())) {
            if (r.kind == kind) found.push_back(r);
        }
        return found;
    }

    // Whether the run told anyone that the update succeeded: the success
    // status line (standalone) or result 0 sent to the client (notify).
    static bool ReportedSuccess(const fs::path& record) {
        for (const platform::UiRecord& r : platform::ReadRecordFile(record.string())) {
            if (r.kind == "status" && !r.fields.empty() &&
                r.fields[0] == "对战平台升级成功,正在调入...")
                return true;
            if (r.kind == "sendmsg" && r.fields.size() > 2 && r.fields[2] == "0") return true;
        }
        return false;
    }

    static uint64_t FsOps(const fs::path& record) {
        const auto counts = Records(record, "fsops");
        return counts.empty() ? 0 : std::stoull(counts.back().fields.at(0));
    }

    fs::path root, client, system, runtime;

  private:
    fs::path m_binary;
};

}  // namespace updateclient
