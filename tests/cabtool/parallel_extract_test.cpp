// cabtool test and extract on several threads: every -j writes the same
// tree (bytes, times, permissions, folders) and, when a folder is damaged,
// stops at the same member with the same message and status, leaving the
// same files and no temporary one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "cabbuild/cabinet_writer.h"
#include "run_cabtool.h"

namespace {

using cabtest::ReadFile;
using cabtest::RunCabtool;
using cabtest::RunResult;
using cabtest::TempDir;
using cabtest::WriteFile;

// Text with lines, so the members look like what people pack.
std::string Pattern(size_t size, uint32_t seed) {
    return cabtest::Pattern(size, seed, true);
}

struct Folder {
    const char* method;
    std::vector<cabtest::FileSpec> files;
};

// Folders of mixed methods; a file's time and attributes differ per file.
std::vector<Folder> MixedFolders() {
    const uint16_t readOnly = 0x21, runnable = 0x60;
    return {
        {"lzx:16", {{"a/one.txt", Pattern(70000, 1)}, {"a/two.bin", Pattern(150000, 2), readOnly}}},
        {"none", {{"b/three.txt", Pattern(40000, 3), runnable}, {"b/c/four", Pattern(10, 4)}}},
        {"mszip",
         {{"five.txt", Pattern(120000, 5)},
          {"six.txt", Pattern(90000, 6), 0x20, cabtest::kDate, 0x1234}}},
        {"quantum:16:1", {{"a/seven", Pattern(60000, 7)}, {"empty", ""}}},
        {"lzx:17", {{"d/eight.dat", Pattern(200000, 8)}}},
    };
}

std::vector<cabbuild::CabinetImage> Build(const std::vector<Folder>& folders,
                                          uint32_t maxCabinetSize = 0) {
    cabbuild::SetOptions options;
    options.maxCabinetSize = maxCabinetSize;
    options.setID = 77;
    options.cabinetName = cabbuild::SetNamer("mixed");
    cabbuild::CabinetWriter writer(options);
    std::string error;
    for (const Folder& folder : folders) {
        EXPECT_TRUE(writer.StartFolder(folder.method, &error)) << error;
        for (const auto& f : folder.files)
            writer.AddFile(f.name, cabtest::Bytes(f.data), f.date, f.time, f.attribs);
    }
    std::vector<cabbuild::CabinetImage> images;
    EXPECT_TRUE(writer.Build(&images, &error)) << error;
    return images;
}

// Every entry below dir: kind, permissions, modification time and bytes.
void Snapshot(const std::string& dir, const std::string& prefix,
              std::map<std::string, std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) {
            out[prefix + name] = "folder " + mode;
            Snapshot(path, prefix + name + "/", out);
        } else {
            out[prefix + name] =
                "file " + mode + " " + std::to_string(st.st_mtime) + " " + ReadFile(path);
        }
    }
    ::closedir(d);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> tree;
    Snapshot(dir, "", tree);
    return tree;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    for (const auto& [name, what] : tree) names.push_back(name);
    return names;
}

struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class ParallelExtract : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) { return RunCabtool(args, m_tmp.Path()); }
    TempDir m_tmp;
};

TEST_F(ParallelExtract, EveryJobCountWritesTheSameTree) {
    const auto folders = MixedFolders();
    // One cabinet, and a set whose folders go on across cabinets.
    const struct {
        uint32_t maxCabinetSize;
        const char* dir;
    } layouts[] = {{0, "one"}, {120000, "set"}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.dir);
        const auto images = Build(folders, layout.maxCabinetSize);
        ASSERT_EQ(images.size() > 1, layout.maxCabinetSize != 0);
        ::mkdir((m_tmp / layout.dir).c_str(), 0755);
        cabtest::WriteCabinets(images, m_tmp / layout.dir);
        const std::string cabinet = std::string(layout.dir) + "/mixed.cab";

        std::map<std::string, std::string> first;
        std::string firstNotes;
        for (const char* jobs : {"1", "2", "5"}) {
            SCOPED_TRACE(jobs);
            const std::string work = m_tmp / (std::string(layout.dir) + "-j" + jobs);
            ::mkdir(work.c_str(), 0755);
            const auto r =
                RunCabtool({"extract", "-v", "-j", jobs, "-d", "out", m_tmp / cabinet}, work);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const auto tree = Snapshot(work + "/out");
            if (first.empty()) {
                first = tree;
                firstNotes = r.out;
                continue;
            }
            EXPECT_EQ(tree, first);
            EXPECT_EQ(r.out, firstNotes);  // -v names the files in the same order
        }
        // What was written is what was packed, in the cabinet's order, with
        // the cabinet's times and attributes.
        const std::string out = m_tmp / (std::string(layout.dir) + "-j1/out/");
        std::string expectedNotes;
        for (const Folder& folder : folders)
            for (const auto& f : folder.files) {
                expectedNotes += "out/" + f.name + "\n";
                EXPECT_EQ(ReadFile(out + f.name), f.data) << f.name;
            }
        EXPECT_EQ(firstNotes, expectedNotes);
        EXPECT_EQ(Stat(out + "a/two.bin").st_mode & 0777, 0444u);    // read-only
        EXPECT_EQ(Stat(out + "b/three.txt").st_mode & 0777, 0755u);  // runnable
        EXPECT_EQ(Stat(out + "a/one.txt").st_mode & 0777, 0644u);
        EXPECT_EQ(Stat(out + "five.txt").st_mtime, Stat(out + "a/one.txt").st_mtime);
        EXPECT_NE(Stat(out + "six.txt").st_mtime, Stat(out + "five.txt").st_mtime);
    }
}

