/*
 * Table-driven tests cover cgroup path recognition: each runtime's systemd and cgroupfs naming,
 * pod uid extraction, a container nested in an nspawn machine, and look-alike names that must
 * yield nothing. They also cover the v2 line of /proc/<pid>/cgroup and unit-name unescaping.
 */
#include "cgroup_runtimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace linux_containers {
namespace {

// A 64-digit lowercase hex id, which IsHexId accepts.
const std::string kId = "3f2a9c1b7e4d5a6b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d";
const std::string kUid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

struct Case {
    std::string path;
    std::string runtime, id, pod, name;
};

TEST(CgroupRuntimes, EachRuntimesNaming) {
    // The systemd driver writes the pod uid with underscores, and ContainerOfCgroup must report it
    // with dashes, as kUid.
    const std::string uidUnderscored = "1b4e28ba_2fa1_11d2_883f_0016d3cca427";
    // Each case gives the path, then the expected runtime, id, pod uid and name; nspawn's expected
    // id and name are the unescaped machine name.
    const Case cases[] = {
        {"/system.slice/docker-" + kId + ".scope", "docker", kId, "", ""},
        {"/docker/" + kId, "docker", kId, "", ""},
        {"/system.slice/libpod-" + kId + ".scope/container", "podman", kId, "", ""},
        {"/machine.slice/libpod-" + kId + ".scope", "podman", kId, "", ""},
        {"/libpod_parent/libpod-" + kId, "podman", kId, "", ""},
        {"/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + uidUnderscored +
             ".slice/cri-containerd-" + kId + ".scope",
         "containerd", kId, kUid, ""},
        {"/kubepods.slice/kubepods-pod" + uidUnderscored + ".slice/crio-" + kId + ".scope", "crio",
         kId, kUid, ""},
        {"/kubepods/besteffort/pod" + kUid + "/" + kId, "cri", kId, kUid, ""},
        {"/kubepods/besteffort/pod" + kUid, "", "", kUid, ""},
        {"/machine.slice/systemd-nspawn@web\\x2d1.service/payload", "nspawn", "web-1", "", "web-1"},
        // A container inside an nspawn machine is the container.
        {"/machine.slice/systemd-nspawn@box.service/system.slice/docker-" + kId + ".scope",
         "docker", kId, "", ""},
    };
    for (const Case& c : cases) {
        // Tags any failure with its path, since all cases share one loop.
        SCOPED_TRACE(c.path);
        const CgroupContainer found = ContainerOfCgroup(c.path);
        EXPECT_EQ(found.runtime, c.runtime);
        EXPECT_EQ(found.containerId, c.id);
        EXPECT_EQ(found.podUid, c.pod);
        EXPECT_EQ(found.name, c.name);
    }
}

TEST(CgroupRuntimes, LookAlikesAreNoContainer) {
    // Each path resembles a runtime's naming but breaks one rule: a service rather than a scope, a
    // conmon monitor whose id is not pure hex, a bad or short id, a missing parent, or a pod
    // outside kubepods.
    for (const std::string& path : std::vector<std::string>{
             "/", "/user.slice/user-1000.slice/session-3.scope",
             "/system.slice/docker.service",                                // the daemon itself
             "/machine.slice/libpod-conmon-" + kId + ".scope",              // podman's monitor
             "/system.slice/crio-conmon-" + kId + ".scope",                 // CRI-O's monitor
             "/system.slice/docker-XYZ.scope",                              // not an id
             "/docker/abc",                                                 // too short
             "/system.slice/systemd-nspawn@box.service",                    // not under machine.slice
             "/pod" + kUid + "/" + kId,                                     // not under kubepods
         }) {
        SCOPED_TRACE(path);
        const CgroupContainer found = ContainerOfCgroup(path);
        EXPECT_EQ(found.runtime, "");
        EXPECT_EQ(found.containerId, "");
        EXPECT_EQ(found.podUid, "");
    }
}

TEST(CgroupRuntimes, V2LineOfProcCgroup) {
    EXPECT_EQ(CgroupV2Path("0::/system.slice/a.scope\n"), "/system.slice/a.scope");
    // The "0::" line is found after v1 lines, and its path "/" is returned as it is.
    EXPECT_EQ(CgroupV2Path("9:name=systemd:/\n4:memory:/x\n0::/\n"), "/");
    EXPECT_EQ(CgroupV2Path("4:memory:/x\n"), std::nullopt);  // a pure v1 machine
    EXPECT_EQ(CgroupV2Path(""), std::nullopt);
}

TEST(CgroupRuntimes, UnitNameEscapes) {
    EXPECT_EQ(UnescapeUnitName("a\\x2db\\x5cc"), "a-b\\c");
    // A "\x" with fewer than two characters after it, or with non-hex digits, is kept literally.
    EXPECT_EQ(UnescapeUnitName("plain\\x"), "plain\\x");
    EXPECT_EQ(UnescapeUnitName("bad\\xzz1"), "bad\\xzz1");
}

}  // namespace
}  // namespace linux_containers
