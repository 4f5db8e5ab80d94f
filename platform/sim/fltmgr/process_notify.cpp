// Process notifications and the process-side routines: registrations of both forms, and what the
// simulated processes answer about their parent, exit status and image.
#include <cstring>
#include <map>

#include "fltmgr_core.h"
#include "sim_fltmgr.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/process_notify.h"
#include "process_notify_registry.h"

namespace flt::core {
namespace {

// Facts a test sets for one simulated process. A process without an entry reads as parent 0, exit
// status 0, no image path and no image file.
struct ProcessFacts {
    std::uint32_t parentId = 0;
    kernel::NTSTATUS exitStatus = 0;
    std::u16string imagePath;
    flt::FileObject* imageFile = nullptr;
};

// lock guards the facts and the failure; never held across a call of a notification routine.
struct ProcessState {
    // The registry is used without lock held, so calls that reach notification routines stay
    // outside that lock.
    kernel::ProcessNotifyRegistry routines;
    std::mutex lock;
    kernel::NTSTATUS failRegistration = 0;
    std::map<kernel::Process*, ProcessFacts> facts;
};

// A function-local static, built on first use and shared by the flt::core, kernel and sim
// functions here.
ProcessState& ProcessRoutineState() {
    static ProcessState state;
    return state;
}

template <typename Routine>
kernel::NTSTATUS SetRoutine(Routine routine, bool remove) {
    kernel::ProcessNotifyRegistry& routines = ProcessRoutineState().routines;
    if (remove) {
        const kernel::NTSTATUS status = routines.Remove(routine);
        // Only a successful removal waits for calls; a failed one returns its status at once.
        if (kernel::NtSuccess(status)) {
            routines.WaitForCalls();
        }
        return status;
    }
    {
        std::lock_guard lock(ProcessRoutineState().lock);
        // The injected failure is read under the lock, which is released before Add. It applies
        // only to adding, never to removal.
        if (ProcessRoutineState().failRegistration != 0) {
            return ProcessRoutineState().failRegistration;
        }
    }
    return routines.Add(routine);
}

kernel::NTSTATUS SetCreateProcessNotifyRoutineEx(kernel::CreateProcessNotifyRoutineEx routine,
                                                 bool remove) {
    return SetRoutine(routine, remove);
}

// Finds the image file in the process's facts, and returns STATUS_UNSUCCESSFUL when the process
// has none.
kernel::NTSTATUS ReferenceProcessFilePointer(kernel::Process* process,
                                             flt::FileObject** fileObject) {
    *fileObject = nullptr;
    flt::FileObject* image;
    {
        std::lock_guard lock(ProcessRoutineState().lock);
        auto it = ProcessRoutineState().facts.find(process);
        image = it == ProcessRoutineState().facts.end() ? nullptr : it->second.imageFile;
    }
    if (image == nullptr) {
        return kernel::STATUS_UNSUCCESSFUL;
    }
    // The reference is taken after the lock is released and passes to the caller along with the
    // pointer.
    flt::ObjectReference(image);
    *fileObject = image;
    return kernel::STATUS_SUCCESS;
}

}  // namespace

std::u16string ProcessImageName(kernel::Process* process) {
    std::lock_guard lock(ProcessRoutineState().lock);
    auto it = ProcessRoutineState().facts.find(process);
    // Returns a copy made under the lock, or an empty string for a process with no facts.
    return it == ProcessRoutineState().facts.end() ? std::u16string() : it->second.imagePath;
}

void* ProcessRoutineAddress(const char* name) {
    // Matched by exact name; any other name gives nullptr.
    if (std::strcmp(name, "PsSetCreateProcessNotifyRoutineEx") == 0) {
        return reinterpret_cast<void*>(&SetCreateProcessNotifyRoutineEx);
    }
    if (std::strcmp(name, "PsReferenceProcessFilePointer") == 0) {
        return reinterpret_cast<void*>(&ReferenceProcessFilePointer);
    }
    return nullptr;
}

}  // namespace flt::core

namespace kernel {

using flt::core::ProcessRoutineState;

NTSTATUS SetCreateProcessNotifyRoutine(CreateProcessNotifyRoutine routine, bool remove) {
    return flt::core::SetRoutine(routine, remove);
}

std::uint32_t ProcessInheritedFromUniqueProcessId(Process* process) {
    std::lock_guard lock(ProcessRoutineState().lock);
    auto it = ProcessRoutineState().facts.find(process);
    return it == ProcessRoutineState().facts.end() ? 0 : it->second.parentId;
}

NTSTATUS ProcessExitStatus(Process* process) {
    std::lock_guard lock(ProcessRoutineState().lock);
    auto it = ProcessRoutineState().facts.find(process);
    // A process with no facts reads as STATUS_SUCCESS.
    return it == ProcessRoutineState().facts.end() ? STATUS_SUCCESS : it->second.exitStatus;
}

}  // namespace kernel

