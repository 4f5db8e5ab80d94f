// Volumes, instances, file objects and streams: identities, references and look-ups.
#include "file_system.h"
#include "fltmgr_core.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/string_routines.h"

namespace flt::core {

namespace {

// Takes the object out of its table in constant time (its slot says where it is); the caller
// frees it once the lock is released.
template <typename T>
std::unique_ptr<T> TakeLocked(std::vector<std::unique_ptr<T>>& table, T* object) {
    // Removal swaps with the last entry: the last entry moves into the freed slot and its slot
    // field is updated, so table order is not kept. An object whose slot does not point back at it
    // is left in place, and nullptr is returned.
    const std::size_t slot = object->slot;
    if (slot >= table.size() || table[slot].get() != object) {
        return nullptr;
    }
    std::unique_ptr<T> taken = std::move(table[slot]);
    if (slot + 1 != table.size()) {
        table[slot] = std::move(table.back());
        table[slot]->slot = slot;
    }
    table.pop_back();
    return taken;
}

// Appends a default-constructed object and records its index as slot, which TakeLocked relies on.
// Call with the lock held.
template <typename T>
T* AddLocked(std::vector<std::unique_ptr<T>>& table) {
    table.push_back(std::make_unique<T>());
    table.back()->slot = table.size() - 1;
    return table.back().get();
}

}  // namespace

// A single function-local static, built on the first call and shared by every part of the
// platform.
State& ManagerState() {
    static State state;
    return state;
}

std::u16string Upper(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper) {
        c = kernel::UpcaseUnicodeChar(c);
    }
    return upper;
}

bool IsFullName(std::u16string_view name) {
    return !name.empty() && (name[0] == u'\\' || name[0] == u'/');
}

// Compares the upper-cased head of the text, of the prefix's length, so \device\harddiskvolume1\x
// starts with \Device\HarddiskVolume1.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// Works in three lock sections and releases the lock between them. The close operation, the face's
// Close and the context cleanup may each call back into the platform.
void DropFileObjectReference(flt::FileObject* fileObject) {
    bool last;
    {
        std::lock_guard lock(ManagerState().lock);
        if (fileObject->references <= 0) {
            kernel::BugCheck("file object dereferenced more often than referenced");
        }
        // Only the caller that brings the count to zero goes on to close. A count already at zero
        // stops the system.
        last = --fileObject->references == 0;
    }
    if (!last) {
        return;
    }
    // Only file objects opened through CreateFile get a Close operation sent through the filter.
    if (fileObject->operationsOnClose) {
        Operation close(flt::MajorFunction::Close, fileObject);
        RunOperation(close);
    }
    void* faceFile = nullptr;
    {
        std::lock_guard lock(ManagerState().lock);
        // Swapping faceFile out under the lock means the face's Close runs at most once for this
        // file object.
        std::swap(faceFile, fileObject->faceFile);
    }
    if (faceFile != nullptr && CurrentFileSystem() != nullptr) {
        CurrentFileSystem()->Close(faceFile);
    }
    void* context = nullptr;
    std::unique_ptr<flt::FileObject> freed;
    std::unique_ptr<flt::Stream> freedStream;
    {
        std::lock_guard lock(ManagerState().lock);
        fileObject->closed = true;
        flt::Stream* stream = fileObject->stream;
        // The stream's context is released only when both its file objects and its pins are gone.
        // On a reclaiming volume the stream also leaves the table.
        if (--stream->fileObjects == 0 && stream->pins == 0) {
            context = stream->context;
            stream->context = nullptr;
            if (stream->volume->reclaim) {
                freedStream = TakeLocked(ManagerState().streams, stream);
            }
        }
        // On a volume that does not reclaim, the closed file object stays in the table. On one
        // that does, the file object and its stream are freed when these unique_ptrs go out of
        // scope, after the lock is dropped.
        if (fileObject->volume->reclaim) {
            freed = TakeLocked(ManagerState().fileObjects, fileObject);
        }
    }
    if (context != nullptr) {
        ReleaseContextReference(context);
    }
}

flt::FileObject* OpenFileObject(flt::Volume* volume, const std::u16string& name,
                                flt::Stream* stream, bool shareByName) {
    std::lock_guard lock(ManagerState().lock);
    if (stream == nullptr && shareByName) {
        const std::u16string upper = Upper(name);
        for (auto& s : ManagerState().streams) {
            // Only streams that still have file objects are shared. A pinned stream with none, or
            // one whose file objects have all closed, is not matched, and a new stream is made.
            if (s->volume == volume && s->fileObjects > 0 && Upper(s->name) == upper) {
                stream = s.get();
                break;
            }
        }
    }
    if (stream == nullptr) {
        stream = AddLocked(ManagerState().streams);
        stream->volume = volume;
        stream->name = name;
    }
    // The single reference belongs to the caller. Identities come from a counter that each open
    // advances by one.
    ++stream->fileObjects;
    flt::FileObject* fileObject = AddLocked(ManagerState().fileObjects);
    fileObject->volume = volume;
    fileObject->stream = stream;
    fileObject->identity = ManagerState().nextFileObjectIdentity++;
    fileObject->references = 1;
    return fileObject;
}

flt::Stream* NewPinnedStream(flt::Volume* volume, const std::u16string& name) {
    std::lock_guard lock(ManagerState().lock);
    flt::Stream* stream = AddLocked(ManagerState().streams);
    stream->volume = volume;
    stream->name = name;
    stream->pins = 1;
    return stream;
}

