/*
 * Pins down both text forms of a string list: line splitting at each kind of break, comma text
 * checked in both directions, and the looser input the comma reader also accepts.
 */
#include "rtl/string_list.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(StringList, TextEndsEveryLineWithCRLF) {
    EXPECT_EQ(StringsToText({"a", "b"}), "a\r\nb\r\n");
    EXPECT_EQ(StringsToText({}), "");
    // A single empty line still gets its CR LF, unlike an empty list, which gives empty text.
    EXPECT_EQ(StringsToText({""}), "\r\n");
}

TEST(StringList, LinesSplitAtAnyLineBreak) {
    const struct {
        const char* text;
        TStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToStrings(c.text), c.lines) << c.text;
    }
}

TEST(StringList, CommaTextQuotesOnlyWhatWouldSplit) {
    const struct {
        TStringList lines;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"localhost"}, "localhost"},
        {{"a", "b"}, "a,b"},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a,,b"},
        {{"a b"}, "\"a b\""},
        {{"x,y"}, "\"x,y\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"h\xC3\xB6st"}, "h\xC3\xB6st"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringsToCommaText(c.lines), c.text);
        // Each case is checked both ways, so the writer's quoting must be exactly what the reader
        // undoes.
        EXPECT_EQ(CommaTextToStrings(c.text), c.lines) << c.text;
    }
}

TEST(StringList, CommaTextSplitsAtUnquotedBlanks) {
    EXPECT_EQ(CommaTextToStrings("a b,c"), (TStringList{"a", "b", "c"}));
    // Blanks around items and commas are skipped, not kept as part of an item.
    EXPECT_EQ(CommaTextToStrings("  a , b  "), (TStringList{"a", "b"}));
    EXPECT_EQ(CommaTextToStrings("a,"), (TStringList{"a", ""}));
    // A quote left open runs to the end of the text instead of failing.
    EXPECT_EQ(CommaTextToStrings("\"unterminated"), (TStringList{"unterminated"}));
}

}  // namespace
}  // namespace nimbrel
