// Filters: registration, filtering, the instances they attach to volumes, and unregistration.
#include "fltmgr_core.h"
#include "platform/kernel/irql.h"

namespace flt::core {
namespace {

// Finds the first filter, in registration order, that is both registered and filtering. Attach
// offers volumes only to that filter.
flt::Filter* FilteringFilterLocked() {
    for (auto& f : ManagerState().filters) {
        if (f->registered && f->filtering) {
            return f.get();
        }
    }
    return nullptr;
}

}  // namespace

// The instance is created under the lock, and runningCallbacks is raised so UnregisterFilter waits
// for this setup. The setup callback then runs outside the lock. Only a successful status attaches
// the instance to the volume; a declined instance stays in the instance list, unattached.
void Attach(flt::Volume* volume, std::uint32_t flags) {
    flt::Filter* filter;
    flt::Instance* instance;
    {
        std::lock_guard lock(ManagerState().lock);
        filter = FilteringFilterLocked();
        // A volume that already has an instance, is unmounted, or is the host file system is
        // skipped.
        if (filter == nullptr || volume->instance != nullptr || !volume->mounted ||
            volume->hostFileSystem) {
            return;  // the machine's own file system is never offered
        }
        ManagerState().instances.push_back(std::make_unique<flt::Instance>());
        instance = ManagerState().instances.back().get();
        instance->filter = filter;
        instance->volume = volume;
        ++volume->setupCalls;
        ++filter->runningCallbacks;
    }
    const flt::RelatedObjects objects{filter, volume, instance, nullptr};
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    if (filter->registration.instanceSetup != nullptr) {
        status = filter->registration.instanceSetup(&objects, flags, volume->spec.deviceType,
                                                    volume->spec.fileSystemType);
    }
    // The setup callback must return at PASSIVE_LEVEL.
    if (kernel::CurrentIrql() != kernel::PASSIVE_LEVEL) {
        kernel::BugCheck("instance setup returned above PASSIVE_LEVEL");
    }
    {
        std::lock_guard lock(ManagerState().lock);
        if (kernel::NtSuccess(status)) {
            instance->attached = true;
            volume->instance = instance;
        }
        --filter->runningCallbacks;
        ManagerState().changed.notify_all();
    }
    if (!kernel::NtSuccess(status)) {
        // A declined volume keeps nothing the filter set up for it.
        DeleteContextsOfVolume(volume);
    }
}

// Does nothing when the volume has no instance. The teardown callback runs outside the lock, then
// the instance is detached and the volume's contexts are released.
void Teardown(flt::Volume* volume, std::uint32_t reason) {
    flt::Instance* instance;
    {
        std::lock_guard lock(ManagerState().lock);
        instance = volume->instance;
        if (instance == nullptr) {
            return;
        }
    }
    flt::Filter* filter = instance->filter;
    if (filter->registration.instanceTeardownComplete != nullptr) {
        const flt::RelatedObjects objects{filter, volume, instance, nullptr};
        filter->registration.instanceTeardownComplete(&objects, reason);
    }
    {
        std::lock_guard lock(ManagerState().lock);
        instance->attached = false;
        volume->instance = nullptr;
    }
    DeleteContextsOfVolume(volume);
}

// Each volume gets the next identity from a counter that only ever increases. Name and properties
// failures are copied from the spec and returned by later queries.
flt::Volume* AddVolume(const VolumeSpec& spec) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().volumes.push_back(std::make_unique<flt::Volume>());
    flt::Volume* volume = ManagerState().volumes.back().get();
    volume->spec = spec;
    volume->identity = ManagerState().nextVolumeIdentity++;
    volume->nameFailure = spec.nameFailure;
    volume->propertiesFailure = spec.propertiesFailure;
    return volume;
}

// Attach and StartFiltering skip unmounted volumes; an instance already attached stays attached.
void MarkDismounted(flt::Volume* volume) {
    std::lock_guard lock(ManagerState().lock);
    volume->mounted = false;
}

// Contexts are collected and cleared under the lock, then released after it is dropped.
void DeleteContextsOfVolume(flt::Volume* volume) {
    std::vector<void*> contexts;
    {
        std::lock_guard lock(ManagerState().lock);
        for (auto& stream : ManagerState().streams) {
            if (stream->volume == volume && stream->context != nullptr) {
                contexts.push_back(stream->context);
                stream->context = nullptr;
            }
        }
        if (volume->volumeContext != nullptr) {
            contexts.push_back(volume->volumeContext);
            volume->volumeContext = nullptr;
        }
    }
    for (void* context : contexts) {
        ReleaseContextReference(context);
    }
}

