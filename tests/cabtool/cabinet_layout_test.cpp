// The cabinet head that orders folder decoding: each folder's share of the
// compressed bytes, read from real cabinets, and nothing at all (never a
// read past the bytes given) from damaged heads.
#include "tools/cabtool/cabinet_layout.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "../cabclient/cab_fixture.h"
#include "cabbuild/cabinet_writer.h"

namespace {

std::vector<uint8_t> BuildCabinet(const std::vector<std::pair<const char*, size_t>>& folders,
                                  bool reserve) {
    cabbuild::SetOptions options;
    if (reserve) {
        options.headerReserve.assign(300, 0x5A);
        options.folderReserveSize = 20;
        options.dataReserveSize = 4;
    }
    cabbuild::CabinetWriter writer(options);
    std::string error;
    uint32_t seed = 1;
    for (const auto& [method, size] : folders) {
        EXPECT_TRUE(writer.StartFolder(method, &error)) << error;
        writer.AddFile("f" + std::to_string(seed),
                       cabtest::Bytes(cabtest::Pattern(size, seed, true)));
        ++seed;
    }
    std::vector<cabbuild::CabinetImage> set;
    EXPECT_TRUE(writer.Build(&set, &error)) << error;
    EXPECT_EQ(set.size(), 1u);
    return set.empty() ? std::vector<uint8_t>{} : set[0].bytes;
}

TEST(CabinetLayout, EachFolderGetsItsShareOfTheDataArea) {
    for (const bool reserve : {false, true}) {
        const auto cab =
            BuildCabinet({{"none", 50000}, {"mszip", 200000}, {"none", 10000}}, reserve);
        const cabtool::CabinetLayout layout = cabtool::ParseCabinetLayout(cab.data(), cab.size());
        EXPECT_EQ(layout.folders, 3);
        ASSERT_EQ(layout.folderBytes.size(), 3u);
        // Stored folders: the data plus one 8-byte header (and reserve) per block.
        const uint32_t perBlock = 8 + (reserve ? 4 : 0);
        EXPECT_EQ(layout.folderBytes[0], 50000 + 2 * perBlock);
        EXPECT_EQ(layout.folderBytes[2], 10000 + perBlock);
        EXPECT_GT(layout.folderBytes[1], 0u);
        EXPECT_LT(layout.folderBytes[1], 200000u);
        const uint64_t total =
            std::accumulate(layout.folderBytes.begin(), layout.folderBytes.end(), uint64_t{0});
        EXPECT_LT(total, cab.size());
        EXPECT_GT(layout.listOffset, 36u);

        // A head cut inside the folder table asks for exactly the rest of
        // the table; one cut inside the reserve asks for more; a whole head
        // for nothing.
        const size_t tableEnd = 36 + (reserve ? 4 + 300 : 0) + 3 * (8 + (reserve ? 20 : 0));
        size_t wanted = 1;
        cabtool::ParseCabinetLayout(cab.data(), tableEnd, &wanted);
        EXPECT_EQ(wanted, 0u);
        cabtool::ParseCabinetLayout(cab.data(), tableEnd - 1, &wanted);
        EXPECT_EQ(wanted, tableEnd);
        if (reserve) {
            cabtool::ParseCabinetLayout(cab.data(), 100, &wanted);
            EXPECT_GT(wanted, 100u);
        }
    }
}

TEST(CabinetLayout, DamagedHeadsGiveNoCosts) {
    const auto cab = BuildCabinet({{"none", 1000}, {"none", 2000}}, true);
    // Every cut of the head: the costs come whole or not at all.
    for (size_t cut = 0; cut < 400; ++cut) {
        const std::vector<uint8_t> head(cab.begin(), cab.begin() + long(cut));
        const auto layout = cabtool::ParseCabinetLayout(head.data(), head.size());
        EXPECT_TRUE(layout.folderBytes.empty() || layout.folderBytes.size() == 2) << cut;
    }
    // A folder table that claims more folders than the bytes hold, and
    // folders whose starts lie beyond the cabinet's end.
    std::vector<uint8_t> many = cab;
    many[26] = 0xFF;
    many[27] = 0xFF;
    EXPECT_TRUE(cabtool::ParseCabinetLayout(many.data(), many.size()).folderBytes.empty());
    std::vector<uint8_t> wild = cab;
    const size_t table = 36 + 4 + 300;
    for (int i = 0; i < 4; ++i) wild[table + size_t(i)] = 0xFF;
    const auto layout = cabtool::ParseCabinetLayout(wild.data(), wild.size());
    ASSERT_EQ(layout.folderBytes.size(), 2u);
    EXPECT_EQ(layout.folderBytes[0], 0u);
}

}  // namespace