// The cabinet's bytes with one data byte of folder `folder`'s block `block`
// changed (its checksum then fails).
std::string DamageBlock(std::string cabinet, unsigned folder, unsigned block) {
    auto le16 = [&](size_t at) {
        return unsigned(uint8_t(cabinet[at]) | uint8_t(cabinet[at + 1]) << 8);
    };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    size_t at = le32(36 + 8 * folder);  // the folder's first block
    for (unsigned b = 0; b < block; ++b) at += 8 + le16(at + 4);
    cabinet[at + 8 + le16(at + 4) / 2] ^= 0x5A;
    return cabinet;
}

TEST_F(ParallelExtract, ADamagedFolderStopsEveryJobCountAtTheSameMember) {
    // The damage is in the second block of the third folder: its first file
    // comes out, the second fails; the folders after it decode fine on other
    // threads but must not appear.
    std::vector<Folder> folders = MixedFolders();
    folders[2] = {"mszip", {{"five.txt", Pattern(20000, 5)}, {"six.txt", Pattern(300000, 6)}}};
    const auto images = Build(folders);
    ASSERT_EQ(images.size(), 1u);
    WriteFile(m_tmp / "bad.cab",
              DamageBlock(std::string(images[0].bytes.begin(), images[0].bytes.end()), 2, 1));

    const std::vector<std::string> left = {"a",   "a/one.txt", "a/two.bin",   "b",
                                           "b/c", "b/c/four",  "b/three.txt", "five.txt"};
    RunResult first, firstTest;
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out-j") + jobs;
        const auto r = Run({"extract", "-v", "-j", jobs, "-d", out, "bad.cab"});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("bad.cab: corrupt cabinet in member \"six.txt\" at offset "),
                  std::string::npos)
            << r.err;
        // Exactly what one walk leaves: no later file, no temporary file.
        EXPECT_EQ(Names(Snapshot(m_tmp / out)), left);
        EXPECT_EQ(ReadFile(m_tmp / out + "/five.txt"), folders[2].files[0].data);
        const auto t = Run({"test", "-v", "-j", jobs, "bad.cab"});
        EXPECT_EQ(t.status, 4);
        if (first.status == -1) {
            first = r;
            firstTest = t;
            continue;
        }
        EXPECT_EQ(r.err, first.err);
        // -v names the same files, each below its run's folder.
        std::string notes = r.out;
        for (size_t at; (at = notes.find(out + "/")) != std::string::npos;)
            notes.replace(at, out.size(), "out-j1");
        EXPECT_EQ(notes, first.out);
        EXPECT_EQ(t.err, firstTest.err);
        EXPECT_EQ(t.out, firstTest.out);
    }
    // test names every member it began, the failing one last.
    EXPECT_EQ(firstTest.out, "a/one.txt\na/two.bin\nb/three.txt\nb/c/four\nfive.txt\nsix.txt\n");
    EXPECT_EQ(firstTest.err, first.err);
}