void UnpinStream(flt::Stream* stream) {
    void* context = nullptr;
    std::unique_ptr<flt::Stream> freed;
    {
        std::lock_guard lock(ManagerState().lock);
        if (stream->pins <= 0) {
            kernel::BugCheck("stream unpinned more often than pinned");
        }
        // Same rule as closing a file object: the context goes only when pins and file objects
        // both reach zero.
        if (--stream->pins == 0 && stream->fileObjects == 0) {
            context = stream->context;
            stream->context = nullptr;
            if (stream->volume->reclaim) {
                freed = TakeLocked(ManagerState().streams, stream);
            }
        }
    }
    if (context != nullptr) {
        ReleaseContextReference(context);
    }
}

void MoveFileObjectToStream(flt::FileObject* fileObject, flt::Stream* stream) {
    void* context = nullptr;
    std::unique_ptr<flt::Stream> freed;
    {
        std::lock_guard lock(ManagerState().lock);
        flt::Stream* old = fileObject->stream;
        // Moving to the same stream returns at once and leaves the counts untouched.
        if (old == stream) {
            return;
        }
        // The new stream is counted before the old one is dropped. The old stream then loses its
        // context under the same rule of zero pins and zero file objects.
        ++stream->fileObjects;
        fileObject->stream = stream;
        if (--old->fileObjects == 0 && old->pins == 0) {
            context = old->context;
            old->context = nullptr;
            if (old->volume->reclaim) {
                freed = TakeLocked(ManagerState().streams, old);
            }
        }
    }
    if (context != nullptr) {
        ReleaseContextReference(context);
    }
}

void SetStreamName(flt::Stream* stream, const std::u16string& name) {
    std::lock_guard lock(ManagerState().lock);
    stream->name = name;
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

std::uint32_t VolumeIdentity(Volume* volume) {
    return volume->identity;
}
std::uint32_t FileObjectIdentity(FileObject* fileObject) {
    return fileObject->identity;
}

void ObjectDereference(Volume* volume) {
    // Volume and instance counts are atomics changed without the lock; dropping below zero stops
    // the system.
    if (--volume->references < 0) {
        kernel::BugCheck("volume dereferenced more often than referenced");
    }
}

void ObjectDereference(Instance* instance) {
    if (--instance->references < 0) {
        kernel::BugCheck("instance dereferenced more often than referenced");
    }
}

void ObjectReference(FileObject* fileObject) {
    std::lock_guard lock(ManagerState().lock);
    ++fileObject->references;
}

void ObjectDereference(FileObject* fileObject) {
    // The drop may run a close operation and the face's Close, so it is refused at DISPATCH_LEVEL
    // and above.
    if (kernel::CurrentIrql() >= kernel::DISPATCH_LEVEL) {
        kernel::BugCheck("file object dereferenced at DISPATCH_LEVEL or above");
    }
    DropFileObjectReference(fileObject);
}

NTSTATUS GetVolumeFromInstance(Instance* instance, Volume** volume) {
    *volume = nullptr;
    if (instance == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    // Takes a volume reference that the caller gives back with ObjectDereference.
    ++instance->volume->references;
    *volume = instance->volume;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS GetVolumeFromFileObject(Filter*, FileObject* fileObject, Volume** volume) {
    *volume = nullptr;
    if (fileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    ++fileObject->volume->references;
    *volume = fileObject->volume;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS GetFirstInstance(Filter* filter, Volume* volume, Instance** instance) {
    *instance = nullptr;
    std::lock_guard lock(ManagerState().lock);
    // For the host file system, one shared instance is made on the first request and bound to the
    // filter that asked first. Every later request gets that same instance with another reference.
    if (volume != nullptr && volume->hostFileSystem) {
        // No filter is attached to the host's own file system; its files still have names.
        if (volume->hostInstance == nullptr) {
            ManagerState().instances.push_back(std::make_unique<Instance>());
            volume->hostInstance = ManagerState().instances.back().get();
            volume->hostInstance->filter = filter;
            volume->hostInstance->volume = volume;
        }
        ++volume->hostInstance->references;
        *instance = volume->hostInstance;
        return kernel::STATUS_SUCCESS;
    }
    Instance* attached = volume != nullptr ? volume->instance : nullptr;
    // Otherwise only the volume's attached instance of this same filter counts. A detached
    // instance, or one belonging to another filter, is not found.
    if (attached == nullptr || attached->filter != filter || !attached->attached) {
        return kernel::STATUS_FLT_INSTANCE_NOT_FOUND;
    }
    ++attached->references;
    *instance = attached;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS ReferenceFileObjectByHandle(kernel::Handle* handle, FileObject** fileObject) {
    *fileObject = nullptr;
    std::lock_guard lock(ManagerState().lock);
    if (handle == nullptr || !handle->open || handle->kind != kernel::Handle::Kind::File) {
        return kernel::STATUS_INVALID_HANDLE;
    }
    // The open check and the new reference happen in one lock hold. The caller drops the reference
    // with ObjectDereference.
    ++handle->fileObject->references;
    *fileObject = handle->fileObject;
    return kernel::STATUS_SUCCESS;
}

std::uint32_t VolumeDeviceType(Volume* volume) {
    return volume->spec.deviceType;
}

}  // namespace flt

