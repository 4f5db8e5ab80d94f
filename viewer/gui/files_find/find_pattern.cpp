/*
 * Turns typed find text into the server's pattern. Text inside matching quotes is unquoted, plain
 * text is wrapped in stars, and text with a wildcard passes through.
 */
#include "files_find/find_pattern.h"

namespace nimbrel {
namespace {

bool QuotedBy(std::string_view Text, char Quote) {
    return !Text.empty() && Text.front() == Quote && Text.back() == Quote;
}

std::string Dequoted(std::string_view Text, char Quote) {
    // A single character, such as a lone quote, stays as it is, while "" gives an empty pattern.
    if (Text.size() < 2) {
        return std::string(Text);
    }
    const std::string_view inner = Text.substr(1, Text.size() - 2);
    std::string result;
    result.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        result += inner[i];
        // A doubled quote keeps its first copy and skips the second, so 'it''s.txt' gives
        // it's.txt.
        if (inner[i] == Quote && i + 1 < inner.size() && inner[i + 1] == Quote) {
            ++i;
        }
    }
    return result;
}

}  // namespace

std::string FindPattern(std::string_view Text) {
    if (QuotedBy(Text, '"')) {
        return Dequoted(Text, '"');
    }
    if (QuotedBy(Text, '\'')) {
        return Dequoted(Text, '\'');
    }
    if (Text.find_first_of("*?") == std::string_view::npos) {
        return "*" + std::string(Text) + "*";
    }
    return std::string(Text);
}

}  // namespace nimbrel
