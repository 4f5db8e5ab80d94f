/*
 * Table-driven tests of TCaptureFilter. Each case sets a fixed kind mask and one name list, then
 * checks Passes for a write, so a case can fail only through the list under test. Further tests
 * check that the kind set restricts on its own and how process patterns reach a process in a
 * container.
 */
#include "capture/capture_filter.h"

#include <gtest/gtest.h>

namespace nimbrel::service {
namespace {

TEST(CaptureFilter, ListsIncludeOrExclude) {
    struct Case {
        const char* what;
        TFilterType type;
        // Selects which of the three lists the case fills; the other two stay empty and pass
        // everything.
        int list;  // 0 paths, 1 masks, 2 processes
        std::vector<std::string> names;
        const char* path;
        const char* process;
        bool passes;
    };
    // The "*.TXT" case expects masks to match "a.txt" regardless of case, and "/srv/database"
    // shows the folder boundary.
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
        // The same kind mask as the default TCaptureFilter, so okWrite passes the kind check in
        // every case.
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
        // The case's description is streamed into the failure message, so a failed case names
        // itself.
        EXPECT_EQ(TCaptureFilter(settings).Passes(c.path, c.process, okWrite), c.passes) << c.what;
    }
}

TEST(CaptureFilter, KindsAlwaysRestrict) {
    TFilter settings;
    // Only creates and deletes are recorded, whatever the name lists say.
    settings.SetOperKinds({okCreate, okDelete});
    const TCaptureFilter filter(settings);
    EXPECT_TRUE(filter.Passes("/a", "/bin/rm", okDelete));
    EXPECT_FALSE(filter.Passes("/a", "/bin/cat", okRead));
    // A filter built from a default TFilter is expected to refuse even a delete, unlike the
    // default-constructed filter below.
    EXPECT_FALSE(TCaptureFilter(TFilter()).Passes("/a", "/bin/rm", okDelete));
    EXPECT_TRUE(TCaptureFilter().Passes("/a", "/bin/rm", okAttributes));
}

}  // namespace
}  // namespace nimbrel::service

namespace nimbrel::service {
namespace {

// The viewer's name of a process in a container, and the process filter's container forms.
TEST(CaptureFilter, ContainersByNameRuntimeAndId) {
    // A container with a runtime, an id and a name, and one whose name is empty.
    const TProcessContainer web{"docker", "3f2a9c1b7e4d5a6b8c9d0e1f", "web"};
    const TProcessContainer db{"podman", "aa11bb22cc33dd44", ""};
    // The shown name appends the runtime and the first twelve characters of the id; without a
    // container the path is unchanged.
    EXPECT_EQ(ProcessNameWithContainer("/usr/sbin/nginx", web), "/usr/sbin/nginx [docker 3f2a9c1b7e4d]");
    EXPECT_EQ(ProcessNameWithContainer("/usr/sbin/nginx", std::nullopt), "/usr/sbin/nginx");

    struct Case {
        const char* pattern;
        const TProcessContainer* container;
        bool passes;
    };
    // With db, "docker:*" fails because its runtime is podman. With nullptr, "docker:*" is tested
    // only against "nginx" and the full path. Under db, the viewer's name built for web does not
    // match.
    const Case cases[] = {
        {"docker:*", &web, true},
        {"docker:*", &db, false},
        {"docker:*", nullptr, false},
        {"docker:3f2a*", &web, true},
        {"docker:web", &web, true},
        {"web", &web, true},
        {"podman:aa11*", &db, true},
        {"nginx [docker 3f2a9c1b7e4d]", &web, true},  // as the viewer shows it
        {"nginx", &web, true},                        // the image still names it
        {"nginx [docker 3f2a9c1b7e4d]", &db, false},
    };
    for (const Case& c : cases) {
        TFilter settings;
        settings.SetOperKinds(TOperKinds::FromMask(0x1FE));
        settings.SetProcType(ftInclusive);
        settings.ProcNames() = {c.pattern};
        // The process is always "/usr/sbin/nginx"; only the pattern and the container vary.
        EXPECT_EQ(TCaptureFilter(settings).Passes("/d/a", "/usr/sbin/nginx", okWrite, c.container),
                  c.passes)
            << c.pattern << (c.container ? " in " + c.container->Runtime : std::string(" on the host"));
    }
}

}  // namespace
}  // namespace nimbrel::service
