// What a face does for the kernel's own file requests (files.h): the real open, transfer, query
// and change, below every filter. The shared filter manager decides which filters see an open and
// keeps the handles and file objects; the face only touches files. Internal to the platform
// layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fltmgr/files.h"
#include "platform/kernel/status.h"

namespace flt::core {

struct OpenRequest {
    flt::Volume* volume;
    std::u16string name;  // full name in kernel form (the volume's device name and a path)
    std::uint32_t objectAttributes;
    flt::CreateFileParameters parameters;
    std::uint32_t flags;
    bool belowFilters;  // sent at an instance: below the filters
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Whether the face's real work on this volume passes the volume's filters by itself (a
    // file system mounted over the volume that the work goes through): the filter manager then
    // runs no operation of its own for the open, its cleanup or its close.
    virtual bool PassesFilters(flt::Volume* volume, bool belowFilters) = 0;

    // The full name of the file with that id on the volume (an open by file id).
    virtual kernel::NTSTATUS NameOfFileId(flt::Volume* volume, std::int64_t fileId,
                                          std::u16string* name) = 0;
    // On success *file is the face's state of the open (given back through Close), *information
    // the create's result and *grantedAccess what the open granted.
    virtual kernel::NTSTATUS Open(const OpenRequest& request, void** file,
                                  std::uint64_t* information, std::uint32_t* grantedAccess) = 0;
    virtual void Close(void* file) = 0;

    virtual kernel::NTSTATUS Read(void* file, const std::int64_t* byteOffset, std::uint32_t length,
                                  void* buffer, std::uint32_t flags, std::uint32_t* done) = 0;
    virtual kernel::NTSTATUS Write(void* file, const std::int64_t* byteOffset,
                                   std::uint32_t length, const void* buffer, std::uint32_t flags,
                                   std::uint32_t* done) = 0;
    // Rename and link buffers arrive with their destination already made into a full name.
    virtual kernel::NTSTATUS SetInformation(void* file, const void* buffer, std::uint32_t length,
                                            std::uint32_t informationClass,
                                            const std::u16string& destination) = 0;
    virtual kernel::NTSTATUS QueryInformation(void* file, void* buffer, std::uint32_t length,
                                              std::uint32_t informationClass,
                                              std::uint32_t* returned) = 0;
    virtual kernel::NTSTATUS FsControl(void* file, std::uint32_t controlCode, const void* input,
                                       std::uint32_t inputLength, void* output,
                                       std::uint32_t outputLength, std::uint32_t* returned) = 0;
    virtual kernel::NTSTATUS Tag(void* file, std::uint32_t tag, const std::uint8_t* guid,
                                 const void* data, std::uint16_t dataLength) = 0;
    virtual kernel::NTSTATUS Untag(void* file, std::uint32_t tag, const std::uint8_t* guid) = 0;
    virtual kernel::NTSTATUS Flush(void* file) = 0;
    // byPointer: set on the file object itself (the file system has no security of its own).
    virtual kernel::NTSTATUS SetSecurity(void* file, std::uint32_t securityInformation,
                                         const void* descriptor, std::uint32_t length,
                                         bool byPointer) = 0;
};

// The face's file system; nullptr (the default) opens without touching any file and refuses
// every other request with STATUS_INVALID_DEVICE_REQUEST. Set before any kernel open.
void SetFileSystem(FileSystem* fileSystem);
FileSystem* CurrentFileSystem();

}  // namespace flt::core
