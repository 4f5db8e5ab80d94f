// A list of text lines (the string-list properties of remotable objects) and its text form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

using TStringList = std::vector<std::string>;

// Every line followed by CR LF.
std::string StringsToText(const TStringList& Lines);

// Lines split at CR LF, CR or LF; a line break at the very end does not start another line.
TStringList TextToStrings(std::string_view Text);

// The comma text of a list (how preferences keep a list in one value): items separated by commas;
// an item holding a blank or control character, a comma or a double quote is put in double quotes
// with its own quotes doubled. One empty item alone is written as "".
std::string StringsToCommaText(const TStringList& Lines);

// Reads comma text back. Outside quotes, blanks separate items as commas do (a b gives a and b);
// a comma at the very end adds an empty last item.
TStringList CommaTextToStrings(std::string_view Text);

}  // namespace nimbrel
