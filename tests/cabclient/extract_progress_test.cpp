// The extraction's progress: totals as the cabinet declares them before
// anything is written, then files and bytes rising to exactly those totals.
#include <gtest/gtest.h>

#include <vector>

#include "cab_fixture.h"
#include "cabclient/cab_extractor.h"

namespace {

using cabtest::FileSpec;
using cabtest::MakeCabinet;
using cabtest::TempDir;

TEST(ExtractProgress, RisesFromTheDeclaredTotalsToThem) {
    TempDir dir;
    // Files larger than one data block, an empty one, and one in a subfolder.
    const std::vector<FileSpec> files = {{"pkg\\big.bin", std::string(100000, 'b')},
                                         {"pkg\\empty.txt", ""},
                                         {"pkg\\sub\\small.txt", "small"}};
    const std::string cabinet = MakeCabinet(dir.Path(), files);
    std::vector<cabclient::ExtractProgress> reports;
    cabclient::CCabExtractor extractor;
    extractor.m_onProgress = [&](const cabclient::ExtractProgress& p) { reports.push_back(p); };
    ASSERT_TRUE(extractor.Extract(cabinet, dir / "out"));

    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().filesDone, 0u);
    EXPECT_EQ(reports.front().bytesDone, 0u);
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(reports[i].filesTotal, 3u);
        EXPECT_EQ(reports[i].bytesTotal, 100005u);
        if (i == 0) continue;
        EXPECT_GE(reports[i].filesDone, reports[i - 1].filesDone);
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
    }
    EXPECT_EQ(reports.back().filesDone, 3u);
    EXPECT_EQ(reports.back().bytesDone, 100005u);
}

TEST(ExtractProgress, NothingIsSurveyedWithoutAListener) {
    TempDir dir;
    const std::string cabinet = MakeCabinet(dir.Path(), {{"a.txt", "a"}});
    cabclient::CCabExtractor extractor;
    ASSERT_TRUE(extractor.Extract(cabinet, dir / "out"));
    EXPECT_EQ(cabtest::ReadFile(dir / "out/a.txt"), "a");
}

}  // namespace
