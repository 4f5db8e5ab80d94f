// Process notifications on the real machine: the registered basic and extended routines, called
// from the process connector's listener. Listening starts with the first registration and stops
// with the last removal, which returns only once no routine call is in progress.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "../kernel/linux_objects.h"
#include "../kernel/proc_readers.h"
#include "platform/kernel/process_notify.h"
#include "process_connector.h"
#include "process_context_table.h"
#include "process_feed.h"
#include "process_notify_registry.h"
#include "text.h"

namespace linux_kernel {
namespace {

struct Registrations {
    kernel::ProcessNotifyRegistry routines;
    std::mutex lock;  // guards alive; never held across a routine call
    std::mutex connectorLock;  // serialises starting and stopping the listener
    std::unique_ptr<ProcessConnector> connector;
    bool feed = false;       // events come from FeedProcessEvent; protected by connectorLock
    bool listening = false;  // routines are registered and events are taken; ditto
    // Processes seen being created, referenced until their exit is reported, so that what was
    // learned of them outlives their /proc entry.
    std::map<std::uint32_t, kernel::Process*> alive;
};

Registrations& Routines() {
    static Registrations registrations;
    return registrations;
}

kernel::Process* TakeAlive(std::uint32_t processId) {
    std::lock_guard lock(Routines().lock);
    auto it = Routines().alive.find(processId);
    if (it == Routines().alive.end()) {
        return nullptr;
    }
    kernel::Process* process = it->second;
    Routines().alive.erase(it);
    return process;
}

void KeepAlive(kernel::Process* process) {
    kernel::Process* replaced = nullptr;
    {
        std::lock_guard lock(Routines().lock);
        auto& slot = Routines().alive[kernel::ProcessId(process)];
        replaced = slot;
        slot = process;
    }
    if (replaced != nullptr && replaced != process) {
        kernel::DereferenceObject(replaced);
    } else if (replaced == process) {
        kernel::DereferenceObject(process);  // the map already held one
    }
}

void CallCreate(kernel::Process* process, std::uint32_t parentId, std::uint32_t creatingProcess,
                std::uint32_t creatingThread) {
    Routines().routines.NotifyCreate(process, parentId, [&](auto deliver) {
        const std::u16string image = user::Utf8ToUtf16(ProcessImage(process));
        const auto bytes = static_cast<std::uint16_t>(
            std::min<std::size_t>(image.size() * sizeof(char16_t), 0xFFFE));
        const kernel::UnicodeString imageName{bytes, bytes, const_cast<char16_t*>(image.data())};
        kernel::CreateProcessNotifyInfo info{};
        info.ParentProcessId = parentId;
        info.CreatingProcessId = creatingProcess;
        info.CreatingThreadId = creatingThread;
        info.FileObject = nullptr;
        info.ImageFileName = image.empty() ? nullptr : &imageName;
        info.CommandLine = nullptr;
        info.CreationStatus = kernel::STATUS_SUCCESS;
        deliver(&info);
    });
}

void CallExit(kernel::Process* process) {
    Routines().routines.NotifyExit(process, kernel::ProcessInheritedFromUniqueProcessId(process));
}

void OnEvent(const ProcessEvent& event) {
    switch (event.kind) {
        case ProcessEvent::Kind::Fork: {
            kernel::Process* parent = nullptr;
            kernel::Process known;
            known.parentId = event.parentId;
            if (kernel::NtSuccess(kernel::LookupProcessByProcessId(event.parentId, &parent))) {
                known.realUid = parent->realUid.load();
                known.sessionId = parent->sessionId.load();
                (void)kernel::QueryAuthenticationIdToken(&parent->primary, &known.primary.logonId);
                known.imagePath = ProcessImage(parent);  // a fork runs its parent's image
                kernel::DereferenceObject(parent);
            }
            kernel::Process* process = InternProcess(event.processId, &known);
            linux_containers::HostProcessContexts().Forked(event.processId, event.parentId);
            CallCreate(process, kernel::ProcessInheritedFromUniqueProcessId(process),
                       event.parentId, event.actingThreadId);
            KeepAlive(process);
            return;
        }
        case ProcessEvent::Kind::Exec: {
            kernel::Process* process = TakeAlive(event.processId);
            if (process == nullptr) {
                process = InternProcess(event.processId);
            }
            const std::string image =
                event.image.empty() ? ReadImagePath(event.processId) : event.image;
            if (!image.empty()) {
                SetProcessImage(process, image);
            }
            linux_containers::HostProcessContexts().Executed(event.processId);
            CallCreate(process, kernel::ProcessInheritedFromUniqueProcessId(process),
                       event.processId, event.actingThreadId);
            KeepAlive(process);
            return;
        }
        case ProcessEvent::Kind::Exit: {
            kernel::Process* process = TakeAlive(event.processId);
            if (process == nullptr) {
                process = InternProcess(event.processId);
            }
            SetProcessExitStatus(process,
                                 static_cast<kernel::NTSTATUS>(ExitCodeOfWaitStatus(event.exitCode)));
            CallExit(process);
            linux_containers::HostProcessContexts().Exited(event.processId);
            kernel::DereferenceObject(process);
            ForgetRecentThread(event.actingThreadId);
            return;
        }
        case ProcessEvent::Kind::ThreadExit:
            ForgetRecentThread(event.actingThreadId);
            return;
        case ProcessEvent::Kind::Identity:
            RefreshProcess(event.processId);
            return;
        case ProcessEvent::Kind::Overrun:
            ForgetRecentThreads();
            RefreshAllProcesses();
            return;
    }
}

// Starts listening for the first routine and stops after the last; called with connectorLock.
kernel::NTSTATUS UpdateListener() {
    const bool any = !Routines().routines.Empty();
    if (any && !Routines().listening) {
        kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
        if (!Routines().feed) {
            status = ProcessConnector::Start(&OnEvent, &Routines().connector);
        }
        Routines().listening = kernel::NtSuccess(status);
        // Requesting threads may be kept between requests only while their ends are heard of.
        KeepRecentThreads(Routines().listening);
        return status;
    }
    if (!any && Routines().listening) {
        KeepRecentThreads(false);
        Routines().listening = false;
        Routines().connector.reset();  // waits for the call in progress
        std::map<std::uint32_t, kernel::Process*> alive;
        {
            std::lock_guard lock(Routines().lock);
            alive.swap(Routines().alive);
        }
        for (auto& entry : alive) {
            kernel::DereferenceObject(entry.second);
        }
    }
    return kernel::STATUS_SUCCESS;
}

}  // namespace

void UseProcessFeed(bool feed) {
    std::lock_guard connectorGuard(Routines().connectorLock);
    Routines().feed = feed;
    if (feed) {
        Routines().connector.reset();
    } else if (Routines().listening && Routines().connector == nullptr) {
        if (!kernel::NtSuccess(ProcessConnector::Start(&OnEvent, &Routines().connector))) {
            KeepRecentThreads(false);
            Routines().listening = false;
        }
    }
}

void FeedProcessEvent(const ProcessEvent& event) {
    // The connector lock keeps routines from being removed while the event is delivered (the
    // removal waits for the call in progress, as for the connector's events).
    std::lock_guard connectorGuard(Routines().connectorLock);
    if (!Routines().feed || !Routines().listening) {
        return;
    }
    OnEvent(event);
}

namespace {

template <typename Routine>
kernel::NTSTATUS SetRoutine(Routine routine, bool remove) {
    std::lock_guard connectorGuard(Routines().connectorLock);
    kernel::ProcessNotifyRegistry& routines = Routines().routines;
    const kernel::NTSTATUS changed = remove ? routines.Remove(routine) : routines.Add(routine);
    if (!kernel::NtSuccess(changed)) {
        return changed;
    }
    const kernel::NTSTATUS status = UpdateListener();
    if (!kernel::NtSuccess(status) && !remove) {
        (void)routines.Remove(routine);
        return status;
    }
    if (remove) {
        // A call that took the routine before it left the list ends before removal returns.
        routines.WaitForCalls();
    }
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS SetCreateProcessNotifyRoutineEx(kernel::CreateProcessNotifyRoutineEx routine,
                                                 bool remove) {
    return SetRoutine(routine, remove);
}

}  // namespace
}  // namespace linux_kernel

namespace flt::core {

void* ProcessRoutineAddress(const char* name) {
    if (std::strcmp(name, "PsSetCreateProcessNotifyRoutineEx") == 0) {
        return reinterpret_cast<void*>(&linux_kernel::SetCreateProcessNotifyRoutineEx);
    }
    // "PsReferenceProcessFilePointer": images are named by their path here.
    return nullptr;
}

}  // namespace flt::core

namespace kernel {

NTSTATUS SetCreateProcessNotifyRoutine(CreateProcessNotifyRoutine routine, bool remove) {
    return linux_kernel::SetRoutine(routine, remove);
}

}  // namespace kernel
