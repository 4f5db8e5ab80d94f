// The file-name patterns of the find command: * stands for any run of characters, ? for any one,
// and letters compare without regard to ASCII case.
#pragma once

#include <string_view>

namespace nimbrel {

// Linear in the worst case times the pattern length (no backtracking beyond the last star).
bool MatchesWildcard(std::string_view Name, std::string_view Pattern);

}  // namespace nimbrel
