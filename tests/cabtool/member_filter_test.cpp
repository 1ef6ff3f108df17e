// Member patterns: shell rules, either separator, folders take what is below.
#include "tools/cabtool/member_filter.h"

#include <gtest/gtest.h>

namespace {

TEST(MemberFilter, MatchesLikeTheShellWithEitherSeparator) {
    const struct {
        const char* pattern;
        const char* name;
        bool selected;
    } cases[] = {
        {"a.txt", "a.txt", true},          {"a.txt", "A.TXT", false},  // names are exact
        {"a.txt", "dir\\a.txt", false},    {"dir/a.txt", "dir\\a.txt", true},
        {"dir\\a.txt", "dir/a.txt", true}, {"*.txt", "dir\\sub\\a.txt", true},
        {"dir/*", "dir\\a", true},         {"d?r", "dir\\x", true},  // a folder takes what is below
        {"dir", "dirt\\x", false},         {"dir/", "dir\\x", true},
        {"[ab].c", "b.c", true},           {"[ab].c", "c.c", false},
    };
    for (const auto& c : cases) {
        cabtool::MemberFilter filter({c.pattern});
        EXPECT_EQ(filter.Selects(c.name), c.selected) << c.pattern << " / " << c.name;
        EXPECT_EQ(filter.Unmatched().empty(), c.selected) << c.pattern;
    }
    cabtool::MemberFilter everything({});
    EXPECT_TRUE(everything.Selects("anything"));
}

}  // namespace
