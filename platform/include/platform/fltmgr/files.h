// Files opened and worked on from kernel mode through the filter manager. An open sent to the top
// of a volume is an operation like any other: the filters attached to the file's volume see its
// create (and, when the handle is closed, its cleanup and close). An open, or any other request,
// sent at a filter's own instance goes to the layers below it: that filter does not see it.
#pragma once

#include <cstdint>

#include "platform/fltmgr/objects.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/unicode_string.h"

namespace flt {

struct CreateFileParameters {
    std::uint32_t desiredAccess;
    std::uint32_t fileAttributes;
    std::uint32_t shareAccess;
    std::uint32_t disposition;    // platform value: 0 supersede ... 5 overwrite-if
    std::uint32_t createOptions;  // platform bits
};

// Create options and access rights used by kernel callers.
constexpr std::uint32_t kFileDirectoryFile = 0x00000001;
constexpr std::uint32_t kFileNonDirectoryFile = 0x00000040;
constexpr std::uint32_t kFileSynchronousIoNonAlert = 0x00000020;
constexpr std::uint32_t kFileOpenByFileId = 0x00002000;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileOpen = 1;
constexpr std::uint32_t kGenericReadAccess = 0x00120089;

// Access rights a reference to a file object may ask for.
constexpr std::uint32_t kFileReadData = 0x00000001;
constexpr std::uint32_t kFileWriteData = 0x00000002;
constexpr std::uint32_t kFileReadAttributes = 0x00000080;
constexpr std::uint32_t kFileWriteAttributes = 0x00000100;
constexpr std::uint32_t kDeleteAccess = 0x00010000;
constexpr std::uint32_t kWriteDacAccess = 0x00040000;
constexpr std::uint32_t kWriteOwnerAccess = 0x00080000;
constexpr std::uint32_t kAccessSystemSecurity = 0x01000000;

// Object attributes of an open.
constexpr std::uint32_t kObjCaseInsensitive = 0x00000040;
constexpr std::uint32_t kObjKernelHandle = 0x00000200;

// Creation flags of CreateFileEx.
constexpr std::uint32_t kIoNoParameterChecking = 0x00000100;
constexpr std::uint32_t kIoIgnoreShareAccessCheck = 0x00000800;

// Opens name (kernel form: a volume's device name and a path) through the filters of its volume.
// *handle is a kernel handle the caller closes; *information the create's result (opened,
// created, ...). STATUS_OBJECT_PATH_NOT_FOUND when no volume has that name as its prefix; the
// file system's status otherwise.
NTSTATUS CreateFile(Filter* filter, const kernel::UnicodeString& name,
                    const CreateFileParameters& parameters, kernel::Handle** handle,
                    std::uint32_t* information);

struct CreateFileRequest {
    // A full name in kernel form; with kFileOpenByFileId in the options, the 8-byte file id, and
    // the open goes to instance's volume (or, without an instance, the only filtered volume).
    const kernel::UnicodeString* name;
    std::uint32_t objectAttributes;  // kObjKernelHandle, kObjCaseInsensitive
    CreateFileParameters parameters;
    std::uint32_t flags;  // kIoNoParameterChecking, kIoIgnoreShareAccessCheck
};

// The open of FltCreateFileEx. instance nullptr: the open starts at the top of the volume, every
// filter sees it and, when its last handle closes, its cleanup and close. An instance: the open
// starts below it (its volume must hold the name): that filter sees nothing of this file object.
// The handle stays valid for any later request of any thread until CloseHandle (or until the port
// client in whose message it was opened goes away: see ClosePortClientHandles).
NTSTATUS CreateFileEx(Filter* filter, Instance* instance, const CreateFileRequest& request,
                      kernel::Handle** handle, std::uint32_t* information);

// The volume whose device name is name, or that holds name (the longest such device name);
// referenced. STATUS_INVALID_PARAMETER for an empty name, STATUS_FLT_VOLUME_NOT_FOUND for none.
NTSTATUS GetVolumeFromName(Filter* filter, const kernel::UnicodeString& name, Volume** volume);

// The file object a handle value names, referenced, when the open granted all of desiredAccess
// (0 asks for nothing); STATUS_ACCESS_DENIED otherwise, STATUS_INVALID_HANDLE for no open file.
NTSTATUS ReferenceFileObjectByHandle(std::uint32_t handleValue, std::uint32_t desiredAccess,
                                     FileObject** fileObject);

// Requests on an open file, sent at instance (the caller's own): they go to the layers below it.
// Every routine returns the file system's status; completion information where it has any.

// Reads or writes at *byteOffset, or at the file's current position when byteOffset is nullptr.
// flags: kIoKeepPosition leaves the current position, kIoNonCached bypasses the cache.
constexpr std::uint32_t kIoKeepPosition = 0x2;
constexpr std::uint32_t kIoNonCached = 0x4;
NTSTATUS ReadFile(Instance* instance, FileObject* fileObject, const std::int64_t* byteOffset,
                  std::uint32_t length, void* buffer, std::uint32_t flags,
                  std::uint32_t* bytesRead);
NTSTATUS WriteFile(Instance* instance, FileObject* fileObject, const std::int64_t* byteOffset,
                   std::uint32_t length, const void* buffer, std::uint32_t flags,
                   std::uint32_t* bytesWritten);

// Information classes beyond those of set-information requests (callback_data.h).
constexpr std::uint32_t FileStandardInformation = 5;
constexpr std::uint32_t FileInternalInformation = 6;
constexpr std::uint32_t FileEaInformation = 7;
constexpr std::uint32_t FileAccessInformation = 8;
constexpr std::uint32_t FileModeInformation = 16;
constexpr std::uint32_t FileAlignmentInformation = 17;
constexpr std::uint32_t FileCompressionInformation = 28;

#pragma pack(push, 4)
struct StandardInformation {
    std::int64_t allocationSize;
    std::int64_t endOfFile;
    std::uint32_t numberOfLinks;
    std::uint8_t deletePending;
    std::uint8_t directory;
};
struct CompressionInformation {
    std::int64_t compressedFileSize;
    std::uint16_t compressionFormat;
    std::uint8_t compressionUnitShift;
    std::uint8_t chunkShift;
    std::uint8_t clusterShift;
    std::uint8_t reserved[3];
};
#pragma pack(pop)
// Internal (6): the 64-bit file id; EA (7), access (8), mode (16), alignment (17): one u32; end of
// file (20) and allocation (19): one i64.

// Mode bits (FileModeInformation).
constexpr std::uint32_t kModeWriteThrough = 0x00000002;
constexpr std::uint32_t kModeSequentialOnly = 0x00000004;
constexpr std::uint32_t kModeNoIntermediateBuffering = 0x00000008;
constexpr std::uint32_t kModeSynchronousIoAlert = 0x00000010;
constexpr std::uint32_t kModeSynchronousIoNonAlert = 0x00000020;
constexpr std::uint32_t kModeDeleteOnClose = 0x00001000;

// Sets information of the class (buffers of callback_data.h; position and end of file: one i64;
// disposition: one byte, nonzero deletes). A rename or link gives the stream its new name.
NTSTATUS SetInformationFile(Instance* instance, FileObject* fileObject, const void* buffer,
                            std::uint32_t length, std::uint32_t informationClass);
NTSTATUS QueryInformationFile(Instance* instance, FileObject* fileObject, void* buffer,
                              std::uint32_t length, std::uint32_t informationClass,
                              std::uint32_t* returned);

// File-system control (buffered): codes of callback_data.h and the object-id reads below.
constexpr std::uint32_t FSCTL_GET_OBJECT_ID = 0x0009009C;
NTSTATUS FsControlFile(Instance* instance, FileObject* fileObject, std::uint32_t controlCode,
                       const void* input, std::uint32_t inputLength, void* output,
                       std::uint32_t outputLength, std::uint32_t* returned);

// Reparse points: data is the reparse buffer as the caller laid it out; guid (16 bytes) is given
// for tags whose high bit is clear, nullptr otherwise.
NTSTATUS TagFile(Instance* instance, FileObject* fileObject, std::uint32_t tag,
                 const std::uint8_t* guid, const void* data, std::uint16_t dataLength);
NTSTATUS UntagFile(Instance* instance, FileObject* fileObject, std::uint32_t tag,
                   const std::uint8_t* guid);

NTSTATUS FlushBuffers(Instance* instance, FileObject* fileObject);

// Security: securityInformation bits 1 owner, 2 group, 4 DACL, 8 SACL; descriptor self-relative
// (length bytes). STATUS_NOT_IMPLEMENTED when the file system has no security of its own;
// SetSecurityObjectByPointer then sets it on the file object itself.
NTSTATUS SetSecurityObject(Instance* instance, FileObject* fileObject,
                           std::uint32_t securityInformation, const void* descriptor,
                           std::uint32_t length);
NTSTATUS SetSecurityObjectByPointer(FileObject* fileObject, std::uint32_t securityInformation,
                                    const void* descriptor, std::uint32_t length);

}  // namespace flt
