// The container a process runs in, as the service names it: the engine's process context
// (VeskGetProcessContext) cut to what the viewer shows and the capture filter matches.
//
// The viewer's process name carries it: "/usr/sbin/nginx [docker 3f2a9c1b7e4d]" (the runtime
// and the first 12 characters of the id, as `docker ps` shortens them), whose file name the
// viewer shows as "nginx [docker 3f2a9c1b7e4d]". The chronological view's Process filter then
// tells containers apart without a change to the viewer or the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/vesklib.h"

namespace nimbrel::service {

struct TProcessContainer {
    std::string Runtime;  // "docker", "podman", "containerd", "crio", "cri", "nspawn"
    std::string Id;
    std::string Name;  // empty when the runtime left none readable

    bool operator==(const TProcessContainer&) const = default;
};

// Nothing for a process in no container (or a context without runtime and id).
std::optional<TProcessContainer> ContainerOfContext(const VeskProcessContext& Context);

// "image [runtime id12]"; the image alone for a process in no container.
std::string ProcessNameWithContainer(std::string_view Image,
                                     const std::optional<TProcessContainer>& Container);

// Whether a process-name pattern of the capture filter (wildcards * and ?) names the container:
// "runtime:id" ("docker:*" every Docker container, "docker:3f2a*" one), "runtime:name"
// ("podman:web") or the name alone ("web").
bool PatternNamesContainer(std::string_view Pattern, const TProcessContainer& Container);

}  // namespace nimbrel::service
