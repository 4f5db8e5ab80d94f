// The process-side routines on the real machine: parent, exit status, and the image's name.

#include "fltmgr_core.h"
#include "linux_objects.h"
#include "platform/kernel/process_notify.h"
#include "text.h"

namespace kernel {

std::uint32_t ProcessInheritedFromUniqueProcessId(Process* process) {
    return process->parentId;
}

NTSTATUS ProcessExitStatus(Process* process) {
    return linux_kernel::ProcessExitStatusOf(process);
}

}  // namespace kernel

namespace flt::core {

// File names are bytes; the paths of this machine are taken as UTF-8.
std::u16string ProcessImageName(kernel::Process* process) {
    return user::Utf8ToUtf16(linux_kernel::ProcessImage(process));
}

}  // namespace flt::core
