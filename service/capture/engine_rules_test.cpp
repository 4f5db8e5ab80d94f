/*
 * Checks how EngineRulesFor turns filter settings into engine rules. Each case builds a TFilter
 * from a short Lists description, then compares the file-system rules that follow the leading
 * process rule: their class mask and their patterns. A second test checks the cap on folder and
 * mask pairs.
 */
#include "capture/engine_rules.h"

#include <gtest/gtest.h>

#include "vesk/vesklib.h"

namespace nimbrel::service {
namespace {

// All eight classes that ClassesOf maps the stored kinds to; the default kinds 0x1FE produce
// exactly this mask.
constexpr std::uint32_t kStoredClasses = VeskOpCreate | VeskOpRead | VeskOpWrite | VeskOpDelete |
                                         VeskOpRename | VeskOpLink | VeskOpSecurity | VeskOpBasic;

// Defaults are an inclusive, empty list for both paths and masks, with kinds 0x1FE, so each case
// names only what differs through designated initializers.
struct Lists {
    TFilterType paths = ftInclusive;
    std::vector<std::string> pathNames = {};
    TFilterType masks = ftInclusive;
    std::vector<std::string> maskNames = {};
    std::int32_t kinds = 0x1FE;
};

TFilter Settings(const Lists& l) {
    TFilter filter;
    filter.SetPathType(l.paths);
    filter.PathNames() = l.pathNames;
    filter.SetMaskType(l.masks);
    filter.MaskNames() = l.maskNames;
    filter.SetOperKinds(TOperKinds::FromMask(l.kinds));
    return filter;
}

// The file-system rules' patterns and class mask; the process rule is always first.
TEST(EngineRules, TheFilterBecomesAllowRulesWhereItMaps) {
    struct Case {
        const char* what;
        Lists lists;
        std::uint32_t classes;
        std::vector<std::u16string> patterns;
    };
    const Case cases[] = {
        {"everything: the stored classes only", {}, kStoredClasses, {u"/**"}},
        {"writes and deletes", {.kinds = (1 << okWrite) | (1 << okDelete)}, VeskOpWrite | VeskOpDelete,
         {u"/**"}},
        {"no kinds: no file rule at all", {.kinds = 0}, 0, {}},
        {"folders, trailing slash dropped",
         {.pathNames = {"/srv/data/", "/home"}},
         kStoredClasses,
         {u"/home**", u"/srv/data**"}},
        {"the root folder", {.pathNames = {"/"}}, kStoredClasses, {u"/**"}},
        {"masks", {.maskNames = {"*.txt", ""}}, kStoredClasses, {u"**/*.txt"}},
        {"folders and masks: each pair, and each folder itself",
         {.pathNames = {"/a"}, .maskNames = {"*.c", "*.h"}},
         kStoredClasses,
         {u"**/a", u"/a/***.c", u"/a/***.h"}},
        {"exclusive lists stay with the service",
         {.paths = ftExclusive, .pathNames = {"/tmp"}, .masks = ftExclusive, .maskNames = {"~*"}},
         kStoredClasses,
         {u"/**"}},
        {"an inclusive folder beside an exclusive mask",
         {.pathNames = {"/a"}, .masks = ftExclusive, .maskNames = {"*.o"}},
         kStoredClasses,
         {u"/a**"}},
        {"the driver's own wildcards leave the list unmapped",
         {.maskNames = {"*.txt", "a<b"}},
         kStoredClasses,
         {u"/**"}},
        {"a name that is not UTF-8", {.pathNames = {"/a\xff"}}, kStoredClasses, {u"/**"}},
        {"the same folder twice", {.pathNames = {"/a", "/a/"}}, kStoredClasses, {u"/a**"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TEngineRule> rules = EngineRulesFor(Settings(c.lists));
        ASSERT_FALSE(rules.empty());
        EXPECT_EQ(rules[0], (TEngineRule{VeskCategoryProcess, 0, u"/**"}));
        std::vector<std::u16string> patterns;
        for (std::size_t i = 1; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].Category, static_cast<std::uint32_t>(VeskCategoryFileSystem));
            EXPECT_EQ(rules[i].Operations, c.classes);
            patterns.push_back(rules[i].Pattern);
        }
        EXPECT_EQ(patterns, c.patterns);
    }
}

// 20 folders times 20 masks gives 400 pairs, which is over 256, so only the folders map. That
// leaves one process rule plus twenty folder rules, and "/d0**" sorts first because '*' comes
// before every digit.
TEST(EngineRules, TooManyPairsKeepTheFoldersOnly) {
    Lists lists;
    for (int i = 0; i < 20; ++i) {
        lists.pathNames.push_back("/d" + std::to_string(i));
        lists.maskNames.push_back("*." + std::to_string(i));
    }
    const std::vector<TEngineRule> rules = EngineRulesFor(Settings(lists));
    ASSERT_EQ(rules.size(), 21u);
    EXPECT_EQ(rules[1].Pattern, u"/d0**");
}

}  // namespace
}  // namespace nimbrel::service
