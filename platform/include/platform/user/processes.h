// Process images: the full path of the file a process runs, as the system reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace user {

// 0 with the path; 87 for a process that does not exist (or has exited); 5 when it may not be
// inspected; other errors through the platform's errno table.
std::uint32_t QueryProcessImageName(std::uint32_t processId, std::u16string* path);

// Where a process runs, as the host serving the port keeps it.
struct ProcessContext {
    static constexpr std::uint32_t kOtherMountNamespace = 0x1;
    static constexpr std::uint32_t kOtherRoot = 0x2;
    static constexpr std::uint32_t kEnded = 0x4;
    std::uint32_t flags = 0;
    std::uint64_t cgroupId = 0;
    std::uint64_t mountNamespaceId = 0;
    std::u16string cgroup;
    std::u16string runtime;
    std::u16string containerId;
    std::u16string containerName;
    std::u16string podUid;
    // Host prefix, the process's path (UTF-8, as the host's paths are).
    std::vector<std::pair<std::string, std::string>> paths;
};

// Asks the host that serves the port (its name like "\\TallowmereVeskPort") for a process's
// context; no connection to the port is needed. 0 with the context; 87 for a process the host
// does not know; 2 when no host answers.
std::uint32_t QueryProcessContext(const char16_t* portName, std::uint32_t processId,
                                  ProcessContext* context);

// The host path as the context's process names it; nullopt when the process does not see it.
std::optional<std::u16string> PathInProcessContext(const ProcessContext& context,
                                                   std::u16string_view hostPath);

}  // namespace user