// A member that lies in the part of a folder continued in the next cabinet
// can only be reached by decoding the file that spans the two: it is
// decoded (and dropped) even when only the later member is asked for.
TEST_F(ParallelExtract, AMemberBeyondACabinetBoundaryIsReachedAlone) {
    const std::string big = Pattern(90000, 11), small = Pattern(300, 12);
    const auto images =
        Build({{"none", {{"big.bin", big}, {"small.txt", small}, {"last.txt", "z"}}}}, 60000);
    ASSERT_EQ(images.size(), 2u);
    cabtest::WriteCabinets(images, m_tmp.Path());
    for (const char* jobs : {"1", "3"}) {
        const std::string out = std::string("o") + jobs;
        const auto r = Run({"extract", "-j", jobs, "-d", out, "mixed.cab", "small.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Names(Snapshot(m_tmp / out)), std::vector<std::string>{"small.txt"});
        EXPECT_EQ(ReadFile(m_tmp / out + "/small.txt"), small);
        EXPECT_EQ(Run({"test", "-j", jobs, "mixed.cab", "last.txt"}).status, 0);
    }
}

// A member whose file cannot take its name stops the run there, as one walk
// would stop: the members before it are in place, nothing of the ones after
// it is made, not even their folders. Files wait in a batch for their names
// (without --no-sync), and that must not let a later member's folder be
// made before an earlier member's file is in place.
TEST_F(ParallelExtract, AFileThatCannotTakeItsNameStopsTheRunBeforeLaterFolders) {
    // 100 two-byte characters of the cabinet's code page: 300 bytes once
    // converted, longer than a file name may be.
    std::string tooLong;
    for (int i = 0; i < 100; ++i) tooLong += "\xB0\xA1";
    const struct {
        const char* what;
        std::vector<cabtest::FileSpec> files;
        std::vector<std::string> left;  // what one walk leaves
        std::string notes;              // -v
        std::string failure;            // in the message that ends the run
    } cases[] = {
        // "a" is written; "a\b" then finds a file where its folder goes.
        {"a file, then a folder of its name",
         {{"a", "first"}, {"a\\b", "second"}},
         {"a"},
         "out/a\n",
         "cannot enter folder out/a: Not a directory"},
        // The long name cannot be created; "d" is never reached.
        {"a name too long, then a member in a folder",
         {{tooLong, "long"}, {"d\\f", "later"}},
         {},
         "",
         "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto images = Build({{"none", c.files}});
        ASSERT_EQ(images.size(), 1u);
        cabtest::WriteCabinets(images, m_tmp.Path());
        for (const bool noSync : {true, false}) {
            for (const char* jobs : {"1", "2"}) {
                SCOPED_TRACE(std::string(noSync ? "--no-sync" : "flushed") + " -j " + jobs);
                const std::string work =
                    m_tmp / ("case" + std::to_string(&c - cases) + (noSync ? "-n" : "-s") + jobs);
                ::mkdir(work.c_str(), 0755);
                std::vector<std::string> args = {"extract", "-v", "-j", jobs, "-d", "out"};
                if (noSync) args.push_back("--no-sync");
                args.push_back(m_tmp / "mixed.cab");
                const auto r = RunCabtool(args, work);
                EXPECT_EQ(r.status, 8) << r.err;
                EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
                EXPECT_EQ(r.out, c.notes);
                EXPECT_EQ(Names(Snapshot(work + "/out")), c.left);
                if (!c.left.empty()) {
                    EXPECT_EQ(ReadFile(work + "/out/" + c.left[0]), c.files[0].data);
                }
            }
        }
    }
}

// Two entries alike in everything (name, size, date, time, attributes) in
// the part of a folder continued in the next cabinet are two members, not
// one file's entries in two cabinets: both are decoded, and the member
// after them is where its folder puts it.
TEST_F(ParallelExtract, TwoLikeEntriesBeyondACabinetBoundaryAreTwoMembers) {
    const std::string big = Pattern(90000, 13);
    const auto images = Build(
        {{"none", {{"big.bin", big}, {"x", "same"}, {"x", "same"}, {"y", "last"}}}}, 60000);
    ASSERT_EQ(images.size(), 2u);
    cabtest::WriteCabinets(images, m_tmp.Path());
    EXPECT_EQ(Run({"list", "-1", "mixed.cab"}).out, "big.bin\nx\nx\ny\n");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const auto t = Run({"test", "-v", "-j", jobs, "mixed.cab"});
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.out, "big.bin\nx\nx\ny\n");
        // The second "x" is refused as any second member for a file is.
        const std::string out = std::string("o") + jobs;
        const auto r = Run({"extract", "-v", "-j", jobs, "-d", out, "mixed.cab"});
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_NE(r.err.find("x: not extracted, an earlier member was written to"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(Names(Snapshot(m_tmp / out)), (std::vector<std::string>{"big.bin", "x", "y"}));
        EXPECT_EQ(ReadFile(m_tmp / out + "/y"), "last");
    }
}

TEST_F(ParallelExtract, BadJobCountsAreUsageErrors) {
    for (const char* jobs : {"0", "257", "x", ""}) {
        const auto r = Run({"extract", "-j", jobs, "none.cab"});
        EXPECT_EQ(r.status, 64) << jobs;
        EXPECT_NE(r.err.find("bad number of jobs"), std::string::npos) << r.err;
        EXPECT_EQ(Run({"test", "--jobs", jobs, "none.cab"}).status, 64) << jobs;
    }
}

}  // namespace
