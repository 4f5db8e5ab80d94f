// Contexts: one pool block each (the registration's pool type and tag), a header with the
// reference count in front of the filter's bytes.
#include <cstring>
#include <new>

#include "fltmgr_core.h"
#include "platform/fltmgr/contexts.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace flt::core {

// A filter's context pointer is the address just past its header, so stepping back one header
// gives the start of the pool block; only pointers returned by AllocateContext have a header
// there.
ContextHeader* HeaderOf(void* context) {
    return static_cast<ContextHeader*>(context) - 1;
}

void ReleaseContextReference(void* context) {
    ContextHeader* header = HeaderOf(context);
    // fetch_sub returns the count before the decrement, so subtracting one gives the count now: a
    // count of 1 gives left 0 and the block is freed. The acq_rel ordering lets the thread that
    // frees see every write the other holders made before they released.
    const std::int32_t left = header->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // Below zero means there was one more release than there were references.
    if (left < 0) {
        kernel::BugCheck("context released more often than referenced");
    }
    if (left != 0) {
        return;
    }
    // The cleanup callback runs before the header leaves liveContexts and before the block is
    // freed, so it can still read the filter's bytes. It runs without the manager lock held.
    if (header->cleanup != nullptr) {
        header->cleanup(context, header->type);
    }
    {
        std::lock_guard lock(ManagerState().lock);
        ManagerState().liveContexts.erase(header);
    }
    // The tag is copied out first because the header is destroyed before FreePool needs the tag.
    const std::uint32_t tag = header->poolTag;
    header->~ContextHeader();
    kernel::FreePool(header, tag);
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

NTSTATUS AllocateContext(Filter* filter, ContextType type, std::uint32_t size, void** context) {
    *context = nullptr;
    const ContextRegistration* registration = filter->ContextFor(type);
    if (registration == nullptr) {
        return kernel::STATUS_FLT_CONTEXT_NOT_FOUND;
    }
    // The block is laid out as the header followed by size bytes for the filter; the filter gets
    // the address just past the header.
    void* block = kernel::AllocatePool(registration->poolType, sizeof(ContextHeader) + size,
                                       registration->poolTag);
    if (block == nullptr) {
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* header = new (block) ContextHeader;
    header->type = type;
    header->cleanup = registration->cleanup;
    header->poolTag = registration->poolTag;
    // The filter's bytes start zeroed; a size of 0 yields a block that holds only the header.
    std::memset(static_cast<void*>(header + 1), 0, size);
    {
        std::lock_guard lock(ManagerState().lock);
        // Each context is recorded in liveContexts until its last reference is released.
        ManagerState().liveContexts.insert(header);
    }
    *context = header + 1;
    return kernel::STATUS_SUCCESS;
}

void ReferenceContext(void* context) {
    // The increment only needs to be atomic, because the caller already holds a reference that
    // keeps the block alive.
    HeaderOf(context)->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseContext(void* context) {
    ReleaseContextReference(context);
}

NTSTATUS SetStreamContextReplacing(Instance* instance, FileObject* fileObject, void* context,
                                   void** oldContext) {
    if (oldContext != nullptr) {
        *oldContext = nullptr;
    }
    void* replaced = nullptr;
    {
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().failStreamContexts != 0) {
            return ManagerState().failStreamContexts;
        }
        if (fileObject == nullptr || fileObject->closed || instance == nullptr ||
            !instance->attached || fileObject->volume != instance->volume) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        // The stream takes a reference of its own before it stores the pointer, so the reference
        // the caller passed in stays the caller's.
        ReferenceContext(context);  // the stream's
        replaced = fileObject->stream->context;
        fileObject->stream->context = context;
    }
    // ReleaseContextReference takes the manager lock itself, so the replaced context is handled
    // only after the scope above has released the lock.
    if (replaced != nullptr) {
        // The stream's reference goes to the caller, or is dropped.
        if (oldContext != nullptr) {
            *oldContext = replaced;
        } else {
            ReleaseContextReference(replaced);
        }
    }
    return kernel::STATUS_SUCCESS;
}

// On success the caller holds a new reference and must release it with ReleaseContext.
NTSTATUS GetStreamContext(Instance* instance, FileObject* fileObject, void** context) {
    *context = nullptr;
    std::lock_guard lock(ManagerState().lock);
    if (fileObject == nullptr || instance == nullptr || fileObject->volume != instance->volume ||
        fileObject->stream->context == nullptr) {
        return kernel::STATUS_NOT_FOUND;
    }
    ReferenceContext(fileObject->stream->context);
    *context = fileObject->stream->context;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS SetVolumeContextReplacing(Filter* filter, Volume* volume, void* context,
                                   void** oldContext) {
    if (oldContext != nullptr) {
        *oldContext = nullptr;
    }
    void* replaced = nullptr;
    {
        std::lock_guard lock(ManagerState().lock);
        // The filter is only checked for registration; the volume holds a single context slot
        // whatever the filter.
        if (filter == nullptr || volume == nullptr || !filter->registered) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        ReferenceContext(context);
        replaced = volume->volumeContext;
        volume->volumeContext = context;
    }
    if (replaced != nullptr) {
        if (oldContext != nullptr) {
            *oldContext = replaced;
        } else {
            ReleaseContextReference(replaced);
        }
    }
    return kernel::STATUS_SUCCESS;
}

// The filter argument is ignored; the context is returned with a new reference that the caller
// must release.
NTSTATUS GetVolumeContext(Filter*, Volume* volume, void** context) {
    *context = nullptr;
    std::lock_guard lock(ManagerState().lock);
    if (volume == nullptr || volume->volumeContext == nullptr) {
        return kernel::STATUS_NOT_FOUND;
    }
    ReferenceContext(volume->volumeContext);
    *context = volume->volumeContext;
    return kernel::STATUS_SUCCESS;
}

}  // namespace flt
