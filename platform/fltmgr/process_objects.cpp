// Handles to processes and the image name asked through one: the handle table is the filter
// manager's, the name the face's (ProcessImageName).
#include <cstring>

#include "fltmgr_core.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/process_notify.h"

namespace kernel {

// The handle is cleared first, so a failure leaves nullptr. The access mask is ignored. The
// manager's handle table owns the new handle, and the handle holds its own reference on the
// process.
NTSTATUS OpenProcessObject(Process* process, std::uint32_t, Handle** handle) {
    *handle = nullptr;
    if (process == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ReferenceObject(process);  // the handle's
    std::lock_guard lock(flt::core::ManagerState().lock);
    flt::core::ManagerState().handles.push_back(std::make_unique<Handle>(Handle::Kind::Process));
    flt::core::ManagerState().handles.back()->process = process;
    *handle = flt::core::ManagerState().handles.back().get();
    return STATUS_SUCCESS;
}

NTSTATUS QueryProcessImageFileName(Handle* processHandle, void* buffer, std::uint32_t length,
                                   std::uint32_t* returnLength) {
    *returnLength = 0;
    // The image name may only be asked for at PASSIVE_LEVEL.
    if (CurrentIrql() != PASSIVE_LEVEL) {
        BugCheck("process query above PASSIVE_LEVEL");
    }
    {
        std::lock_guard lock(flt::core::ManagerState().lock);
        if (processHandle == nullptr || !processHandle->open ||
            processHandle->kind != Handle::Kind::Process) {
            return STATUS_INVALID_HANDLE;
        }
    }
    const std::u16string path = flt::core::ProcessImageName(processHandle->process);
    const auto bytes = static_cast<std::uint32_t>(path.size() * sizeof(char16_t));
    // The buffer needs the header, the text and a terminator. For example, a 10-character path
    // takes sizeof(UnicodeString) + 20 + 2 bytes. returnLength is set before the size checks, so a
    // short buffer still learns the size.
    const std::uint32_t needed = sizeof(UnicodeString) + bytes + sizeof(char16_t);
    *returnLength = needed;
    // A buffer smaller than the header gets STATUS_BUFFER_TOO_SMALL. One that holds the header but
    // not the text gets STATUS_BUFFER_OVERFLOW. In both cases nothing is written.
    if (length < sizeof(UnicodeString)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (length < needed) {
        return STATUS_BUFFER_OVERFLOW;
    }
    auto* out = static_cast<UnicodeString*>(buffer);
    auto* text = reinterpret_cast<char16_t*>(out + 1);
    std::memcpy(text, path.data(), bytes);
    text[path.size()] = u'\0';
    *out = {static_cast<std::uint16_t>(bytes), static_cast<std::uint16_t>(bytes + 2), text};
    return STATUS_SUCCESS;
}

}  // namespace kernel
