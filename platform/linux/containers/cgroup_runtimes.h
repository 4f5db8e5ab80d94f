// Which container a cgroup v2 path names: the runtimes' own naming of their cgroups, kept in one
// table (cgroup_runtimes.cpp) so a new runtime is one line.
//
// The innermost match wins (a container inside an nspawn machine is the container). A Kubernetes
// pod's uid is taken from its pod cgroup wherever it stands in the path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linux_containers {

struct CgroupContainer {
    std::string runtime;      // "docker", "containerd", "crio", "podman", "nspawn"; empty: none
    std::string containerId;  // the runtime's id (64 hex digits; an nspawn machine's name)
    std::string name;         // the container's name when the path itself says it (nspawn)
    std::string podUid;       // "1b4e28ba-2fa1-11d2-883f-0016d3cca427"; empty outside a pod
};

CgroupContainer ContainerOfCgroup(std::string_view cgroupPath);

// The cgroup v2 path of /proc/<pid>/cgroup's text (its "0::" line); nullopt when it has none.
std::optional<std::string> CgroupV2Path(std::string_view procCgroupText);

// systemd's unit-name escapes ("\x2d" for '-') taken back.
std::string UnescapeUnitName(std::string_view name);

}  // namespace linux_containers
