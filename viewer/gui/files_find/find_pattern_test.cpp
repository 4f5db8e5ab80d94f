#include "files_find/find_pattern.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct TPatternCase {
    const char* Typed;
    const char* Sent;
};

class FindPatternTest : public ::testing::TestWithParam<TPatternCase> {};

TEST_P(FindPatternTest, TurnsTheTypedTextIntoThePattern) {
    EXPECT_EQ(FindPattern(GetParam().Typed), GetParam().Sent) << GetParam().Typed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPatternTest,
    ::testing::Values(
        // without wildcards or quotes: names containing the text
        TPatternCase{"report", "*report*"}, TPatternCase{"a b.txt", "*a b.txt*"},
        // wildcards: as typed
        TPatternCase{"*.log", "*.log"}, TPatternCase{"rep?rt", "rep?rt"},
        TPatternCase{"\"*.log\"", "*.log"},
        // quoted: that exact name, doubled quotes inside become one
        TPatternCase{"\"report.txt\"", "report.txt"}, TPatternCase{"'report.txt'", "report.txt"},
        TPatternCase{"\"say \"\"hi\"\".txt\"", "say \"hi\".txt"},
        TPatternCase{"'it''s.txt'", "it's.txt"}, TPatternCase{"\"it's\"", "it's"},
        TPatternCase{"\"\"", ""},
        // a lone quote, or a quote on one side only
        TPatternCase{"\"", "\""}, TPatternCase{"'", "'"}, TPatternCase{"\"report", "*\"report*"},
        TPatternCase{"report'", "*report'*"}));

}  // namespace
}  // namespace nimbrel
