// The faster levels' match finder: what it reports, and that rebasing its
// 32-bit entries (after 4 GiB in real use) changes nothing.
#include "cabbuild/quantum_match_finder.h"

#include <gtest/gtest.h>

#include "quantum_test_support.h"

namespace {

using cabbuild::quantum_enc::MatchCandidate;
using cabbuild::quantum_enc::MatchFinder;

// Buckets of the latest positions per hash, from a few to the most, with
// the far table beside them.
class QuantumMatchFinderModes : public ::testing::TestWithParam<int> {};

// Each candidate must be longer and farther back than the one before it, must fit in the 16-bit
// window and the bytes already seen, and must really repeat the data.
TEST_P(QuantumMatchFinderModes, ReportsOnlyCodableMatchesNearestFirst) {
    const auto data = qtest::MixedData(300000, 9);
    MatchFinder finder(16, GetParam(), 8, 2);
    finder.Append(data);
    std::vector<MatchCandidate> found;
    size_t withMatches = 0;
    for (uint64_t pos = 0; pos + 300 < data.size(); ++pos) {
        finder.InsertUpTo(pos);
        finder.Find(pos, 259, found);
        withMatches += !found.empty();
        uint32_t lastLength = 0, lastOffset = 0;
        for (const MatchCandidate& c : found) {
            // A farther candidate is worth reporting only if it is longer, so both length and
            // offset must rise strictly.
            ASSERT_GT(c.length, lastLength);
            ASSERT_GT(c.offset, lastOffset);
            ASSERT_LE(c.offset, 1u << 16);
            ASSERT_LE(c.offset, pos);
            // Short matches are held to short reach: length 3 no more than 4096 back, length 4 no
            // more than 262144 back.
            if (c.length == 3) {
                ASSERT_LE(c.offset, 4096u);
            }
            if (c.length == 4) {
                ASSERT_LE(c.offset, 262144u);
            }
            // Compare the bytes themselves, so a hash collision reported as a match fails here.
            for (uint32_t k = 0; k < c.length; ++k)
                ASSERT_EQ(data[pos + k], data[pos - c.offset + k]);
            lastLength = c.length;
            lastOffset = c.offset;
        }
    }
    // Without this, a finder that reports nothing would pass every check above.
    EXPECT_GT(withMatches, data.size() / 2);
}

// The two finders differ only in the extra 50000 argument; every Find must give the same lengths
// and offsets from both.
TEST_P(QuantumMatchFinderModes, RebasingEntriesChangesNoResult) {
    const auto data = qtest::MixedData(400000, 10);
    MatchFinder plain(14, GetParam(), 8, 2), rebased(14, GetParam(), 8, 2, 50000);
    std::vector<MatchCandidate> a, b;
    // Frames of 32768 bytes are appended one at a time, searching in between; the last frame holds
    // 400000 - 12 * 32768 = 6784 bytes.
    for (size_t at = 0; at < data.size(); at += 32768) {
        const std::span<const uint8_t> frame(data.data() + at,
                                             std::min<size_t>(32768, data.size() - at));
        plain.Append(frame);
        rebased.Append(frame);
        for (uint64_t pos = at; pos < at + frame.size(); ++pos) {
            // Length is capped at what is left of the frame: at pos = at + 32700 it is 68.
            const auto maxLength = uint32_t(std::min<uint64_t>(259, at + frame.size() - pos));
            plain.InsertUpTo(pos);
            rebased.InsertUpTo(pos);
            plain.Find(pos, maxLength, a);
            rebased.Find(pos, maxLength, b);
            ASSERT_EQ(a.size(), b.size()) << pos;
            for (size_t k = 0; k < a.size(); ++k) {
                ASSERT_EQ(a[k].length, b[k].length) << pos;
                ASSERT_EQ(a[k].offset, b[k].offset) << pos;
            }
        }
    }
}

// Each test runs with 4, 16 and 64 as the parameter, named "ways4", "ways16" and "ways64".
INSTANTIATE_TEST_SUITE_P(Buckets, QuantumMatchFinderModes, ::testing::Values(4, 16, 64),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "ways" + std::to_string(p.param);
                         });

}  // namespace