// Returns nullptr when there is no attached instance or its filter has stopped filtering, so new
// operations bypass a filter being unregistered. Every non-null result must be paired with
// EndCallback.
flt::Instance* BeginCallback(flt::Volume* volume) {
    std::lock_guard lock(ManagerState().lock);
    flt::Instance* instance = volume != nullptr ? volume->instance : nullptr;
    if (instance == nullptr || !instance->attached || !instance->filter->filtering) {
        return nullptr;
    }
    ++instance->filter->runningCallbacks;
    return instance;
}

// Notifying wakes UnregisterFilter, which waits for runningCallbacks to reach zero.
void EndCallback(flt::Instance* instance) {
    std::lock_guard lock(ManagerState().lock);
    --instance->filter->runningCallbacks;
    ManagerState().changed.notify_all();
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

// Rejects a wrong size or version, and a context type or major function listed twice. The arrays
// are copied into the filter, and the stored registration is repointed at those copies, so the
// caller's arrays need not outlive the call.
NTSTATUS RegisterFilter(DriverObject* driver, const Registration& registration, Filter** filter) {
    *filter = nullptr;
    if (driver == nullptr || registration.size != sizeof(Registration) ||
        registration.version != kRegistrationVersion) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    auto created = std::make_unique<Filter>();
    created->driver = driver;
    for (std::uint32_t i = 0; i < registration.contextCount; ++i) {
        if (created->ContextFor(registration.contexts[i].type) != nullptr) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        created->contexts.push_back(registration.contexts[i]);
    }
    for (std::uint32_t i = 0; i < registration.operationCount; ++i) {
        if (created->OperationFor(registration.operations[i].majorFunction) != nullptr) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        created->operations.push_back(registration.operations[i]);
    }
    created->registration = registration;
    created->registration.contexts = created->contexts.data();
    created->registration.operations = created->operations.data();
    std::lock_guard lock(ManagerState().lock);
    // An injected failure is returned only after validation, and nothing is kept.
    if (ManagerState().failRegister != 0) {
        return ManagerState().failRegister;
    }
    ManagerState().filters.push_back(std::move(created));
    *filter = ManagerState().filters.back().get();
    return kernel::STATUS_SUCCESS;
}

// Fails if the filter is not registered or is already filtering. Otherwise it sets filtering, then
// attaches to each eligible volume outside the lock, since Attach takes the lock itself.
NTSTATUS StartFiltering(Filter* filter) {
    std::vector<Volume*> volumes;
    {
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().failStart != 0) {
            return ManagerState().failStart;
        }
        if (!filter->registered || filter->filtering) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        filter->filtering = true;
        for (auto& v : ManagerState().volumes) {
            if (v->mounted && v->instance == nullptr && !v->hostFileSystem) {
                volumes.push_back(v.get());
            }
        }
    }
    for (Volume* volume : volumes) {
        Attach(volume, kSetupAutomaticAttachment);
    }
    return kernel::STATUS_SUCCESS;
}

// Clearing filtering stops BeginCallback from admitting new operations. It then waits until
// running callbacks and posted completions are both zero, tears down the filter's instances, and
// releases contexts on every volume before marking the filter unregistered.
void UnregisterFilter(Filter* filter) {
    if (kernel::CurrentIrql() != kernel::PASSIVE_LEVEL) {
        kernel::BugCheck("UnregisterFilter above PASSIVE_LEVEL");
    }
    std::vector<Volume*> volumes;
    {
        std::unique_lock lock(ManagerState().lock);
        filter->filtering = false;
        ManagerState().changed.wait(lock, [filter] {
            return filter->runningCallbacks == 0 && filter->postedCompletions == 0;
        });
        // The volumes are gathered only after the wait, once no callback can be attaching or
        // running.
        for (auto& v : ManagerState().volumes) {
            if (v->instance != nullptr && v->instance->filter == filter) {
                volumes.push_back(v.get());
            }
        }
    }
    for (Volume* volume : volumes) {
        Teardown(volume, kTeardownFilterUnload);
    }
    // Contexts of volumes the filter no longer has an instance on (a declined setup, say) go too.
    std::vector<Volume*> all;
    {
        std::lock_guard lock(ManagerState().lock);
        for (auto& v : ManagerState().volumes) {
            all.push_back(v.get());
        }
    }
    for (Volume* volume : all) {
        DeleteContextsOfVolume(volume);
    }
    std::lock_guard lock(ManagerState().lock);
    filter->registered = false;
}

}  // namespace flt

