// Names of observed calls: walks below a volume root, path strings against their base, and which
// volume holds a path.
#include "observed_names.h"

#include <gtest/gtest.h>

namespace linux_observer {
namespace {

// Builds a present walk whose names run leaf first. As the expectations below show, volume counts
// directories from 1 (index plus one), 0 meaning that no volume was met, and below says how many
// of the leading names lie under that volume's root.
WalkedPath Walk(std::uint32_t volume, std::uint16_t below, std::vector<std::string> leafFirst,
                std::uint16_t flags = 0) {
    WalkedPath w;
    w.present = true;
    w.volume = volume;
    w.below = below;
    w.flags = flags;
    w.names = std::move(leafFirst);
    return w;
}

// The cut flag marks a string the kernel did not pass whole; the last case of the resolving test
// shows such a string never resolves.
PassedString Passed(std::string text, bool cut = false) {
    return PassedString{true, cut, std::move(text)};
}

// Each case shows one rule: runs of slashes collapse, "." parts and a trailing slash vanish, ".."
// removes the previous part but never climbs above "/", and a relative input gains a leading
// slash.
TEST(ObservedNames, PathsAreNormalizedLexically) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},         {"//srv///data/", "/srv/data"}, {"/srv/./data/.", "/srv/data"},
        {"/srv/a/../data", "/srv/data"}, {"/../../etc", "/etc"}, {"a/b", "/a/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
    }
}

TEST(ObservedNames, TheLongestDirectoryHoldsAPathAndASharedPrefixIsNotAParent) {
    // The empty entry at index 1 is a free slot and matches nothing. "/srv/data2/x" goes to index
    // 2 although "/srv/data" is a character prefix of it, and "/srv/data/x" stays at index 0
    // although "/" at index 3 holds it too, because the longer directory wins.
    const std::vector<std::string> dirs = {"/srv/data", "", "/srv/data2", "/"};
    EXPECT_EQ(VolumeHolding(dirs, "/srv/data/x"), 0u);
    EXPECT_EQ(VolumeHolding(dirs, "/srv/data"), 0u);
    EXPECT_EQ(VolumeHolding(dirs, "/srv/data2/x"), 2u);
    EXPECT_EQ(VolumeHolding(dirs, "/etc/passwd"), 3u) << "/ holds every path";
    EXPECT_EQ(VolumeHolding({"/srv/data"}, "/srv/dat"), std::nullopt);
}

TEST(ObservedNames, WalksNameFilesBelowTheirVolumeOrWhole) {
    const std::vector<std::string> dirs = {"/srv/data", "/"};
    // With below 2, only "f.txt" and "sub" are joined, root-most first, under directory index 0
    // (volume 1). The names above that count ("data", "srv") are the walk above the volume root
    // and are not used.
    EXPECT_EQ(WalkedPlace(dirs, Walk(1, 2, {"f.txt", "sub", "data", "srv"})), "/srv/data/sub/f.txt");
    EXPECT_EQ(WalkedPlace(dirs, Walk(1, 0, {})), "/srv/data");
    EXPECT_EQ(WalkedPlace(dirs, Walk(2, 2, {"passwd", "etc"})), "/etc/passwd");
    // A whole walk needs no volume: every name is joined from the real root, so {"b","a"} becomes
    // "/a/b".
    EXPECT_EQ(WalkedPlace(dirs, Walk(0, 0, {"b", "a"}, VESK_OBS_PATH_WHOLE)), "/a/b");
    EXPECT_EQ(WalkedPlace(dirs, Walk(0, 0, {"b", "a"})), std::nullopt) << "neither met nor whole";
    EXPECT_EQ(WalkedPlace(dirs, Walk(1, 1, {"f"}, VESK_OBS_PATH_CUT)), std::nullopt)
        << "a cut walk is never taken for a name";
    EXPECT_EQ(WalkedPlace({"/srv/data"}, Walk(5, 0, {})), std::nullopt) << "no such slot";
}

TEST(ObservedNames, PassedPathsResolveAgainstTheirBase) {
    // Resolution is lexical, so "../../../etc/x" leaves the volume entirely. An absolute string
    // starts at the base's place when a base is given, so the base "jail" keeps "/../f" inside it.
    // A base that neither met a volume nor is whole resolves nothing.
    const std::vector<std::string> dirs = {"/srv/data"};
    const WalkedPath inVolume = Walk(1, 1, {"sub", "data", "srv"});
    const WalkedPath whole = Walk(0, 0, {"srv"}, VESK_OBS_PATH_WHOLE);
    const WalkedPath chroot = Walk(1, 1, {"jail"});
    const WalkedPath unknown = Walk(0, 0, {"x"});
    const struct {
        const WalkedPath* base;  // nullptr: no base section (the real root)
        PassedString string;
        std::optional<std::string> expected;
    } cases[] = {
        {&inVolume, Passed("f.txt"), "/srv/data/sub/f.txt"},
        {&inVolume, Passed("../g"), "/srv/data/g"},
        {&inVolume, Passed("../../../etc/x"), "/etc/x"},
        {&whole, Passed("data/f"), "/srv/data/f"},
        {nullptr, Passed("/srv/data//f"), "/srv/data/f"},
        {&chroot, Passed("/../f"), "/srv/data/jail/f"},
        {&unknown, Passed("f"), std::nullopt},
        {&inVolume, Passed("f", true), std::nullopt},
    };
    for (const auto& c : cases) {
        // A case without a base passes a default WalkedPath, which stands for the real root.
        EXPECT_EQ(ResolvePassedPath(dirs, c.base != nullptr ? *c.base : WalkedPath{}, c.string),
                  c.expected)
            << c.string.text;
    }
}

}  // namespace
}  // namespace linux_observer
