// What the find dialog asks the server for, from what was typed.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// A text in double quotes (or else in single quotes) asks for that exact name: the quotes go and
// each doubled quote inside becomes one. A lone quote character stays as it is. Otherwise a text
// without "*" and "?" asks for names containing it (a "*" on each side); a text with a wildcard
// is sent as typed.
std::string FindPattern(std::string_view Text);

}  // namespace nimbrel
