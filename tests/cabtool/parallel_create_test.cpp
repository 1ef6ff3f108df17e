// cabtool create on several threads: folders of the size asked for, the same
// cabinet for every -j, and what it packed comes back out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "run_cabtool.h"

namespace {

using cabtest::Pattern;
using cabtest::ReadFile;
using cabtest::RunCabtool;
using cabtest::TempDir;
using cabtest::WriteFile;

// The folder count of a cabinet's header.
unsigned Folders(const std::string& cabinet) {
    return cabinet.size() < 28
               ? 0u
               : unsigned(uint8_t(cabinet[26])) | unsigned(uint8_t(cabinet[27])) << 8;
}

class ParallelCreate : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((m_tmp / "in").c_str(), 0755);
        for (int k = 0; k < 6; ++k)
            WriteFile(m_tmp / ("in/f" + std::to_string(k)), Pattern(100000 + 7919 * k, k));
    }
    cabtest::RunResult Run(const std::vector<std::string>& args) {
        return RunCabtool(args, m_tmp.Path());
    }
    TempDir m_tmp;
};

TEST_F(ParallelCreate, EveryJobCountWritesTheSameCabinet) {
    // Quantum level 1 searches hash buckets, level 4 binary trees (at
    // windows of 2^17 and up, with a second thread whenever one is idle).
    for (const char* method : {"mszip", "lzx:16", "quantum:16:1", "quantum:17:4"}) {
        SCOPED_TRACE(method);
        std::string first;
        for (const char* jobs : {"1", "2", "5"}) {
            const std::string out = std::string("j") + jobs + ".cab";
            const auto r = Run({"create", "-q", "-m", method, "-j", jobs, "--folder-size", "200K",
                                "-o", out, "in"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string cabinet = ReadFile(m_tmp / out);
            // Files are never split: 100000 to 140000 bytes each, one per folder.
            EXPECT_EQ(Folders(cabinet), 6u);
            if (first.empty()) first = cabinet;
            EXPECT_TRUE(cabinet == first) << "-j " << jobs;
        }
        const auto x = Run({"extract", "-q", "-d", std::string("out-") + method, "j2.cab"});
        ASSERT_EQ(x.status, 0) << x.err;
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(
                ReadFile(m_tmp / (std::string("out-") + method + "/f" + std::to_string(k))) ==
                ReadFile(m_tmp / ("in/f" + std::to_string(k))))
                << k;
    }
}

TEST_F(ParallelCreate, FolderSizeSetsTheFolders) {
    struct Case {
        const char* size;
        unsigned folders;
    };
    // 0 and sizes beyond the input: one folder; a size below any file: one
    // file per folder.
    const Case cases[] = {{"0", 1}, {"1G", 1}, {"250000", 4}, {"1", 6}, {"8M", 1}};
    for (const Case& c : cases) {
        const auto r = Run({"create", "-q", "--folder-size", c.size, "-o", "f.cab", "in"});
        ASSERT_EQ(r.status, 0) << c.size << ": " << r.err;
        EXPECT_EQ(Folders(ReadFile(m_tmp / "f.cab")), c.folders) << c.size;
    }
}

TEST_F(ParallelCreate, BadJobsAndFolderSizesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-j", "0"},
        {"-j", "x"},
        {"-j", "257"},
        {"--jobs=-1"},
        {"--folder-size", "5X"},
        {"--folder-size", ""},
        {"--folder-size", "-1"},
        {"--folder-size", "99999999999G"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"create", "-o", "bad.cab"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("in");
        const auto r = Run(args);
        EXPECT_EQ(r.status, 64) << extra[0];
        EXPECT_NE(r.err.find("create"), std::string::npos) << r.err;
        EXPECT_FALSE(cabtest::Exists(m_tmp / "bad.cab"));
    }
}

}  // namespace
