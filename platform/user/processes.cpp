/*
 * Answers process queries from /proc and from the port socket service, returning Win32 codes. The
 * image name comes from readlink on /proc/<pid>/exe with a buffer that grows. The process context
 * is fetched over the socket, and its text fields are converted to UTF-16. PathInProcessContext
 * maps a host path through that context's path table.
 */
#include "platform/user/processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error_table.h"
#include "process_context_frame.h"
#include "run_directory.h"
#include "text.h"

namespace user {

std::uint32_t QueryProcessImageName(std::uint32_t processId, std::u16string* path) {
    if (processId == 0) {
        return 87;  // the idle process has no image
    }
    const std::string directory = "/proc/" + std::to_string(processId);
    struct stat st {};
    // The stat separates a missing process, reported as 87, from other errno failures.
    if (stat(directory.c_str(), &st) != 0) {
        return errno == ENOENT ? 87 : platform::Win32FromErrno(errno);  // no such process
    }
    const std::string link = directory + "/exe";
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            // The process ended between the two looks, or it is a kernel thread without image.
            return errno == ENOENT ? 87 : platform::Win32FromErrno(errno);
        }
        // readlink truncates silently, so a result that fills the whole buffer may be cut short.
        // Only a strictly shorter length is accepted.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            *path = Utf8ToUtf16(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
            return 0;
        }
        // Growth runs 1024, 2048, and so on up to 65536 bytes; a link still filling that buffer
        // returns 8.
        if (buffer.size() >= (1u << 16)) {
            return 8;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t QueryProcessContext(const char16_t* portName, std::uint32_t processId,
                                  ProcessContext* context) {
    if (portName == nullptr || context == nullptr) {
        return 87;
    }
    const std::string path = port_socket::SocketPathForPort(Utf16ToUtf8(portName));
    port_socket::ProcessContext answer;
    const auto error = port_socket::QueryProcessContext(path, processId, &answer);
    // An empty result maps to 2 and a nonzero code is returned unchanged. Only 0 lets the context
    // be filled.
    if (!error) {
        return 2;
    }
    if (*error != 0) {
        return *error;
    }
    context->flags = answer.flags;
    context->cgroupId = answer.cgroupId;
    context->mountNamespaceId = answer.mountNamespaceId;
    context->cgroup = Utf8ToUtf16(answer.cgroup);
    context->runtime = Utf8ToUtf16(answer.runtime);
    context->containerId = Utf8ToUtf16(answer.containerId);
    context->containerName = Utf8ToUtf16(answer.containerName);
    context->podUid = Utf8ToUtf16(answer.podUid);
    // The paths stay in UTF-8, which is why PathInProcessContext converts hostPath to UTF-8 before
    // matching.
    context->paths = std::move(answer.paths);
    return 0;
}

std::optional<std::u16string> PathInProcessContext(const ProcessContext& context,
                                                   std::u16string_view hostPath) {
    const auto inside = port_socket::PathInContext(context.paths, Utf16ToUtf8(hostPath));
    return inside ? std::optional(Utf8ToUtf16(*inside)) : std::nullopt;
}

}  // namespace user
