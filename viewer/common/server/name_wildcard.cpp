/*
 * Matches a name against a find pattern in one pass over both strings, remembering only the last
 * star and where in the name it began; on a mismatch it goes back to that star and lets it take
 * one more character.
 */
#include "server/name_wildcard.h"

#include "rtl/ascii_text.h"

namespace nimbrel {

bool MatchesWildcard(std::string_view Name, std::string_view Pattern) {
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < Name.size()) {
        if (p < Pattern.size() &&
            (Pattern[p] == '?' || AsciiLower(Pattern[p]) == AsciiLower(Name[n]))) {
            ++n;
            ++p;
        } else if (p < Pattern.size() && Pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty rest, so "a.txt" still matches "a.txt*".
    while (p < Pattern.size() && Pattern[p] == '*') {
        ++p;
    }
    return p == Pattern.size();
}

}  // namespace nimbrel
