// The context of a process (its cgroup, container, pod, mount namespace, and how it sees the
// host's paths), as the host answers it on the port's socket: a question frame sent instead of a
// connect, like the holder question, so that a client asks it whether or not it holds the port.
//
// Reply body: a 4-byte Win32 error (0: the context follows; 87: no such process known), then the
// flags, the cgroup id and the mount namespace id, five strings (cgroup path, runtime, container
// id, container name, pod uid) and a count of path pairs, each a host prefix and the same place as
// the process names it. Strings are a 2-byte length and UTF-8 bytes. Every length is checked
// against the body before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace port_socket {

enum ProcessContextFlags : std::uint32_t {
    kContextOtherMountNamespace = 0x1,  // not the host's mount namespace
    kContextOtherRoot = 0x2,            // its root directory is not the host's
    kContextEnded = 0x4,                // the process has ended; what was known of it
};

struct ProcessContext {
    std::uint32_t flags = 0;
    std::uint64_t cgroupId = 0;  // the cgroup v2 directory's inode; 0 when unknown
    std::uint64_t mountNamespaceId = 0;
    std::string cgroup;  // the cgroup v2 path ("/system.slice/docker-….scope")
    std::string runtime;  // "docker", "containerd", "crio", "podman", "nspawn"; empty: none
    std::string containerId;
    std::string containerName;  // empty when the runtime left none readable
    std::string podUid;         // empty outside a Kubernetes pod
    // Where the process sees the host's paths: a host path under first is second followed by the
    // rest. The longest first that holds a path wins.
    std::vector<std::pair<std::string, std::string>> paths;

    bool operator==(const ProcessContext&) const = default;
};

// The bounds a context is cut to before it is sent.
constexpr std::size_t kMaxContextPaths = 256;
constexpr std::size_t kMaxContextText = 4096;

std::vector<std::uint8_t> EncodeProcessContext(std::uint32_t error, const ProcessContext& context);
// False for a body that breaks the layout; *error and, when it is 0, *context otherwise.
bool DecodeProcessContext(std::span<const std::uint8_t> body, std::uint32_t* error,
                          ProcessContext* context);

using PathPairList = std::vector<std::pair<std::string, std::string>>;
// The path as the process of a context's pairs names it: nullopt when no pair holds it.
std::optional<std::string> PathInContext(const PathPairList& paths, std::string_view hostPath);

// Asks the server of the socket at path for the context of a process (its id in the host's pid
// namespace). Nullopt when no server answered (none runs, refused, or a malformed answer); the
// error of the answer otherwise (0: *context filled).
std::optional<std::uint32_t> QueryProcessContext(const std::string& path, std::uint32_t processId,
                                                 ProcessContext* context);

}  // namespace port_socket
