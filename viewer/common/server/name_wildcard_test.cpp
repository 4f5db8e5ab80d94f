/*
 * Checks MatchesWildcard on a table of name and pattern pairs: letters that differ only in case, ?
 * as exactly one character, empty names and patterns, and stars that must retry after a false
 * start.
 */
#include "server/name_wildcard.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(NameWildcard, Cases) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // In "abcbd" ~ "a*bc" the star retries at each later position of the name, but no rest of the
    // name ends in "bc", so the match fails.
    const Case cases[] = {
        {"a.txt", "*.txt", true}, {"b.TXT", "*.txt", true},
        {"a.txt", "?.t*", true},  {"ab.txt", "?.txt", false},
        {"a.txt", "*", true},     {"", "*", true},
        {"", "", true},           {"a", "", false},
        {"abc", "a*c", true},     {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false}, {"a.txt", "a.txt*", true},
        {"a.tx", "a.txt", false}, {"aaaaaaaaab", "*a*a*b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
}  // namespace nimbrel