namespace sim {

using flt::core::ProcessRoutineState;

void ProcessNotifications::SetParent(kernel::Process* process, std::uint32_t parentId) {
    std::lock_guard lock(ProcessRoutineState().lock);
    // operator[] creates the entry with its defaults when missing, so the setters can be called in
    // any order.
    ProcessRoutineState().facts[process].parentId = parentId;
}

void ProcessNotifications::SetExitStatus(kernel::Process* process, kernel::NTSTATUS status) {
    std::lock_guard lock(ProcessRoutineState().lock);
    ProcessRoutineState().facts[process].exitStatus = status;
}

void ProcessNotifications::SetImagePath(kernel::Process* process, const std::u16string& path) {
    std::lock_guard lock(ProcessRoutineState().lock);
    ProcessRoutineState().facts[process].imagePath = path;
}

void ProcessNotifications::SetImageFile(kernel::Process* process, flt::FileObject* fileObject) {
    std::lock_guard lock(ProcessRoutineState().lock);
    ProcessRoutineState().facts[process].imageFile = fileObject;
}

void ProcessNotifications::FailRegistration(kernel::NTSTATUS status) {
    // A nonzero status makes later additions fail with that status; 0, as Reset leaves it, lets
    // them through.
    std::lock_guard lock(ProcessRoutineState().lock);
    ProcessRoutineState().failRegistration = status;
}

void ProcessNotifications::NotifyCreate(const Creation& creation) {
    // imageName lives inside the callback and info points to it, so both are valid only while
    // deliver runs.
    ProcessRoutineState().routines.NotifyCreate(creation.process, creation.parentId, [&](auto deliver) {
        kernel::UnicodeString imageName{0, 0, nullptr};
        if (creation.imageFileName != nullptr) {
            // Lengths are in bytes, so a 10-character name gives 20 for both Length and
            // MaximumLength.
            const auto bytes =
                static_cast<std::uint16_t>(creation.imageFileName->size() * sizeof(char16_t));
            imageName = {bytes, bytes, const_cast<char16_t*>(creation.imageFileName->data())};
        }
        kernel::Thread* creator = creation.creatingThread;
        kernel::CreateProcessNotifyInfo info{};
        info.ParentProcessId = creation.parentId;
        // Without a creating thread, both creator ids are 0. CommandLine is always null.
        info.CreatingProcessId =
            creator != nullptr ? kernel::ProcessId(kernel::ThreadToProcess(creator)) : 0;
        info.CreatingThreadId = creator != nullptr ? kernel::ThreadId(creator) : 0;
        info.FileObject = creation.imageFile;
        info.ImageFileName = creation.imageFileName != nullptr ? &imageName : nullptr;
        info.CommandLine = nullptr;
        info.CreationStatus = creation.creationStatus;
        deliver(&info);
    });
}

void ProcessNotifications::NotifyExit(kernel::Process* process) {
    // The parent id comes from the facts, or 0 when none was set. It is read, and the lock
    // released, before any routine is notified.
    ProcessRoutineState().routines.NotifyExit(process,
                                              kernel::ProcessInheritedFromUniqueProcessId(process));
}

int ProcessNotifications::BasicRoutines() {
    return ProcessRoutineState().routines.BasicCount();
}

int ProcessNotifications::ExtendedRoutines() {
    return ProcessRoutineState().routines.ExtendedCount();
}

void ProcessNotifications::Reset() {
    // The registry is cleared before the lock is taken, keeping the two apart.
    ProcessRoutineState().routines.Clear();
    std::lock_guard lock(ProcessRoutineState().lock);
    ProcessRoutineState().facts.clear();
    ProcessRoutineState().failRegistration = 0;
}

std::string ProcessNotifications::DescribeLeaks() {
    std::string text;
    // Only the registry counts are checked; leftover facts are not reported.
    if (ProcessRoutineState().routines.BasicCount() != 0) {
        text += "basic process notification routine still registered\n";
    }
    if (ProcessRoutineState().routines.ExtendedCount() != 0) {
        text += "extended process notification routine still registered\n";
    }
    return text;
}

}  // namespace sim
