// Process contexts: asked of the host by process id, handed out as one block per context with its
// texts in UTF-16; the path pairs stay inside the block for VeskGetNameInNamespace.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "instance.h"
#include "last_error.h"
#include "library_strings.h"
#include "platform/user/processes.h"
#include "vesk/vesklib.h"

using namespace vesk::engine;

namespace {

constexpr std::uint32_t kErrorNotFound = 1168;

struct ContextBlock {
    VeskProcessContext visible{};
    std::u16string cgroup, runtime, containerId, containerName, podUid;
    user::ProcessContext context;
};

// The blocks handed out, by the address the caller holds: a pointer the library did not hand out
// (or already took back) is refused rather than freed.
std::mutex blocksLock;
std::map<const VeskProcessContext*, std::unique_ptr<ContextBlock>> blocks;  // under blocksLock

const VeskChar* TextOrNull(const std::u16string& text) {
    return text.empty() ? nullptr : text.c_str();
}

const ContextBlock* Find(const VeskProcessContext* context) {
    std::lock_guard lock(blocksLock);
    const auto found = blocks.find(context);
    return found == blocks.end() ? nullptr : found->second.get();
}

}  // namespace

extern "C" {

VESK_API VeskBool VeskGetProcessContext(uint32_t processId, VeskProcessContext** context) {
    if (context == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    auto block = std::make_unique<ContextBlock>();
    const std::uint32_t error = user::QueryProcessContext(kPortName, processId, &block->context);
    if (error != 0) {
        SetLastError(error);
        return 0;
    }
    const user::ProcessContext& c = block->context;
    block->cgroup = c.cgroup;
    block->runtime = c.runtime;
    block->containerId = c.containerId;
    block->containerName = c.containerName;
    block->podUid = c.podUid;
    VeskProcessContext& v = block->visible;
    v.ProcessId = processId;
    v.Flags = c.flags;
    v.CgroupId = c.cgroupId;
    v.MountNamespaceId = c.mountNamespaceId;
    v.Cgroup = block->cgroup.c_str();
    v.Runtime = TextOrNull(block->runtime);
    v.ContainerId = TextOrNull(block->containerId);
    v.ContainerName = TextOrNull(block->containerName);
    v.PodUid = TextOrNull(block->podUid);
    VeskProcessContext* handedOut = &block->visible;
    {
        std::lock_guard lock(blocksLock);
        blocks.emplace(handedOut, std::move(block));
    }
    *context = handedOut;
    SetLastError(0);
    return 1;
}

VESK_API void VeskFreeProcessContext(VeskProcessContext* context) {
    std::unique_ptr<ContextBlock> taken;
    std::lock_guard lock(blocksLock);
    const auto found = blocks.find(context);
    if (found != blocks.end()) {
        taken = std::move(found->second);
        blocks.erase(found);
    }
}

VESK_API VeskBool VeskGetNameInNamespace(const VeskProcessContext* context, const VeskChar* name,
                                         VeskChar** nameInNamespace) {
    const ContextBlock* block = context == nullptr ? nullptr : Find(context);
    if (block == nullptr || name == nullptr || nameInNamespace == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    *nameInNamespace = nullptr;
    if (block->context.paths.empty()) {
        SetLastError(0);  // the host's namespace and root: the host's names are its own
        return 1;
    }
    const std::u16string_view hostPath(name, TextLength(name));
    const auto inside = user::PathInProcessContext(block->context, hostPath);
    if (!inside) {
        SetLastError(kErrorNotFound);
        return 0;
    }
    if (*inside != hostPath) {
        *nameInNamespace = CopyText(*inside);
        if (*nameInNamespace == nullptr) {
            SetLastError(kErrorNotEnoughMemory);
            return 0;
        }
    }
    SetLastError(0);
    return 1;
}

}  // extern "C"
