/*
 * Keeps both lists of process notification routines under one lock and counts notification calls
 * in progress. Each notification takes a snapshot through BeginCall, runs the routines outside the
 * lock, and ends with EndCall, which wakes WaitForCalls. Add and Remove only edit the lists, so
 * after a removal WaitForCalls is what ensures no call still holding the routine is running.
 */
#include "process_notify_registry.h"

#include <algorithm>

namespace kernel {

namespace {

template <typename Routine>
NTSTATUS AddTo(std::vector<Routine>& routines, Routine routine) {
    // A null routine or one already listed is rejected, so each routine appears at most once.
    if (routine == nullptr || std::find(routines.begin(), routines.end(), routine) != routines.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    routines.push_back(routine);
    return STATUS_SUCCESS;
}

template <typename Routine>
NTSTATUS RemoveFrom(std::vector<Routine>& routines, Routine routine) {
    auto it = std::find(routines.begin(), routines.end(), routine);
    // A routine never added, including null, is not found and reports STATUS_INVALID_PARAMETER.
    if (it == routines.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    routines.erase(it);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ProcessNotifyRegistry::Add(CreateProcessNotifyRoutine routine) {
    std::lock_guard lock(lock_);
    return AddTo(basic_, routine);
}

NTSTATUS ProcessNotifyRegistry::Add(CreateProcessNotifyRoutineEx routine) {
    std::lock_guard lock(lock_);
    return AddTo(extended_, routine);
}

NTSTATUS ProcessNotifyRegistry::Remove(CreateProcessNotifyRoutine routine) {
    std::lock_guard lock(lock_);
    return RemoveFrom(basic_, routine);
}

NTSTATUS ProcessNotifyRegistry::Remove(CreateProcessNotifyRoutineEx routine) {
    std::lock_guard lock(lock_);
    return RemoveFrom(extended_, routine);
}

void ProcessNotifyRegistry::WaitForCalls() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

bool ProcessNotifyRegistry::Empty() {
    std::lock_guard lock(lock_);
    return basic_.empty() && extended_.empty();
}

int ProcessNotifyRegistry::BasicCount() {
    std::lock_guard lock(lock_);
    return static_cast<int>(basic_.size());
}

int ProcessNotifyRegistry::ExtendedCount() {
    std::lock_guard lock(lock_);
    return static_cast<int>(extended_.size());
}

// Calls already running keep their snapshot and stay counted in running_.
void ProcessNotifyRegistry::Clear() {
    std::lock_guard lock(lock_);
    basic_.clear();
    extended_.clear();
}

ProcessNotifyRegistry::Snapshot ProcessNotifyRegistry::BeginCall() {
    std::lock_guard lock(lock_);
    // The vectors are copied under the lock, so a routine may Add or Remove during its call
    // without disturbing the loop.
    ++running_;
    return {basic_, extended_};
}

void ProcessNotifyRegistry::EndCall() {
    std::lock_guard lock(lock_);
    --running_;
    // Every end notifies; WaitForCalls rechecks running_ == 0 itself.
    idle_.notify_all();
}

void ProcessNotifyRegistry::NotifyExit(Process* process, std::uint32_t parentId) {
    const Snapshot routines = BeginCall();
    const std::uint32_t processId = ProcessId(process);
    // Basic routines get false for an exit; extended routines get null info for it.
    for (CreateProcessNotifyRoutine routine : routines.basic) {
        routine(parentId, processId, false);
    }
    for (CreateProcessNotifyRoutineEx routine : routines.extended) {
        routine(process, processId, nullptr);
    }
    EndCall();
}

}  // namespace kernel
