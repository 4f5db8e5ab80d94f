// The simulated filter manager as a whole: resetting it between tests, the leak report, and the
// switches tests use to make its routines fail.
#include <atomic>

#include "fltmgr_core.h"
#include "lost_operations_source.h"
#include "sim_fltmgr.h"

namespace sim {

void ResetFileSystem();  // sim_file_system.cpp

using namespace flt::core;

namespace {

// Counts of lost operations for each place and kind. Each is a standalone counter, so relaxed
// ordering is enough.
std::atomic<std::uint64_t> lostOperations[flt::kLostPlaces][flt::kLostKinds];

// Adds into lost->count rather than assigning, so counts the caller already holds are kept. Reset
// installs this function as the lost-operations source.
void LostOperations(flt::LostOperations* lost) {
    for (std::uint32_t p = 0; p < flt::kLostPlaces; ++p) {
        for (std::uint32_t k = 0; k < flt::kLostKinds; ++k) {
            lost->count[p][k] += lostOperations[p][k].load(std::memory_order_relaxed);
        }
    }
}

}  // namespace

// place and kind index the table directly and must be below kLostPlaces and kLostKinds. Any number
// of threads may add at once.
void FilterManager::LoseOperations(std::uint64_t count, flt::LostPlace place, flt::LostKind kind) {
    lostOperations[static_cast<std::uint32_t>(place)][static_cast<std::uint32_t>(kind)].fetch_add(
        count, std::memory_order_relaxed);
}

void FilterManager::Reset() {
    // The file system is reset and the worker stopped before any manager state below is rewritten.
    ResetFileSystem();
    StopWorker();
    // Zero first: the source's count so far is kept as retired, and it is 0.
    for (auto& place : lostOperations) {
        for (auto& count : place) {
            count.store(0, std::memory_order_relaxed);
        }
    }
    SetLostOperationsSource(&LostOperations);
    ProcessNotifications::Reset();
    CallerMemory::Reset();
    // ProcessNotifications and CallerMemory are reset before this lock is taken, and the lock is
    // held to the end of Reset.
    std::lock_guard lock(ManagerState().lock);
    // Moves each entry to the matching old list and empties the live one. DescribeLeaks reads only
    // the live lists, so after Reset it reports only what was made since.
    auto keep = [](auto& from, auto& to) {
        for (auto& p : from) {
            to.push_back(std::move(p));
        }
        from.clear();
    };
    keep(ManagerState().filters, ManagerState().oldFilters);
    keep(ManagerState().volumes, ManagerState().oldVolumes);
    keep(ManagerState().instances, ManagerState().oldInstances);
    keep(ManagerState().streams, ManagerState().oldStreams);
    keep(ManagerState().fileObjects, ManagerState().oldFileObjects);
    keep(ManagerState().handles, ManagerState().oldHandles);
    ManagerState().liveContexts.clear();
    ManagerState().posted.clear();
    ManagerState().lockedMdls.clear();
    // Identities and handle values restart from the same numbers, so each run sees the same
    // sequence.
    ManagerState().nextVolumeIdentity = 0x100;
    ManagerState().nextFileObjectIdentity = 0x1000;
    ManagerState().completionMode = SafeCompletion::Automatic;
    // Every failure switch returns to 0, false or empty.
    ManagerState().failRegister = 0;
    ManagerState().failStart = 0;
    ManagerState().failNames = 0;
    ManagerState().failDestinationNames = 0;
    ManagerState().failStreamContexts = 0;
    ManagerState().failMdlMapping = false;
    ManagerState().failOpen.clear();
    ManagerState().missingRoutines.clear();
    ManagerState().nameQueryOptions.clear();
    ManagerState().handleValues.clear();
    ManagerState().nextHandleValue = 4;
}

// Builds one line per leak found, so an empty string means no check found one.
// Process-notification leaks come first and are gathered before the manager lock is taken.
std::string FilterManager::DescribeLeaks() {
    std::string text = ProcessNotifications::DescribeLeaks();
    std::lock_guard lock(ManagerState().lock);
    for (auto& f : ManagerState().filters) {
        if (f->registered) {
            text += "filter still registered\n";
        }
        if (f->postedCompletions != 0) {
            text += std::to_string(f->postedCompletions) + " posted completions not run\n";
        }
    }
    for (auto& v : ManagerState().volumes) {
        if (v->references != 0) {
            text += "volume " + std::to_string(v->identity) + ": " +
                    std::to_string(v->references.load()) + " references\n";
        }
    }
    for (auto& i : ManagerState().instances) {
        if (i->references != 0) {
            text += "instance of volume " + std::to_string(i->volume->identity) + ": " +
                    std::to_string(i->references.load()) + " references\n";
        }
    }
    for (auto& f : ManagerState().fileObjects) {
        // A file object may hold one reference per open handle plus one for the test's own; any
        // others are extra. Example: 3 references, a test reference and 1 handle give 1, which is
        // reported. A negative result is reported too.
        const std::int64_t extra = f->references - (f->testReference ? 1 : 0) - f->handles;
        if (extra != 0) {
            text += "file object " + std::to_string(f->identity) + ": " + std::to_string(extra) +
                    " references\n";
        }
    }
    for (auto& h : ManagerState().handles) {
        if (h->open) {
            // Any handle kind other than File is reported as a process handle.
            text += h->kind == kernel::Handle::Kind::File ? "file handle still open\n"
                                                          : "process handle still open\n";
        }
    }
    if (!ManagerState().liveContexts.empty()) {
        text += std::to_string(ManagerState().liveContexts.size()) + " contexts still alive\n";
    }
    return text;
}

void FilterManager::FailRegisterFilter(kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    // Stored under the lock; Reset sets it back to 0.
    ManagerState().failRegister = status;
}

void FilterManager::FailStartFiltering(kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().failStart = status;
}

void FilterManager::FailNameQueries(kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().failNames = status;
}

void FilterManager::FailNameQuery(flt::FileObject* fileObject, kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    // Stored on the file object itself rather than in ManagerState, so Reset does not clear it.
    fileObject->nameFailure = status;
}

void FilterManager::FailDestinationNameQueries(kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().failDestinationNames = status;
}

void FilterManager::FailStreamContexts(kernel::NTSTATUS status) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().failStreamContexts = status;
}

void FilterManager::FailMdlMapping(bool fail) {
    std::lock_guard lock(ManagerState().lock);
    // A plain on/off switch, unlike the status-valued switches above.
    ManagerState().failMdlMapping = fail;
}

}  // namespace sim
