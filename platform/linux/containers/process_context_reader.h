// Reads a live process's context from /proc: its cgroup v2 path and id, the container and pod the
// path names (cgroup_runtimes.h) and the container's name (container_names.h), its mount
// namespace, and, for a process in another mount namespace or under another root, where it sees
// the host's paths (path pairs built from its mount table and the host's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container_names.h"
#include "mountinfo.h"
#include "process_context_frame.h"

namespace linux_containers {

// Where the reader looks; tests point it elsewhere.
struct ContextSources {
    std::string proc = "/proc";
    RuntimeStateDirectories runtimes;
};

// nullopt when /proc no longer has the process.
std::optional<port_socket::ProcessContext> ReadProcessContext(const ContextSources& sources,
                                                              std::uint32_t processId);

// The pairs (host prefix, the process's path) of a process that sees the mounts `seen` (its
// mountinfo, mount points relative to its root) where the host sees `host`: one pair for each of
// its mounts and each host mount of the same file system where one shows part of the other.
std::vector<std::pair<std::string, std::string>> PathPairs(
    const std::vector<mounts::MountEntry>& host, const std::vector<mounts::MountEntry>& seen);

}  // namespace linux_containers
