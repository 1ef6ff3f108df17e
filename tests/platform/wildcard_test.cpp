// The wildcard rules member patterns rely on, pinned case by case so that
// another system's implementation can be held to them.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace {

TEST(WildcardMatch, FollowsTheShellRulesByteByByte) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        // The whole name, exactly; case matters.
        {"a.txt", "a.txt", true},
        {"a.txt", "A.TXT", false},
        {"a.txt", "a.txt2", false},
        {"", "", true},
        {"", "a", false},
        // '*' takes any run, none, '/' and a leading '.' included.
        {"*", "", true},
        {"*.txt", "dir/sub/a.txt", true},
        {"*", ".hidden", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        // '?' is one byte: a two-byte UTF-8 letter needs two.
        {"d?r", "dir", true},
        {"d?r", "dr", false},
        {"?", "/", true},
        {"?", "\xC3\xA9", false},
        {"??", "\xC3\xA9", true},
        // Sets, ranges, negation, classes.
        {"[ab].c", "b.c", true},
        {"[ab].c", "c.c", false},
        {"[a-c]", "b", true},
        {"[a-c]", "B", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "a", false},
        {"[^a-c]", "d", true},
        {"[]x]", "]", true},
        {"[!]x]", "]", false},
        {"[[:digit:]]", "7", true},
        {"[[:digit:]]", "x", false},
        {"[ab", "[ab", true},  // no closing ']': ordinary bytes
        // '\' is an ordinary byte, never an escape.
        {"a\\*", "a\\xyz", true},
        {"a\\*", "a*", false},
        {"dir\\a", "dir\\a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.matches)
            << "'" << c.pattern << "' / '" << c.name << "'";
}

}  // namespace
