// The process notification routines a face has registered, in both forms, as the kernel keeps
// them: a routine is there once, a removal returns only when no call that took the routine before
// it left can still be running, and the routines are called on a snapshot, never under the
// registry's lock (a routine may register or remove routines itself). Each face decides where
// creations and exits come from (the simulated world, the process connector or the observer).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/process_notify.h"

namespace kernel {

class ProcessNotifyRegistry {
  public:
    // STATUS_INVALID_PARAMETER: adding a routine that is already there, or removing one that is
    // not. Removal does not wait (WaitForCalls does), so a face can act between the two.
    NTSTATUS Add(CreateProcessNotifyRoutine routine);
    NTSTATUS Add(CreateProcessNotifyRoutineEx routine);
    NTSTATUS Remove(CreateProcessNotifyRoutine routine);
    NTSTATUS Remove(CreateProcessNotifyRoutineEx routine);
    // Returns once no notification call is in progress.
    void WaitForCalls();

    bool Empty();
    int BasicCount();
    int ExtendedCount();
    void Clear();

    // Calls every basic routine, then (when info() gives one) every extended routine, for a
    // created process. info is asked only when an extended routine is registered.
    template <typename MakeInfo>
    void NotifyCreate(Process* process, std::uint32_t parentId, MakeInfo info);
    // Calls every routine for a process that ended.
    void NotifyExit(Process* process, std::uint32_t parentId);

  private:
    struct Snapshot {
        std::vector<CreateProcessNotifyRoutine> basic;
        std::vector<CreateProcessNotifyRoutineEx> extended;
    };
    // The routines now, counted as one call in progress until EndCall.
    Snapshot BeginCall();
    void EndCall();

    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<CreateProcessNotifyRoutine> basic_;
    std::vector<CreateProcessNotifyRoutineEx> extended_;
    int running_ = 0;
};

template <typename MakeInfo>
void ProcessNotifyRegistry::NotifyCreate(Process* process, std::uint32_t parentId, MakeInfo info) {
    const Snapshot routines = BeginCall();
    const std::uint32_t processId = ProcessId(process);
    for (CreateProcessNotifyRoutine routine : routines.basic) {
        routine(parentId, processId, true);
    }
    if (!routines.extended.empty()) {
        info([&](CreateProcessNotifyInfo* facts) {
            for (CreateProcessNotifyRoutineEx routine : routines.extended) {
                routine(process, processId, facts);
            }
        });
    }
    EndCall();
}

}  // namespace kernel
