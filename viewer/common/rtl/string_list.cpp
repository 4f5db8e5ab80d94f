/*
 * Converts string lists to and from two text forms: lines each ended by CR LF, and the comma text
 * that preferences store. The comma-text writer quotes every item holding a character the reader
 * would split at. The reader accepts more than the writer produces, such as blank separators and
 * an unterminated quote.
 */
#include "rtl/string_list.h"

#include <algorithm>

namespace nimbrel {

std::string StringsToText(const TStringList& Lines) {
    std::string text;
    for (const auto& line : Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

TStringList TextToStrings(std::string_view Text) {
    TStringList lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        const std::size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(Text.substr(start));
            break;
        }
        lines.emplace_back(Text.substr(start, end - start));
        // A CR directly followed by LF is one break, while LF followed by CR is two. So "a\n\rb"
        // gives a, an empty line, and b.
        start = end + (Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

namespace {

bool IsBlankOrControl(char C) {
    // The byte is compared as unsigned, so bytes at or above 0x80 count as ordinary characters.
    // Space and every control byte below it count as blanks.
    return static_cast<unsigned char>(C) <= ' ';
}

}  // namespace

std::string StringsToCommaText(const TStringList& Lines) {
    // Written plain, a single empty item would produce empty text, which reads back as no items at
    // all.
    if (Lines.size() == 1 && Lines.front().empty()) {
        return "\"\"";
    }
    std::string text;
    for (const auto& line : Lines) {
        // Every item except the first is preceded by a comma, even when the items before it were
        // empty.
        if (!text.empty() || &line != &Lines.front()) {
            text += ',';
        }
        const bool quote = std::any_of(line.begin(), line.end(), [](char C) {
            return IsBlankOrControl(C) || C == ',' || C == '"';
        });
        if (!quote) {
            text += line;
            continue;
        }
        text += '"';
        for (const char c : line) {
            text += c;
            if (c == '"') {
                text += '"';
            }
        }
        text += '"';
    }
    return text;
}

TStringList CommaTextToStrings(std::string_view Text) {
    TStringList lines;
    std::size_t p = 0;
    const auto skipBlanks = [&] {
        while (p < Text.size() && IsBlankOrControl(Text[p])) {
            ++p;
        }
    };
    skipBlanks();
    while (p < Text.size()) {
        std::string item;
        if (Text[p] == '"') {
            ++p;
            while (p < Text.size()) {
                if (Text[p] == '"') {
                    if (p + 1 < Text.size() && Text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Text[p++];
            }
        } else {
            // An empty run here is an empty item between commas, as in "a,,b".
            while (p < Text.size() && !IsBlankOrControl(Text[p]) && Text[p] != ',') {
                item += Text[p++];
            }
        }
        lines.push_back(std::move(item));
        skipBlanks();
        if (p < Text.size() && Text[p] == ',') {
            ++p;
            // "a," yields a and then this empty item. When more text follows the comma, the loop
            // reads the next item instead.
            if (p == Text.size()) {
                lines.emplace_back();
            }
            skipBlanks();
        }
    }
    return lines;
}

}  // namespace nimbrel
