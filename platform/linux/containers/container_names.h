// A container's name, from the files its runtime keeps on disk, never from a daemon: the host
// must name containers while their runtime's daemon is down, busy or absent.
//
//   docker      <docker>/containers/<id>/config.v2.json, "Name" ("/nginx")
//   podman,     <storage>/<driver>-containers/containers.json, the entry of the id, its first
//   crio          "names" (containers/storage, which both use; CRI-O's names are "k8s_…")
//   containerd  <containerd>/io.containerd.runtime.v2.task/<namespace>/<id>/config.json, the
//                 OCI annotation "io.kubernetes.cri.container-name" or "nerdctl/name"
//   nspawn      the machine's name is in its cgroup (cgroup_runtimes.h)
// Anything missing or unreadable gives no name.
#pragma once

#include <string>

namespace linux_containers {

struct RuntimeStateDirectories {
    std::string docker = "/var/lib/docker";
    std::string storage = "/var/lib/containers/storage";
    std::string containerd = "/run/containerd";
};

std::string ContainerName(const RuntimeStateDirectories& directories, const std::string& runtime,
                          const std::string& containerId);

}  // namespace linux_containers
