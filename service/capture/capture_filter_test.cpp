#include "capture/capture_filter.h"

#include <gtest/gtest.h>

namespace nimbrel::service {
namespace {

TEST(CaptureFilter, ListsIncludeOrExclude) {
    struct Case {
        const char* what;
        TFilterType type;
        int list;  // 0 paths, 1 masks, 2 processes
        std::vector<std::string> names;
        const char* path;
        const char* process;
        bool passes;
    };
    const Case cases[] = {
        {"in the folder", ftInclusive, 0, {"/srv/data"}, "/srv/data/a.txt", "/bin/cp", true},
        {"the folder itself", ftInclusive, 0, {"/srv/data/"}, "/srv/data", "/bin/cp", true},
        {"a sibling with the same start",
         ftInclusive,
         0,
         {"/srv/data"},
         "/srv/database",
         "/bin/cp",
         false},
        {"excluded folder", ftExclusive, 0, {"/srv/data"}, "/srv/data/x", "/bin/cp", false},
        {"outside the excluded folder", ftExclusive, 0, {"/srv/data"}, "/home/x", "/bin/cp", true},
        {"everything below /", ftInclusive, 0, {"/"}, "/a", "/bin/cp", true},
        {"mask", ftInclusive, 1, {"*.TXT"}, "/d/a.txt", "/bin/cp", true},
        {"mask misses", ftInclusive, 1, {"*.doc", "*.xls"}, "/d/a.txt", "/bin/cp", false},
        {"excluded mask", ftExclusive, 1, {"~*"}, "/d/~lock", "/bin/cp", false},
        {"process by file name", ftInclusive, 2, {"cp"}, "/d/a", "/usr/bin/cp", true},
        {"process by full path", ftInclusive, 2, {"/usr/bin/*"}, "/d/a", "/usr/bin/cp", true},
        {"excluded process", ftExclusive, 2, {"rsync"}, "/d/a", "/usr/bin/rsync", false},
        {"empty inclusive list restricts nothing", ftInclusive, 0, {}, "/d/a", "/bin/cp", true},
    };
    for (const Case& c : cases) {
        TFilter settings;
        settings.SetOperKinds(TOperKinds::FromMask(0x1FE));
        switch (c.list) {
            case 0:
                settings.SetPathType(c.type);
                settings.PathNames() = c.names;
                break;
            case 1:
                settings.SetMaskType(c.type);
                settings.MaskNames() = c.names;
                break;
            default:
                settings.SetProcType(c.type);
                settings.ProcNames() = c.names;
        }
        EXPECT_EQ(TCaptureFilter(settings).Passes(c.path, c.process, okWrite), c.passes) << c.what;
    }
}

TEST(CaptureFilter, KindsAlwaysRestrict) {
    TFilter settings;
    settings.SetOperKinds({okCreate, okDelete});
    const TCaptureFilter filter(settings);
    EXPECT_TRUE(filter.Passes("/a", "/bin/rm", okDelete));
    EXPECT_FALSE(filter.Passes("/a", "/bin/cat", okRead));
    EXPECT_FALSE(TCaptureFilter(TFilter()).Passes("/a", "/bin/rm", okDelete));
    EXPECT_TRUE(TCaptureFilter().Passes("/a", "/bin/rm", okAttributes));
}

}  // namespace
}  // namespace nimbrel::service
