// The simulated filter manager's controls over the shared object model: volumes a test mounts
// and dismounts, file objects it opens, the operations it injects, and what it asks back.
#include "fltmgr_core.h"
#include "sim_fltmgr.h"

namespace sim {

using namespace flt::core;
// A nonzero status makes opens of this name fail with it, and zero removes the entry. The key goes
// through Upper, so the entry is found only by a lookup that uses the same Upper form.
void FilterManager::FailOpen(const std::u16string& name, kernel::NTSTATUS status) {
    std::lock_guard lock(flt::core::ManagerState().lock);
    if (status == 0) {
        flt::core::ManagerState().failOpen.erase(flt::core::Upper(name));
    } else {
        flt::core::ManagerState().failOpen[flt::core::Upper(name)] = status;
    }
}

// Returns a copy taken under the lock, so the caller can read it while operations keep appending.
std::vector<std::uint32_t> FilterManager::NameQueryOptions() {
    std::lock_guard lock(ManagerState().lock);
    return ManagerState().nameQueryOptions;
}

void FilterManager::ClearNameQueryOptions() {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().nameQueryOptions.clear();
}

// The core open runs before the manager lock is taken. Only the test's flag is set under the lock,
// and CloseFileObject later requires that flag.
flt::FileObject* FilterManager::OpenFileObject(flt::Volume* volume, const std::u16string& name) {
    flt::FileObject* fileObject = flt::core::OpenFileObject(volume, name);
    std::lock_guard lock(ManagerState().lock);
    fileObject->testReference = true;
    return fileObject;
}

void FilterManager::CloseFileObject(flt::FileObject* fileObject) {
    {
        std::lock_guard lock(ManagerState().lock);
        // A second close, or a close of a file object not opened through OpenFileObject,
        // bug-checks here instead of dropping a reference the test does not own.
        if (!fileObject->testReference) {
            kernel::BugCheck("a test closed a file object it did not open");
        }
        fileObject->testReference = false;
    }
    // The lock's scope has ended, so the reference is dropped without the manager lock held.
    DropFileObjectReference(fileObject);
}

std::u16string FilterManager::NameOf(flt::FileObject* fileObject) {
    std::lock_guard lock(ManagerState().lock);
    return fileObject->stream->name;
}

void FilterManager::SetStreamName(flt::FileObject* fileObject, const std::u16string& name) {
    std::lock_guard lock(ManagerState().lock);
    fileObject->stream->name = name;
}

void FilterManager::SetOpenedName(flt::FileObject* fileObject, const std::u16string& name) {
    std::lock_guard lock(ManagerState().lock);
    fileObject->openedName = name;
}

bool FilterManager::HasStreamContext(flt::FileObject* fileObject) {
    std::lock_guard lock(ManagerState().lock);
    return fileObject->stream->context != nullptr;
}

bool FilterManager::HasVolumeContext(flt::Volume* volume) {
    std::lock_guard lock(ManagerState().lock);
    return volume->volumeContext != nullptr;
}

// Returns the address of the state's own object without locking. The pointer stays valid for as
// long as the manager state does.
flt::DriverObject* FilterManager::DriverObject() {
    return &ManagerState().driverObject;
}

// Scans filters in their stored order and returns the first whose registered flag is set. A filter
// still in the list but unregistered is skipped.
flt::Filter* FilterManager::RegisteredFilter() {
    std::lock_guard lock(ManagerState().lock);
    for (auto& f : ManagerState().filters) {
        if (f->registered) {
            return f.get();
        }
    }
    return nullptr;
}

const flt::Registration* FilterManager::RegistrationOf(flt::Filter* filter) {
    return &filter->registration;
}

bool FilterManager::IsFiltering(flt::Filter* filter) {
    std::lock_guard lock(ManagerState().lock);
    return filter->registered && filter->filtering;
}

// Calls the registration's unload routine with flags 0, on the calling thread and without the
// manager lock. A registration without one gets STATUS_INVALID_DEVICE_REQUEST and nothing runs.
kernel::NTSTATUS FilterManager::UnloadFilter(flt::Filter* filter) {
    if (filter->registration.unload == nullptr) {
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    }
    return filter->registration.unload(0);
}

flt::Volume* FilterManager::MountVolume(const VolumeSpec& spec) {
    flt::Volume* volume = AddVolume(spec);
    Attach(volume, flt::kSetupNewlyMountedVolume);
    return volume;
}

// Teardown comes first and only then is the volume marked dismounted. Swapping the two would
// change the volume's state while its instance is being torn down.
void FilterManager::DismountVolume(flt::Volume* volume) {
    Teardown(volume, flt::kTeardownVolumeDismount);
    MarkDismounted(volume);
}

void FilterManager::TeardownInstance(flt::Volume* volume, std::uint32_t reason) {
    Teardown(volume, reason);
}

flt::Instance* FilterManager::InstanceOf(flt::Volume* volume) {
    std::lock_guard lock(ManagerState().lock);
    return volume->instance;
}

std::uint32_t FilterManager::SetupCalls(flt::Volume* volume) {
    std::lock_guard lock(ManagerState().lock);
    return volume->setupCalls;
}

// Absent routines are kept by name in missingRoutines. Making one available again erases it, and
// inserting or erasing the same name twice changes nothing.
void FilterManager::SetRoutineAvailable(const char* name, bool available) {
    std::lock_guard lock(ManagerState().lock);
    if (available) {
        ManagerState().missingRoutines.erase(name);
    } else {
        ManagerState().missingRoutines.insert(name);
    }
}

// Written to the volume without taking the manager lock, unlike most controls here.
void FilterManager::FailVolumeName(flt::Volume* volume, kernel::NTSTATUS status) {
    volume->nameFailure = status;
}

void FilterManager::FailVolumeProperties(flt::Volume* volume, kernel::NTSTATUS status) {
    volume->propertiesFailure = status;
}

Outcome FilterManager::Run(Operation& operation) {
    return RunOperation(operation);
}

void FilterManager::SetSafeCompletion(SafeCompletion mode) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().completionMode = mode;
}

// Sleeps on the changed condition variable and re-checks under the lock each time it wakes. It
// returns at once when no filter has posted completions, and otherwise only when every filter's
// count is zero at the same moment.
void FilterManager::WaitForPostedCompletions() {
    std::unique_lock lock(ManagerState().lock);
    ManagerState().changed.wait(lock, [] {
        for (auto& f : ManagerState().filters) {
            if (f->postedCompletions != 0) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace sim
