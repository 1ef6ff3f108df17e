// The binary-tree match finder: every match it reports is real and codable,
// it finds the longest match in reach (checked against a plain search), and
// rebasing its 32-bit entries (after 4 GiB in real use) changes nothing.
#include "cabbuild/quantum_tree_finder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quantum_test_support.h"

namespace {

using cabbuild::quantum_enc::MatchCandidate;
using cabbuild::quantum_enc::TreeMatchFinder;

// Feeds `data` frame by frame, finding every position in stretches of 4096
// as the compressor does, and hands each position's matches to `check`.
template <typename Check>
void FindAll(TreeMatchFinder& finder, const std::vector<uint8_t>& data, size_t frame, Check check) {
    for (size_t at = 0; at < data.size(); at += frame) {
        const size_t n = std::min<size_t>(frame, data.size() - at);
        finder.Append({data.data() + at, n});
        finder.BeginFrame(at);
        for (uint64_t from = at; from < at + n; from += 4096) {
            const uint64_t to = std::min<uint64_t>(from + 4096, at + n);
            finder.FindUpTo(to);
            for (uint64_t pos = from; pos < to; ++pos) check(pos, finder.MatchesAt(pos));
        }
    }
}

// Every position's matches, in order (position = index).
std::vector<std::vector<MatchCandidate>> AllMatches(TreeMatchFinder& finder,
                                                    const std::vector<uint8_t>& data) {
    std::vector<std::vector<MatchCandidate>> all;
    FindAll(finder, data, 32768, [&](uint64_t, std::span<const MatchCandidate> found) {
        all.emplace_back(found.begin(), found.end());
    });
    return all;
}

// Compares every position's matches with `expected`; `atEach` runs first.
template <typename AtEach>
void ExpectSameMatches(TreeMatchFinder& finder, const std::vector<uint8_t>& data,
                       const std::vector<std::vector<MatchCandidate>>& expected, AtEach atEach) {
    FindAll(finder, data, 32768, [&](uint64_t pos, std::span<const MatchCandidate> found) {
        atEach(pos);
        const auto& want = expected[size_t(pos)];
        ASSERT_EQ(found.size(), want.size()) << pos;
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(found[k].length, want[k].length) << pos;
            ASSERT_EQ(found[k].offset, want[k].offset) << pos;
        }
    });
}

TEST(QuantumTreeFinder, ReportsOnlyRealCodableMatchesNearestFirst) {
    // A window smaller than the length-3 reach, and one larger.
    for (int bits : {10, 16}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const auto data = qtest::MixedData(300000, 9);
        const uint32_t window = 1u << bits;
        TreeMatchFinder finder(bits, 16, 64, 4);
        size_t withMatches = 0;
        FindAll(finder, data, 32768, [&](uint64_t pos, std::span<const MatchCandidate> found) {
            withMatches += !found.empty();
            uint32_t lastLength = 0, lastOffset = 0;
            for (const MatchCandidate& c : found) {
                ASSERT_GT(c.length, lastLength) << pos;
                ASSERT_GT(c.offset, lastOffset) << pos;
                ASSERT_LE(c.offset, std::min<uint64_t>(window, pos)) << pos;
                ASSERT_LE(c.length, std::min<uint64_t>(259, data.size() - pos)) << pos;
                if (c.length == 3) {
                    ASSERT_LE(c.offset, 4096u) << pos;
                }
                ASSERT_TRUE(std::equal(data.begin() + long(pos),
                                       data.begin() + long(pos + c.length),
                                       data.begin() + long(pos - c.offset)))
                    << pos;
                lastLength = c.length;
                lastOffset = c.offset;
            }
        });
        EXPECT_GT(withMatches, data.size() / 2);
    }
}

// Unbounded descents that stop only at the longest match keep the trees
// exact: the longest match found is the longest one within the window,
// give or take the last few offsets of the window, which are out of reach
// while the positions that reuse their nodes are being entered. (The
// history comes in one piece: the last positions of a history are entered
// before the bytes after them are known, which may cut their tree short.)
TEST(QuantumTreeFinder, FindsTheLongestMatchInReach) {
    const auto data = qtest::MixedData(30000, 4);
    const uint32_t window = 1u << 10, margin = 128;
    TreeMatchFinder finder(10, 100000, 259, 4);
    auto longest = [&](uint64_t pos, uint64_t reach) {
        uint32_t best = 0;
        const auto limit = uint32_t(std::min<uint64_t>(259, data.size() - pos));
        for (uint64_t offset = 1; offset <= std::min(reach, pos); ++offset) {
            uint32_t len = 0;
            while (len < limit && data[pos + len] == data[pos - offset + len]) ++len;
            best = std::max(best, len);
        }
        return best;
    };
    size_t checked = 0;
    FindAll(finder, data, data.size(), [&](uint64_t pos, std::span<const MatchCandidate> found) {
        if (pos + 300 > data.size()) return;
        const uint32_t inReach = longest(pos, window - margin);
        if (inReach < 4) return;
        ASSERT_FALSE(found.empty()) << pos;
        EXPECT_GE(found.back().length, inReach) << pos;
        EXPECT_LE(found.back().length, longest(pos, window)) << pos;
        ++checked;
    });
    EXPECT_GT(checked, data.size() / 3);
}

// A second thread takes the trees of some roots (a share that moves from
// frame to frame); every tree is still entered in order, so every match
// is the same as on one thread, rebased or not.
TEST(QuantumTreeFinder, SharingTheSearchesWithASecondThreadChangesNoResult) {
    const auto data = qtest::MixedData(600000, 12);
    cabbuild::SpareCores spare(1);
    TreeMatchFinder alone(17, 16, 64, 4), shared(17, 16, 64, 4),
        sharedRebased(17, 16, 64, 4, 300000);
    shared.ShareWith(&spare);
    sharedRebased.ShareWith(&spare);
    const auto expected = AllMatches(alone, data);
    // A finder begun while no core was free keeps one table of links, and
    // shares once one is.
    cabbuild::SpareCores later(0);
    TreeMatchFinder sharedLater(17, 16, 64, 4);
    sharedLater.ShareWith(&later);
    for (TreeMatchFinder* finder : {&shared, &sharedRebased, &sharedLater}) {
        ExpectSameMatches(*finder, data, expected, [&](uint64_t pos) {
            if (pos == 0 && finder == &sharedLater) later.Release();
        });
        EXPECT_GT(finder->SharedFrames(), 10u);
        EXPECT_EQ(finder == &sharedLater ? later.Spare() : spare.Spare(), 1);
    }
}

// A finder dropped in the middle of a shared frame (a compressor whose
// folder failed) stops its helper and gives the core back.
TEST(QuantumTreeFinder, AFinderDroppedInASharedFrameStopsItsHelper) {
    const auto data = qtest::MixedData(300000, 3);
    cabbuild::SpareCores spare(1);
    {
        TreeMatchFinder finder(18, 16, 64, 4);
        finder.ShareWith(&spare);
        finder.Append({data.data(), data.size()});
        finder.BeginFrame(0);
        finder.FindUpTo(4096);
        EXPECT_EQ(finder.SharedFrames(), 1u);
        EXPECT_EQ(spare.Spare(), 0);
    }
    EXPECT_EQ(spare.Spare(), 1);
}

TEST(QuantumTreeFinder, RebasingEntriesChangesNoResult) {
    const auto data = qtest::MixedData(400000, 10);
    TreeMatchFinder plain(14, 16, 64, 4), rebased(14, 16, 64, 4, 50000);
    ExpectSameMatches(rebased, data, AllMatches(plain, data), [](uint64_t) {});
}

}  // namespace
