// Files opened from kernel mode, the handle table, and the requests a kernel caller sends on an
// open file. The filter manager decides who sees what (an open from the top of a volume goes
// through its filters; every request at an instance goes below it) and keeps handles and file
// objects; the face's file system (file_system.h) does the real work.
#include "platform/fltmgr/files.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "file_system.h"
#include "fltmgr_core.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/port.h"

namespace flt::core {

namespace {

// Atomic, so that SetFileSystem and CurrentFileSystem need no manager lock.
std::atomic<FileSystem*> currentFileSystem{nullptr};

// The volume that holds a full name: the longest device name that is a prefix of it; names of
// the host's own file system (Linux paths no filtered volume holds) land on that volume.
flt::Volume* VolumeOfNameLocked(const std::u16string& text) {
    flt::Volume* volume = nullptr;
    std::size_t best = 0;
    // The caller must hold the manager lock. A device name must be followed by the end of the name
    // or by a separator: "\Device\V1" matches "\Device\V1\a" but not "\Device\V10\a". The longest
    // match wins.
    for (auto& v : ManagerState().volumes) {
        const std::u16string& device = v->spec.deviceName;
        if (v->mounted && !v->hostFileSystem && device.size() > best &&
            StartsWithIgnoringCase(text, device) &&
            (text.size() == device.size() || text[device.size()] == u'\\' ||
             text[device.size()] == u'/')) {
            volume = v.get();
            best = device.size();
        }
    }
    // The fallback applies only to names that start with '/'. The loop does not break, so when
    // several host volumes are mounted the last one in the list is used.
    if (volume == nullptr && !text.empty() && text[0] == u'/') {
        for (auto& v : ManagerState().volumes) {
            if (v->mounted && v->hostFileSystem) {
                volume = v.get();
            }
        }
    }
    return volume;
}

// Generic rights as the rights of a file they stand for.
std::uint32_t MapGenericFileAccess(std::uint32_t access) {
    // Keeps the low 28 bits without the maximum-allowed bit, then adds each generic right's set.
    // For example, 0x80000000 alone maps to 0x00120089.
    std::uint32_t mapped = access & 0x0FFFFFFF & ~0x02000000u;
    if ((access & 0x80000000u) != 0) mapped |= 0x00120089;  // generic read
    if ((access & 0x40000000u) != 0) mapped |= 0x00120116;  // generic write
    if ((access & 0x20000000u) != 0) mapped |= 0x001200A0;  // generic execute
    if ((access & 0x10000000u) != 0 || (access & 0x02000000u) != 0) {
        mapped |= 0x001F01FF;  // generic all, maximum allowed
    }
    return mapped;
}

// Opens text on volume. throughFilters: the create (and later cleanup and close) runs through
// the volume's filters. touchFile: the face's file system opens the real file (kernel opens of
// names only, such as the image-name look-up, do not).
NTSTATUS OpenOnVolume(flt::Volume* volume, const std::u16string& text,
                      const flt::CreateFileRequest& request, bool throughFilters, bool touchFile,
                      kernel::Handle** handle, std::uint32_t* information) {
    NTSTATUS status = kernel::STATUS_SUCCESS;
    {
        std::lock_guard lock(ManagerState().lock);
        // A name listed in failOpen, matched upper-cased, fails the open. A file object is still
        // made and the filters still see the create, but open() then skips the face's file system.
        auto failure = ManagerState().failOpen.find(Upper(text));
        if (failure != ManagerState().failOpen.end()) {
            status = failure->second;
        }
    }
    flt::FileObject* fileObject = OpenFileObject(volume, text);
    {
        std::lock_guard lock(ManagerState().lock);
        // The new file object starts with one handle. operationsOnClose records whether its
        // cleanup and close will run through the filters.
        fileObject->handles = 1;
        fileObject->operationsOnClose = throughFilters;
    }
    FileSystem* fileSystem = touchFile ? CurrentFileSystem() : nullptr;
    // below is fixed before throughFilters may be cleared, so an open from the top passes
    // belowFilters false even when the face's file system passes the filters itself.
    const bool below = !throughFilters;
    if (throughFilters && fileSystem != nullptr && fileSystem->PassesFilters(volume, false)) {
        throughFilters = false;  // the filters see the face's own work instead
        std::lock_guard lock(ManagerState().lock);
        fileObject->operationsOnClose = false;
    }
    void* faceFile = nullptr;
    // Reported as 1 on success unless the face's Open overwrites it.
    std::uint64_t result = kernel::NtSuccess(status) ? 1 : 0;  // opened
    // Granted access defaults to the mapped desired access; the face's Open may replace it.
    std::uint32_t granted = MapGenericFileAccess(request.parameters.desiredAccess);
    // Both paths share this step. On the filtered path it runs as the create's file-system step
    // inside RunOperation, between the filters' pre- and post-operation callbacks.
    auto open = [&] {
        if (kernel::NtSuccess(status) && fileSystem != nullptr) {
            const OpenRequest face{volume, text, request.objectAttributes, request.parameters,
                                   request.flags, below};
            status = fileSystem->Open(face, &faceFile, &result, &granted);
        }
    };
    if (throughFilters) {
        Operation create(MajorFunction::Create, fileObject);
        // Disposition goes in the top 8 bits, create options in the low 24: disposition 1 with
        // options 0x40 gives 0x01000040.
        create.iopb.parameters.create.options = (request.parameters.disposition << 24) |
                                                (request.parameters.createOptions & 0x00FFFFFF);
        // Attributes and share access are cut to 16 bits to fit the create parameters.
        create.iopb.parameters.create.fileAttributes =
            static_cast<std::uint16_t>(request.parameters.fileAttributes);
        create.iopb.parameters.create.shareAccess =
            static_cast<std::uint16_t>(request.parameters.shareAccess);
        create.iopb.parameters.create.desiredAccess = request.parameters.desiredAccess;
        create.fileSystem = [&](flt::CallbackData& data) {
            open();
            // The filters see zero information when the open failed.
            data.ioStatus = {status, kernel::NtSuccess(status) ? result : 0};
        };
        RunOperation(create);
    } else {
        open();
    }
    if (!kernel::NtSuccess(status)) {
        // A failed open leaves no file object behind, and its filters see no cleanup or close.
        {
            std::lock_guard lock(ManagerState().lock);
            fileObject->handles = 0;
            fileObject->operationsOnClose = false;
        }
        // Drops the reference OpenFileObject gave; the caller gets the failure and no handle.
        DropFileObjectReference(fileObject);
        return status;
    }
    // The face's file, the granted access and the handle are set under one lock, so no handle
    // exists without them.
    std::lock_guard lock(ManagerState().lock);
    fileObject->faceFile = faceFile;
    fileObject->grantedAccess = granted;
    *handle = AddFileHandleLocked(fileObject);
    *information = static_cast<std::uint32_t>(result);
    return kernel::STATUS_SUCCESS;
}

// The face's state of an open file; nullptr when the face has no file system or the file object
// was not opened by a kernel caller that touched the file.
void* FaceFileOf(flt::FileObject* fileObject) {
    std::lock_guard lock(ManagerState().lock);
    return fileObject->faceFile;
}

// The full name a rename or link buffer names: a full name as it is, a bare name in the file's
// own directory (separated as the file's own name is).
std::u16string DestinationOf(flt::FileObject* fileObject, const void* buffer,
                             std::uint32_t length) {
    // fixed is the number of bytes in front of the name.
    constexpr std::uint32_t fixed = offsetof(flt::RenameInformation, fileName);
    if (buffer == nullptr || length < fixed) {
        return {};
    }
    flt::RenameInformation header{};
    std::memcpy(&header, buffer, fixed);
    // The name must fit in the bytes after the fixed part, be even in length and hold at least one
    // character: a length of fixed+6 with fileNameLength 6 gives three characters.
    if (length - fixed < header.fileNameLength || header.fileNameLength < 2 ||
        header.fileNameLength % 2 != 0) {
        return {};
    }
    std::u16string given(header.fileNameLength / 2, u'\0');
    std::memcpy(given.data(), static_cast<const std::uint8_t*>(buffer) + fixed,
                header.fileNameLength);
    if (header.rootDirectory != nullptr) {
        // A name relative to a root directory handle is resolved by DestinationName.
        return DestinationName(fileObject, header.rootDirectory, given.data(),
                               header.fileNameLength);
    }
    if (IsFullName(given)) {
        return given;
    }
    std::lock_guard lock(ManagerState().lock);
    const std::u16string& own = fileObject->stream->name;
    // A bare name replaces the last component: own "\V\dir\a.txt" with "b.txt" gives
    // "\V\dir\b.txt". An own name with no separator gives just the separator and the name.
    const char16_t separator = !own.empty() && own[0] == u'/' ? u'/' : u'\\';
    const std::size_t cut = own.find_last_of(separator);
    return (cut == std::u16string::npos ? std::u16string() : own.substr(0, cut)) + separator +
           given;
}

// Every request on an open file: at an instance, on a file object, with the face's file system.
NTSTATUS CheckRequest(flt::Instance* instance, flt::FileObject* fileObject,
                      FileSystem** fileSystem, void** faceFile) {
    // The checks run in this order: the IRQL (a bug check), null arguments, then whether a face's
    // file system and face file exist. The instance is only checked for null, not against the
    // file's volume.
    if (kernel::CurrentIrql() != kernel::PASSIVE_LEVEL) {
        kernel::BugCheck("file request above PASSIVE_LEVEL");
    }
    if (instance == nullptr || fileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    *fileSystem = CurrentFileSystem();
    *faceFile = FaceFileOf(fileObject);
    if (*fileSystem == nullptr || *faceFile == nullptr) {
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    }
    return kernel::STATUS_SUCCESS;
}

}  // namespace

void SetFileSystem(FileSystem* fileSystem) {
    currentFileSystem.store(fileSystem);
}

FileSystem* CurrentFileSystem() {
    return currentFileSystem.load();
}

kernel::Handle* AddFileHandleLocked(flt::FileObject* fileObject) {
    // The handles list owns the handle; handleValues maps each open value to it.
    ManagerState().handles.push_back(std::make_unique<kernel::Handle>(kernel::Handle::Kind::File));
    kernel::Handle* handle = ManagerState().handles.back().get();
    handle->fileObject = fileObject;
    // Multiples of four, never 0, never one still in use (the values wrap after 2^30 opens).
    std::uint32_t value;
    do {
        value = ManagerState().nextHandleValue;
        // At the top of the range, value+4 wraps to 0, which is skipped, so the next value is 4.
        // The loop passes over any value still in handleValues.
        ManagerState().nextHandleValue = value + 4 == 0 ? 4 : value + 4;
    } while (ManagerState().handleValues.count(value) != 0);
    handle->value = value;
    // The opening message client is recorded so that ClosePortClientHandles can find its handles
    // later.
    handle->portClient = kernel::CurrentMessageClient();
    ManagerState().handleValues[value] = handle;
    return handle;
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

NTSTATUS CreateFile(Filter*, const kernel::UnicodeString& name,
                    const CreateFileParameters& parameters, kernel::Handle** handle,
                    std::uint32_t* information) {
    *handle = nullptr;
    *information = 0;
    if (kernel::CurrentIrql() != kernel::PASSIVE_LEVEL) {
        kernel::BugCheck("CreateFile above PASSIVE_LEVEL");
    }
    // Length counts bytes, so it is halved to get UTF-16 units.
    const std::u16string text(name.Buffer, name.Length / sizeof(char16_t));
    flt::Volume* volume;
    {
        std::lock_guard lock(ManagerState().lock);
        volume = VolumeOfNameLocked(text);
    }
    if (volume == nullptr) {
        return kernel::STATUS_OBJECT_PATH_NOT_FOUND;
    }
    const CreateFileRequest request{&name, kObjKernelHandle, parameters, 0};
    // Always runs through the filters, and never has the face's file system open the real file.
    return OpenOnVolume(volume, text, request, true, false, handle, information);
}

NTSTATUS CreateFileEx(Filter*, Instance* instance, const CreateFileRequest& request,
                      kernel::Handle** handle, std::uint32_t* information) {
    *handle = nullptr;
    *information = 0;
    if (kernel::CurrentIrql() != kernel::PASSIVE_LEVEL) {
        kernel::BugCheck("CreateFileEx above PASSIVE_LEVEL");
    }
    if (request.name == nullptr || request.name->Length == 0 || request.name->Buffer == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    FileSystem* fileSystem = CurrentFileSystem();
    std::u16string text;
    flt::Volume* volume = nullptr;
    // For an open by file id, the name buffer holds the 8-byte id itself rather than text.
    if ((request.parameters.createOptions & kFileOpenByFileId) != 0) {
        if (request.name->Length != sizeof(std::int64_t)) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        std::int64_t fileId;
        std::memcpy(&fileId, request.name->Buffer, sizeof fileId);
        {
            std::lock_guard lock(ManagerState().lock);
            if (instance != nullptr) {
                volume = instance->volume;
            } else {
                // Without an instance, exactly one mounted volume that is not the host's file
                // system must exist; a second one makes the request ambiguous.
                for (auto& v : ManagerState().volumes) {
                    if (v->mounted && !v->hostFileSystem) {
                        if (volume != nullptr) {
                            return kernel::STATUS_INVALID_PARAMETER;  // which volume is meant?
                        }
                        volume = v.get();
                    }
                }
            }
        }
        if (volume == nullptr) {
            return kernel::STATUS_INVALID_PARAMETER;
        }
        if (fileSystem == nullptr) {
            return kernel::STATUS_INVALID_DEVICE_REQUEST;
        }
        // The face turns the id into a name, but the volume chosen above is used rather than the
        // volume the name would resolve to.
        const NTSTATUS status = fileSystem->NameOfFileId(volume, fileId, &text);
        if (!kernel::NtSuccess(status)) {
            return status;
        }
    } else {
        text.assign(request.name->Buffer, request.name->Length / sizeof(char16_t));
        std::lock_guard lock(ManagerState().lock);
        volume = VolumeOfNameLocked(text);
        if (volume == nullptr) {
            return kernel::STATUS_OBJECT_PATH_NOT_FOUND;
        }
        if (instance != nullptr && instance->volume != volume) {
            return kernel::STATUS_INVALID_PARAMETER;  // below an instance of another volume
        }
    }
    // No instance means the open goes through the volume's filters; with an instance it goes below
    // all of them. Either way the face's file system does the real open.
    return OpenOnVolume(volume, text, request, instance == nullptr, true, handle, information);
}

NTSTATUS GetVolumeFromName(Filter*, const kernel::UnicodeString& name, Volume** volume) {
    *volume = nullptr;
    if (name.Length == 0 || name.Buffer == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    const std::u16string text(name.Buffer, name.Length / sizeof(char16_t));
    std::lock_guard lock(ManagerState().lock);
    Volume* found = VolumeOfNameLocked(text);
    // Volumes of the host's own file system cannot be looked up by name.
    if (found == nullptr || found->hostFileSystem) {
        return kernel::STATUS_FLT_VOLUME_NOT_FOUND;
    }
    // The reference is taken under the lock, and the caller owns it.
    ++found->references;
    *volume = found;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS ReferenceFileObjectByHandle(std::uint32_t handleValue, std::uint32_t desiredAccess,
                                     FileObject** fileObject) {
    *fileObject = nullptr;
    std::lock_guard lock(ManagerState().lock);
    auto found = ManagerState().handleValues.find(handleValue);
    if (found == ManagerState().handleValues.end() || !found->second->open) {
        return kernel::STATUS_INVALID_HANDLE;
    }
    if (found->second->kind != kernel::Handle::Kind::File) {
        return kernel::STATUS_OBJECT_TYPE_MISMATCH;
    }
    FileObject* file = found->second->fileObject;
    // Every desired bit must have been granted: desired 0x3 with granted 0x1 is refused.
    if ((file->grantedAccess & desiredAccess) != desiredAccess) {
        return kernel::STATUS_ACCESS_DENIED;
    }
    // The caller receives a new reference to the file object.
    ++file->references;
    *fileObject = file;
    return kernel::STATUS_SUCCESS;
}

NTSTATUS ReadFile(Instance* instance, FileObject* fileObject, const std::int64_t* byteOffset,
                  std::uint32_t length, void* buffer, std::uint32_t flags,
                  std::uint32_t* bytesRead) {
    *bytesRead = 0;
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->Read(file, byteOffset, length, buffer, flags, bytesRead);
}

NTSTATUS WriteFile(Instance* instance, FileObject* fileObject, const std::int64_t* byteOffset,
                   std::uint32_t length, const void* buffer, std::uint32_t flags,
                   std::uint32_t* bytesWritten) {
    *bytesWritten = 0;
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->Write(file, byteOffset, length, buffer, flags, bytesWritten);
}

NTSTATUS SetInformationFile(Instance* instance, FileObject* fileObject, const void* buffer,
                            std::uint32_t length, std::uint32_t informationClass) {
    FileSystem* fileSystem;
    void* file;
    NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    const bool names = informationClass == FileRenameInformation ||
                       informationClass == FileLinkInformation;
    std::u16string destination;
    if (names) {
        destination = DestinationOf(fileObject, buffer, length);
        // A rename or link whose destination cannot be worked out never reaches the face.
        if (destination.empty()) {
            return kernel::STATUS_OBJECT_NAME_INVALID;
        }
    }
    status = fileSystem->SetInformation(file, buffer, length, informationClass, destination);
    // Only a successful rename, not a link, gives the stream its new name and clears the name the
    // file was opened by.
    if (kernel::NtSuccess(status) && informationClass == FileRenameInformation) {
        std::lock_guard lock(ManagerState().lock);
        fileObject->stream->name = destination;
        fileObject->openedName.clear();
    }
    return status;
}

NTSTATUS QueryInformationFile(Instance* instance, FileObject* fileObject, void* buffer,
                              std::uint32_t length, std::uint32_t informationClass,
                              std::uint32_t* returned) {
    *returned = 0;
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->QueryInformation(file, buffer, length, informationClass, returned);
}

NTSTATUS FsControlFile(Instance* instance, FileObject* fileObject, std::uint32_t controlCode,
                       const void* input, std::uint32_t inputLength, void* output,
                       std::uint32_t outputLength, std::uint32_t* returned) {
    *returned = 0;
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->FsControl(file, controlCode, input, inputLength, output, outputLength,
                                 returned);
}

NTSTATUS TagFile(Instance* instance, FileObject* fileObject, std::uint32_t tag,
                 const std::uint8_t* guid, const void* data, std::uint16_t dataLength) {
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->Tag(file, tag, guid, data, dataLength);
}

NTSTATUS UntagFile(Instance* instance, FileObject* fileObject, std::uint32_t tag,
                   const std::uint8_t* guid) {
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->Untag(file, tag, guid);
}

NTSTATUS FlushBuffers(Instance* instance, FileObject* fileObject) {
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->Flush(file);
}

NTSTATUS SetSecurityObject(Instance* instance, FileObject* fileObject,
                           std::uint32_t securityInformation, const void* descriptor,
                           std::uint32_t length) {
    FileSystem* fileSystem;
    void* file;
    const NTSTATUS status = CheckRequest(instance, fileObject, &fileSystem, &file);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    return fileSystem->SetSecurity(file, securityInformation, descriptor, length, false);
}

NTSTATUS SetSecurityObjectByPointer(FileObject* fileObject, std::uint32_t securityInformation,
                                    const void* descriptor, std::uint32_t length) {
    // Unlike CheckRequest, there is no IRQL check and no instance, and the face is told the
    // security was set by pointer.
    if (fileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    FileSystem* fileSystem = CurrentFileSystem();
    void* file = FaceFileOf(fileObject);
    if (fileSystem == nullptr || file == nullptr) {
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    }
    return fileSystem->SetSecurity(file, securityInformation, descriptor, length, true);
}

}  // namespace flt

namespace kernel {

using namespace flt::core;

namespace {

// Takes the handle out of the table of open handles; false when it is not open.
bool TakeOpenHandleLocked(Handle* handle, bool* lastHandle) {
    if (handle == nullptr || !handle->open) {
        return false;
    }
    handle->open = false;
    // A handle with value 0 was never put in handleValues.
    if (handle->value != 0) {
        ManagerState().handleValues.erase(handle->value);
    }
    // lastHandle is written only for file handles; for other kinds the caller's false stays.
    if (handle->kind == Handle::Kind::File) {
        *lastHandle = --handle->fileObject->handles == 0;
    }
    return true;
}

// What closing a handle does once it is out of the table: the cleanup of the last handle of a
// file that its filters saw opening, then the handle's reference.
NTSTATUS FinishClose(Handle* handle, bool lastHandle) {
    // These fields are copied first, because with reclaimHandles set, erasing the list entry
    // destroys the handle.
    flt::FileObject* fileObject = handle->fileObject;
    Process* process = handle->process;
    const bool processHandle = handle->kind == Handle::Kind::Process;
    {
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().reclaimHandles) {
            for (auto it = ManagerState().handles.begin(); it != ManagerState().handles.end(); ++it) {
                if (it->get() == handle) {
                    ManagerState().handles.erase(it);
                    break;
                }
            }
        }
    }
    if (processHandle) {
        DereferenceObject(process);
        return STATUS_SUCCESS;
    }
    // Cleanup goes through the filters only for the last handle of a file whose open they saw.
    if (lastHandle && fileObject->operationsOnClose) {
        Operation cleanup(flt::MajorFunction::Cleanup, fileObject);
        RunOperation(cleanup);
    }
    // The handle's reference is dropped whether or not cleanup ran.
    DropFileObjectReference(fileObject);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CloseHandle(Handle* handle) {
    if (CurrentIrql() != PASSIVE_LEVEL) {
        BugCheck("CloseHandle above PASSIVE_LEVEL");
    }
    bool lastHandle = false;
    {
        // The handle leaves the table under the lock, and FinishClose runs after the lock is
        // released because the cleanup operation calls into filters.
        std::lock_guard lock(ManagerState().lock);
        if (!TakeOpenHandleLocked(handle, &lastHandle)) {
            return STATUS_INVALID_HANDLE;
        }
    }
    return FinishClose(handle, lastHandle);
}

NTSTATUS CloseHandle(std::uint32_t handleValue) {
    if (CurrentIrql() != PASSIVE_LEVEL) {
        BugCheck("CloseHandle above PASSIVE_LEVEL");
    }
    Handle* handle;
    bool lastHandle = false;
    {
        std::lock_guard lock(ManagerState().lock);
        auto found = ManagerState().handleValues.find(handleValue);
        // An unknown value gives nullptr, which TakeOpenHandleLocked rejects.
        handle = found != ManagerState().handleValues.end() ? found->second : nullptr;
        if (!TakeOpenHandleLocked(handle, &lastHandle)) {
            return STATUS_INVALID_HANDLE;
        }
    }
    return FinishClose(handle, lastHandle);
}

std::uint32_t HandleValue(Handle* handle) {
    std::lock_guard lock(ManagerState().lock);
    // 0 for a null or closed handle.
    return handle != nullptr && handle->open ? handle->value : 0;
}

std::size_t ClosePortClientHandles(const void* portClient) {
    std::size_t closed = 0;
    // The table is searched again after each close because FinishClose runs unlocked and the table
    // may change meanwhile. The loop stops when no handle of the client is left and returns the
    // count it closed.
    for (;;) {
        Handle* handle = nullptr;
        bool lastHandle = false;
        {
            std::lock_guard lock(ManagerState().lock);
            for (auto& [value, open] : ManagerState().handleValues) {
                if (open->portClient == portClient) {
                    handle = open;
                    break;
                }
            }
            if (handle == nullptr || !TakeOpenHandleLocked(handle, &lastHandle)) {
                return closed;
            }
        }
        FinishClose(handle, lastHandle);
        ++closed;
    }
}

}  // namespace kernel
