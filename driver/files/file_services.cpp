/*
 * Carries out file commands from the client inside the driver. Execute sets the reply length to
 * zero, then dispatches on the command id to a helper. Each helper reads its fixed header from the
 * message with ReadAt, and most take the file object and the driver's instance behind a client
 * handle through a ServiceTarget, which releases both when it leaves scope. The helpers call the
 * filter-manager file routines and write any reply into out with WriteAt. Names are copied into
 * terminated pool strings and, unless the kernel-name flag is set, drive-letter names are
 * converted to kernel form. Reparse data is laid out by the Build*Buffer functions and released
 * with FreeReparseBuffer.
 */
#include "file_services.h"

#include <cstddef>
#include <cstring>

#include "capture/capture_contexts.h"
#include "capture/capture_environment.h"
#include "core/pool_tags.h"
#include "identity/requestor_identity.h"
#include "names/counted_string.h"
#include "names/drive_device.h"
#include "names/drive_letter_path.h"
#include "platform/fltmgr/files.h"
#include "platform/fltmgr/names.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/security_descriptor.h"
#include "wire/port_wire.h"
#include "wire/wire_encodings.h"

namespace vesk::driver {

using namespace kernel;
using namespace vesk::wire;

namespace {

// Copies sizeof(T) bytes at offset through memcpy, so a header can be read from a byte message at
// any alignment. The message must hold at least offset + sizeof(T) bytes, because the span's size
// is not consulted.
template <typename T>
T ReadAt(std::span<const std::uint8_t> message, std::size_t offset) {
    T value;
    std::memcpy(&value, message.data() + offset, sizeof value);
    return value;
}

// Mirror of ReadAt. The output must have room for offset + sizeof(T) bytes.
template <typename T>
void WriteAt(std::span<std::uint8_t> output, std::size_t offset, const T& value) {
    std::memcpy(output.data() + offset, &value, sizeof value);
}

// The wire attribute bits an open passes on; the others are ignored.
constexpr std::uint32_t kOpenAttributeMask = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 |
                                             0x0040 | 0x0200 | 0x2000;
// The two synchronous-I/O wire options are replaced by the platform's synchronous non-alertable.
constexpr std::uint32_t kWireSynchronousOptions = 0x40 | 0x80;

// The ioFlags bit that makes Open start at the driver's instance on the name's volume instead of
// at the top of the stack.
constexpr std::uint32_t kIoFlagsBelowFilter = VeskIoBelowFilter;

// A name from a message as a terminated pool string ("Fstr"), aligned for the platform.
NTSTATUS CopyName(std::span<const std::uint8_t> bytes, CountedStringHolder* name) {
    // The string is allocated from the byte count. A later failure leaves the holder to release
    // it.
    NTSTATUS status = AllocateCountedString(static_cast<std::uint32_t>(bytes.size()),
                                            PoolType::Paged, name->Receive());
    if (!NtSuccess(status)) {
        return status;
    }
    UnicodeString* s = name->Get();
    // An empty span copies nothing, which gives Length 0 and a terminator at Buffer[0].
    if (!bytes.empty()) {
        std::memcpy(s->Buffer, bytes.data(), bytes.size());
    }
    // Length is rounded down to whole UTF-16 units, so an odd count drops its last byte. For
    // example, 7 bytes give Length 6 and the terminator goes at Buffer[3].
    s->Length = static_cast<std::uint16_t>(bytes.size() & ~std::size_t{1});
    s->Buffer[s->Length / sizeof(char16_t)] = u'\0';
    return STATUS_SUCCESS;
}

// A drive-letter name in kernel form, after making sure the calling thread's logon id can be
// read; other names (and every name when kernelForm) are used as they came. *converted holds the
// new string when there is one; *use is the name to use.
NTSTATUS KernelFormName(const UnicodeString& name, bool kernelForm,
                        CountedStringHolder* converted, const UnicodeString** use) {
    *use = &name;
    // In these cases the call returns success with *use still on the original name, and converted
    // is left empty.
    if (kernelForm || !IsDriveLetterPath(name)) {
        return STATUS_SUCCESS;
    }
    Luid logonId{};
    // If the logon-id query fails, the call fails before any conversion is tried.
    NTSTATUS status = QueryThreadLogonId(CurrentThread(), &logonId);
    if (!NtSuccess(status)) {
        return status;
    }
    status = ConvertDriveLetterPath(name, converted->Receive());
    // The conversion status is returned either way. *use moves to the new string only when
    // conversion succeeded and produced one; otherwise the original name stays in use.
    if (NtSuccess(status) && converted->Get() != nullptr) {
        *use = converted->Get();
    }
    return status;
}

// The file object behind a handle and the driver's instance on its volume, released together.
class ServiceTarget {
  public:
    ServiceTarget() = default;
    ServiceTarget(const ServiceTarget&) = delete;
    ServiceTarget& operator=(const ServiceTarget&) = delete;
    // Releases the instance and then the file object, each only if it was set. A Reference that
    // failed partway still gives back what it took.
    ~ServiceTarget() {
        if (instance_ != nullptr) {
            flt::ObjectDereference(instance_);
        }
        if (fileObject_ != nullptr) {
            flt::ObjectDereference(fileObject_);
        }
    }

    // Works in three steps: the file object by handle with the requested access, its volume, then
    // the driver's first instance on that volume. Only the file object and instance are kept. On
    // failure the status is returned and the destructor frees whatever was set.
    NTSTATUS Reference(std::uint32_t handle, std::uint32_t access) {
        NTSTATUS status = flt::ReferenceFileObjectByHandle(handle, access, &fileObject_);
        if (!NtSuccess(status)) {
            return status;
        }
        flt::Filter* filter = Environment().filter;
        flt::Volume* volume = nullptr;
        status = flt::GetVolumeFromFileObject(filter, fileObject_, &volume);
        if (!NtSuccess(status)) {
            return status;
        }
        status = flt::GetFirstInstance(filter, volume, &instance_);
        // The volume reference is dropped whether or not the instance lookup succeeded.
        flt::ObjectDereference(volume);
        return status;
    }

    flt::Instance* Instance() const { return instance_; }
    flt::FileObject* FileObject() const { return fileObject_; }

  private:
    flt::FileObject* fileObject_ = nullptr;
    flt::Instance* instance_ = nullptr;
};

// A zero-filled pool block freed on every path.
class PoolBlock {
  public:
    // If allocation fails, block_ stays null, so callers must test Get() before use. Zero-filling
    // leaves every field the caller does not write at zero.
    PoolBlock(std::uint32_t length, std::uint32_t tag) : tag_(tag) {
        block_ = static_cast<std::uint8_t*>(AllocatePool(PoolType::Paged, length, tag));
        if (block_ != nullptr) {
            std::memset(block_, 0, length);
        }
    }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    ~PoolBlock() {
        if (block_ != nullptr) {
            FreePool(block_, tag_);
        }
    }
    std::uint8_t* Get() const { return block_; }

  private:
    std::uint8_t* block_;
    std::uint32_t tag_;
};

// Shared by Create and OpenById. It copies the name, optionally finds the below-filter instance,
// converts the name, builds the create request and writes an IoOpenReply. An empty output or a
// zero-length name is rejected before anything is allocated.
NTSTATUS Open(const std::uint8_t* nameBytes, std::uint16_t nameLength, bool byId,
              std::uint32_t access, std::uint32_t wireDisposition, std::uint32_t wireAttributes,
              std::uint32_t share, std::uint32_t wireOptions, std::uint32_t ioFlags,
              std::span<std::uint8_t> output, std::uint32_t* replyLength) {
    if (output.empty() || nameLength == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    flt::Filter* filter = Environment().filter;
    CountedStringHolder name;
    NTSTATUS status = CopyName(std::span<const std::uint8_t>(nameBytes, nameLength), &name);
    if (!NtSuccess(status)) {
        return status;
    }
    UnicodeString id{};
    // The id shares the copied name's buffer, so it lives exactly as long as name.
    if (byId) {
        // The id is the name's bytes; it is never a drive-letter name.
        id = {nameLength, nameLength, name.Get()->Buffer};
    }

    // Below the driver: the open starts at the driver's instance on the name's volume.
    flt::Instance* instance = nullptr;
    // The instance reference taken here is released at the end of the function on every path that
    // gets past this block.
    if ((ioFlags & kIoFlagsBelowFilter) != 0) {
        if (byId) {
            return STATUS_INVALID_PARAMETER;  // an id names no volume
        }
        CountedStringHolder device;
        const UnicodeString* volumeName = name.Get();
        // For a drive-letter name, the first character selects the drive's device name, which is
        // used for the volume lookup. Any other name is given to the volume lookup in full, as it
        // stands.
        if (IsDriveLetterPath(*name.Get())) {
            status = GetDriveDevice(name.Get()->Buffer[0], nullptr, device.Receive());
            if (!NtSuccess(status)) {
                return status;
            }
            volumeName = device.Get();
        }
        flt::Volume* volume = nullptr;
        status = flt::GetVolumeFromName(filter, *volumeName, &volume);
        if (!NtSuccess(status)) {
            return status;
        }
        status = flt::GetFirstInstance(filter, volume, &instance);
        // Only the instance is needed for the open, so the volume reference is dropped at once.
        flt::ObjectDereference(volume);
        if (!NtSuccess(status)) {
            return status;
        }
    }

    const UnicodeString* openName = byId ? &id : name.Get();
    CountedStringHolder converted;
    // Without the kernel-name flag, a by-id open only checks that the logon id can be read,
    // because an id is not a path. A named open goes through drive-letter conversion. With the
    // flag set, status keeps CopyName's success.
    if ((ioFlags & VeskIoKernelName) == 0) {
        if (byId) {
            Luid logonId{};
            status = QueryThreadLogonId(CurrentThread(), &logonId);
        } else {
            status = KernelFormName(*name.Get(), false, &converted, &openName);
        }
    }
    // Status is tested here instead of returning early, so that the instance release below still
    // runs.
    if (NtSuccess(status)) {
        // Options get the forced synchronous non-alertable bit from PlatformCreateOptions, and
        // by-id opens add open-by-file-id.
        std::uint32_t options = PlatformCreateOptions(wireOptions);
        if (byId) {
            options |= flt::kFileOpenByFileId;
        }
        // The request asks for a kernel handle and is case-insensitive unless the case-sensitive
        // flag is set. By-id opens send no attributes, and share is masked to its low three bits.
        // Parameter checking is off, and the share-access check is skipped on the matching flag.
        const flt::CreateFileRequest request{
            openName,
            flt::kObjKernelHandle |
                ((ioFlags & VeskIoCaseSensitive) != 0 ? 0u : flt::kObjCaseInsensitive),
            {access, byId ? 0u : PlatformOpenAttributes(wireAttributes), share & 0x7,
             DecodeDisposition(wireDisposition), options},
            flt::kIoNoParameterChecking |
                ((ioFlags & VeskIoIgnoreShareAccess) != 0 ? flt::kIoIgnoreShareAccessCheck : 0u)};
        Handle* handle = nullptr;
        std::uint32_t information = 0;
        // The instance is null unless the below-filter flag was set, and the open then starts at
        // the top.
        status = flt::CreateFileEx(filter, instance, request, &handle, &information);
        if (NtSuccess(status)) {
            // The reply is written only on success, so a failed open leaves the reply length at
            // the zero Execute set.
            const IoOpenReply reply{HandleValue(handle), EncodeCreateResult(information)};
            WriteAt(output, 0, reply);
            *replyLength = sizeof reply;
        }
    }
    if (instance != nullptr) {
        flt::ObjectDereference(instance);
    }
    return status;
}

// The name bytes follow the fixed header directly, and their count comes from the header's
// NameLength.
NTSTATUS Create(std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                std::uint32_t* replyLength) {
    const auto h = ReadAt<IoCreateMessage>(m, 0);
    return Open(m.data() + sizeof h, h.NameLength, false, h.DesiredAccess, h.Disposition,
                h.Attributes, h.ShareAccess, h.CreateOptions, h.IoFlags, out, replyLength);
}

// The header's FileId field itself serves as the name bytes, sizeof(FileId) long. No attributes
// are passed.
NTSTATUS OpenById(std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                  std::uint32_t* replyLength) {
    const auto h = ReadAt<IoOpenByIdMessage>(m, 0);
    return Open(m.data() + offsetof(IoOpenByIdMessage, FileId), sizeof h.FileId, true,
                h.DesiredAccess, h.Disposition, 0, h.ShareAccess, h.CreateOptions, h.IoFlags, out,
                replyLength);
}

// Asks for write-data or read-data access depending on direction. A write takes its data from
// after the header and replies with the 4-byte count written. A read fills out directly, and its
// reply length is the number of bytes read.
NTSTATUS Transfer(bool write, std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                  std::uint32_t* replyLength) {
    const auto h = ReadAt<IoTransferMessage>(m, 0);
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, write ? flt::kFileWriteData : flt::kFileReadData);
    if (!NtSuccess(status)) {
        return status;
    }
    // At the file's current position, as a handle's own transfers go; the offset field is not
    // handed on (clients position the file with the set-position command).
    const std::uint32_t flags = h.TransferFlags & (flt::kIoKeepPosition | flt::kIoNonCached);
    std::uint32_t done = 0;
    if (write) {
        status = flt::WriteFile(target.Instance(), target.FileObject(), nullptr, h.TransferLength,
                                m.data() + sizeof h, flags, &done);
        if (NtSuccess(status)) {
            WriteAt(out, 0, done);
            *replyLength = sizeof done;
        }
    } else {
        // out must have room for TransferLength bytes.
        status = flt::ReadFile(target.Instance(), target.FileObject(), nullptr, h.TransferLength,
                               out.data(), flags, &done);
        if (NtSuccess(status)) {
            *replyLength = done;
        }
    }
    return status;
}

// Used for delete, position, size and basic information. Each caller chooses the access the handle
// must grant.
NTSTATUS SetInformation(std::uint32_t handle, std::uint32_t access, const void* buffer,
                        std::uint32_t length, std::uint32_t informationClass) {
    ServiceTarget target;
    NTSTATUS status = target.Reference(handle, access);
    if (!NtSuccess(status)) {
        return status;
    }
    return flt::SetInformationFile(target.Instance(), target.FileObject(), buffer, length,
                                   informationClass);
}

// The stream's cached name follows a move, so that later records of the still-open handle
// carry the new name.
void RefreshStreamName(flt::Instance* instance, flt::FileObject* fileObject) {
    // If the name query fails, the cached name stays as it was and nothing is reported, so the
    // move's own status stands.
    FileNameInformation* name = nullptr;
    if (NtSuccess(flt::GetFileNameInformationUnsafe(
            fileObject, instance, flt::kNameNormalized | flt::kNameQueryDefault, &name))) {
        ReplaceStreamName(instance, fileObject, name);
        ReleaseFileNameInformation(name);
    }
}

// Move and hard link share IoLinkMessage and one rename-information block. The block holds the
// fixed part up to fileName followed by the name bytes, so a 20-byte name gives a length of
// offset(fileName) + 20. A move needs delete access; a link asks for no extra access.
NTSTATUS MoveOrLink(bool move, std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoLinkMessage>(m, 0);
    CountedStringHolder name;
    NTSTATUS status =
        CopyName(std::span<const std::uint8_t>(m.data() + sizeof h, h.NameLength), &name);
    if (!NtSuccess(status)) {
        return status;
    }
    CountedStringHolder converted;
    const UnicodeString* target = nullptr;
    status = KernelFormName(*name.Get(), (h.LinkFlags & VeskLinkKernelName) != 0, &converted,
                            &target);
    if (!NtSuccess(status)) {
        return status;
    }
    // Only the bytes before fileName are taken from header, and the name is placed at that offset.
    constexpr std::uint32_t fixed = offsetof(flt::RenameInformation, fileName);
    const std::uint32_t length = fixed + target->Length;
    PoolBlock block(length, kTagLinkInformation);
    if (block.Get() == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Fields of header other than the three set below stay zero from value-initialisation.
    flt::RenameInformation header{};
    header.replaceIfExists = (h.LinkFlags & VeskLinkReplace) != 0 ? 1 : 0;
    header.rootDirectory = nullptr;
    header.fileNameLength = target->Length;
    std::memcpy(block.Get(), &header, fixed);
    std::memcpy(block.Get() + fixed, target->Buffer, target->Length);

    ServiceTarget file;
    // The handle is referenced only after the block is built, so a failed allocation returns
    // holding no file references.
    status = file.Reference(h.Handle, move ? flt::kDeleteAccess : 0);
    if (!NtSuccess(status)) {
        return status;
    }
    status = flt::SetInformationFile(file.Instance(), file.FileObject(), block.Get(), length,
                                     move ? flt::FileRenameInformation : flt::FileLinkInformation);
    // The cached name is refreshed only after a move that succeeded.
    if (NtSuccess(status) && move) {
        RefreshStreamName(file.Instance(), file.FileObject());
    }
    return status;
}

// The header's 8-byte Value is passed as the information buffer.
NTSTATUS SetInt64(std::span<const std::uint8_t> m, std::uint32_t access,
                  std::uint32_t informationClass) {
    const auto h = ReadAt<IoInt64Message>(m, 0);
    return SetInformation(h.Handle, access, &h.Value, sizeof h.Value, informationClass);
}

// Always asks for write-data access. guid is null for the link-point commands.
NTSTATUS Tag(std::uint32_t handle, std::uint32_t tag, const std::uint8_t* guid,
             std::uint8_t* buffer, std::uint16_t length) {
    ServiceTarget target;
    NTSTATUS status = target.Reference(handle, flt::kFileWriteData);
    if (!NtSuccess(status)) {
        return status;
    }
    return flt::TagFile(target.Instance(), target.FileObject(), tag, guid, buffer, length);
}

// Symbolic links read IoSymbolicLinkMessage with its flags. Mount points read IoLinkMessage and
// leave symlinkFlags at 0. The name then goes through the same copy and conversion as a move.
NTSTATUS LinkPoint(bool symbolic, std::span<const std::uint8_t> m) {
    std::uint32_t handle, linkFlags, symlinkFlags = 0;
    std::span<const std::uint8_t> nameBytes;
    if (symbolic) {
        const auto h = ReadAt<IoSymbolicLinkMessage>(m, 0);
        handle = h.Handle;
        linkFlags = h.LinkFlags;
        symlinkFlags = h.SymlinkFlags;
        nameBytes = m.subspan(sizeof h, h.NameLength);
    } else {
        const auto h = ReadAt<IoLinkMessage>(m, 0);
        handle = h.Handle;
        linkFlags = h.LinkFlags;
        nameBytes = m.subspan(sizeof h, h.NameLength);
    }
    CountedStringHolder name;
    NTSTATUS status = CopyName(nameBytes, &name);
    if (!NtSuccess(status)) {
        return status;
    }
    CountedStringHolder converted;
    const UnicodeString* target = nullptr;
    status = KernelFormName(*name.Get(), (linkFlags & VeskLinkKernelName) != 0, &converted,
                            &target);
    if (!NtSuccess(status)) {
        return status;
    }
    // Only Length bytes of the name are used, without the terminator.
    const std::span<const std::uint8_t> targetBytes(
        reinterpret_cast<const std::uint8_t*>(target->Buffer), target->Length);
    void* buffer = nullptr;
    std::uint16_t length = 0;
    status = symbolic ? BuildSymbolicLinkBuffer(targetBytes, symlinkFlags, &buffer, &length)
                      : BuildMountPointBuffer(targetBytes, &buffer, &length);
    if (!NtSuccess(status)) {
        return status;
    }
    // Symbolic links and mount points are tagged with no GUID.
    status = Tag(handle, symbolic ? flt::IO_REPARSE_TAG_SYMLINK : flt::IO_REPARSE_TAG_MOUNT_POINT,
                 nullptr, static_cast<std::uint8_t*>(buffer), length);
    // The buffer is freed before Tag's status is returned, whether it succeeded or not.
    FreeReparseBuffer(buffer);
    return status;
}

NTSTATUS SetReparsePoint(std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoSetReparseMessage>(m, 0);
    // This check runs before any buffer is built, so a rejected tag allocates nothing.
    if ((h.Tag & 0x80000000u) != 0) {
        return STATUS_INVALID_PARAMETER;  // the platform's own tags are set by their commands
    }
    void* buffer = nullptr;
    std::uint16_t length = 0;
    NTSTATUS status = BuildReparseBuffer(h.Tag, m.subspan(sizeof h, h.DataLength), &buffer,
                                         &length);
    if (!NtSuccess(status)) {
        return status;
    }
    status = Tag(h.Handle, h.Tag, h.Guid, static_cast<std::uint8_t*>(buffer), length);
    FreeReparseBuffer(buffer);
    return status;
}

// The GUID is passed only for tags without the high bit; tags with the high bit set get null.
NTSTATUS DeleteReparsePoint(std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoDeleteReparseMessage>(m, 0);
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, flt::kFileWriteData);
    if (!NtSuccess(status)) {
        return status;
    }
    return flt::UntagFile(target.Instance(), target.FileObject(), h.Tag,
                          (h.Tag & 0x80000000u) != 0 ? nullptr : h.Guid);
}

// References the handle with the given access and issues the file-system control. The returned
// byte count is discarded.
NTSTATUS ObjectIdControl(std::uint32_t handle, std::uint32_t access, std::uint32_t code,
                         const std::uint8_t* input, std::uint32_t inputLength,
                         std::uint8_t* output, std::uint32_t outputLength) {
    ServiceTarget target;
    NTSTATUS status = target.Reference(handle, access);
    if (!NtSuccess(status)) {
        return status;
    }
    std::uint32_t returned = 0;
    return flt::FsControlFile(target.Instance(), target.FileObject(), code, input, inputLength,
                              output, outputLength, &returned);
}

// Setting and deleting object ids both need write-data and write-attributes access.
constexpr std::uint32_t kObjectIdAccess = flt::kFileWriteData | flt::kFileWriteAttributes;

// The 64-byte buffer holds the 16-byte id followed by 48 extended bytes. A full set issues two
// controls: the id with zeros, then the extended set. An extended-only set issues just the second,
// with the first 16 bytes left zero.
NTSTATUS SetObjectId(bool extendedOnly, std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoSetObjectIdMessage>(m, 0);
    std::uint8_t buffer[64] = {};
    NTSTATUS status;
    if (!extendedOnly) {
        std::memcpy(buffer, h.Buffer, 16);  // the id, then zeros
        status = ObjectIdControl(h.Handle, kObjectIdAccess, flt::FSCTL_SET_OBJECT_ID, buffer,
                                 sizeof buffer, nullptr, 0);
        if (!NtSuccess(status)) {
            return status;
        }
    }
    // Reached only after the first control succeeded or was skipped.
    std::memcpy(buffer + 16, h.Buffer + 16, 48);
    return ObjectIdControl(h.Handle, kObjectIdAccess, flt::FSCTL_SET_OBJECT_ID_EXTENDED, buffer,
                           sizeof buffer, nullptr, 0);
}

// Bit 0 of CreateIfMissing chooses create-or-get. On success all 64 bytes go to out and the reply
// length is 64.
NTSTATUS GetObjectId(std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                     std::uint32_t* replyLength) {
    const auto h = ReadAt<IoGetObjectIdMessage>(m, 0);
    std::uint8_t buffer[64] = {};
    const NTSTATUS status = ObjectIdControl(
        h.Handle, flt::kFileReadAttributes,
        (h.CreateIfMissing & 1) != 0 ? flt::FSCTL_CREATE_OR_GET_OBJECT_ID : flt::FSCTL_GET_OBJECT_ID,
        nullptr, 0, buffer, sizeof buffer);
    if (NtSuccess(status)) {
        std::memcpy(out.data(), buffer, sizeof buffer);
        *replyLength = sizeof buffer;
    }
    return status;
}

// The buffer length is sizeof(T), and the returned count is ignored.
template <typename T>
NTSTATUS Query(const ServiceTarget& target, std::uint32_t informationClass, T* value) {
    std::uint32_t returned = 0;
    return flt::QueryInformationFile(target.Instance(), target.FileObject(), value, sizeof *value,
                                     informationClass, &returned);
}

// The compressed size when the file system reports one, else 0.
std::int64_t CompressedSize(const ServiceTarget& target) {
    flt::CompressionInformation compression{};
    return NtSuccess(Query(target, flt::FileCompressionInformation, &compression))
               ? compression.compressedFileSize
               : 0;
}

// End of file is queried first, then allocation size. A failure of either returns before anything
// is written. The compressed size never fails the call.
NTSTATUS GetSize(std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                 std::uint32_t* replyLength) {
    const auto h = ReadAt<IoHandleMessage>(m, 0);
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, flt::kFileReadAttributes);
    if (!NtSuccess(status)) {
        return status;
    }
    IoGetSizeReply reply{};
    status = Query(target, flt::FileEndOfFileInformation, &reply.EndOfFile);
    if (NtSuccess(status)) {
        status = Query(target, flt::FileAllocationInformation, &reply.AllocationSize);
    }
    if (!NtSuccess(status)) {
        return status;
    }
    reply.CompressedSize = CompressedSize(target);
    WriteAt(out, 0, reply);
    *replyLength = sizeof reply;
    return STATUS_SUCCESS;
}

// Seven queries fill locals, and the reply is built only after all of them succeed, so a failure
// writes nothing to out.
NTSTATUS GetInformation(std::span<const std::uint8_t> m, std::span<std::uint8_t> out,
                        std::uint32_t* replyLength) {
    const auto h = ReadAt<IoHandleMessage>(m, 0);
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, flt::kFileReadAttributes);
    if (!NtSuccess(status)) {
        return status;
    }
    flt::BasicInformation basic{};
    flt::StandardInformation standard{};
    std::int64_t fileId = 0;
    std::uint32_t eaSize = 0, access = 0, mode = 0, alignment = 0;
    // In this order, stopping at the first failure.
    status = Query(target, flt::FileBasicInformation, &basic);
    if (NtSuccess(status)) status = Query(target, flt::FileStandardInformation, &standard);
    if (NtSuccess(status)) status = Query(target, flt::FileInternalInformation, &fileId);
    if (NtSuccess(status)) status = Query(target, flt::FileEaInformation, &eaSize);
    if (NtSuccess(status)) status = Query(target, flt::FileAccessInformation, &access);
    if (NtSuccess(status)) status = Query(target, flt::FileModeInformation, &mode);
    if (NtSuccess(status)) status = Query(target, flt::FileAlignmentInformation, &alignment);
    if (!NtSuccess(status)) {
        return status;
    }
    IoInformationReply reply{};
    reply.Attributes = EncodeFileAttributes(basic.fileAttributes);
    reply.CreationTime = basic.creationTime;
    reply.LastAccessTime = basic.lastAccessTime;
    reply.LastWriteTime = basic.lastWriteTime;
    reply.ChangeTime = basic.changeTime;
    reply.NumberOfLinks = standard.numberOfLinks;
    // Any nonzero delete-pending value is reported as 1.
    reply.DeletePending = standard.deletePending != 0 ? 1 : 0;
    reply.EndOfFile = standard.endOfFile;
    reply.AllocationSize = standard.allocationSize;
    reply.CompressedSize = CompressedSize(target);
    reply.EaSize = eaSize;
    reply.FileId = fileId;
    reply.AccessFlags = access;
    reply.AlignmentRequirement = alignment;
    reply.Mode = WireFileMode(mode);
    WriteAt(out, 0, reply);
    *replyLength = sizeof reply;
    return STATUS_SUCCESS;
}

// Times pass through unchanged, and wire attribute bits are decoded with FileAttributeBits. The
// handle must grant write-attributes access.
NTSTATUS SetBasicInformation(std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoSetInformationMessage>(m, 0);
    const flt::BasicInformation basic{h.CreationTime, h.LastAccessTime, h.LastWriteTime,
                                      h.ChangeTime, DecodeBits(FileAttributeBits(), h.Attributes)};
    return SetInformation(h.Handle, flt::kFileWriteAttributes, &basic, sizeof basic,
                          flt::FileBasicInformation);
}

// The handle must grant write-data access before its buffers are flushed.
NTSTATUS Flush(std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoHandleMessage>(m, 0);
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, flt::kFileWriteData);
    if (!NtSuccess(status)) {
        return status;
    }
    return flt::FlushBuffers(target.Instance(), target.FileObject());
}

// Only the low four type bits count. The descriptor follows the header and is checked against
// those types before any handle is referenced.
NTSTATUS SetSecurity(std::span<const std::uint8_t> m) {
    const auto h = ReadAt<IoSetSecurityMessage>(m, 0);
    const std::uint32_t types = h.InformationTypes & 0xF;
    if (types == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::uint8_t* descriptor = m.data() + sizeof h;
    if (!ValidRelativeSecurityDescriptor(descriptor, h.DescriptorLength, types)) {
        return STATUS_INVALID_SECURITY_DESCR;
    }
    std::uint32_t access = 0;
    // Bit 0x4 asks for write-DAC access, bits 0x1 or 0x2 for write-owner, and bit 0x8 for
    // system-security. For example, types 0x5 need write-DAC plus write-owner.
    if ((types & 0x4) != 0) access |= flt::kWriteDacAccess;
    if ((types & 0x3) != 0) access |= flt::kWriteOwnerAccess;
    if ((types & 0x8) != 0) access |= flt::kAccessSystemSecurity;
    ServiceTarget target;
    NTSTATUS status = target.Reference(h.Handle, access);
    if (!NtSuccess(status)) {
        return status;
    }
    status = flt::SetSecurityObject(target.Instance(), target.FileObject(), types, descriptor,
                                    h.DescriptorLength);
    // Only STATUS_NOT_IMPLEMENTED from the instance-based call leads to the retry through the file
    // object pointer; any other status is returned as it is.
    if (status == STATUS_NOT_IMPLEMENTED) {
        status = flt::SetSecurityObjectByPointer(target.FileObject(), types, descriptor,
                                                 h.DescriptorLength);
    }
    return status;
}

}  // namespace

// The two synchronous wire options are cleared before decoding, and synchronous non-alertable is
// always added, so every open made here is synchronous.
std::uint32_t PlatformCreateOptions(std::uint32_t wireOptions) {
    return DecodeBits(CreateOptionBits(), wireOptions & ~kWireSynchronousOptions) |
           flt::kFileSynchronousIoNonAlert;
}

// Bits outside kOpenAttributeMask are dropped before decoding.
std::uint32_t PlatformOpenAttributes(std::uint32_t wireAttributes) {
    return DecodeBits(FileAttributeBits(), wireAttributes & kOpenAttributeMask);
}

// Translates each listed platform mode bit to its wire bit one at a time. Unlisted platform bits
// are dropped, and a mode with none of them yields 0.
std::uint32_t WireFileMode(std::uint32_t platformMode) {
    std::uint32_t wire = 0;
    if ((platformMode & flt::kModeWriteThrough) != 0) wire |= VeskModeWriteThrough;
    if ((platformMode & flt::kModeSequentialOnly) != 0) wire |= VeskModeSequentialOnly;
    if ((platformMode & flt::kModeNoIntermediateBuffering) != 0) {
        wire |= VeskModeNoIntermediateBuffering;
    }
    if ((platformMode & flt::kModeSynchronousIoAlert) != 0) wire |= VeskModeSynchronousAlert;
    if ((platformMode & flt::kModeSynchronousIoNonAlert) != 0) wire |= VeskModeSynchronousNonAlert;
    if ((platformMode & flt::kModeDeleteOnClose) != 0) wire |= VeskModeDeleteOnClose;
    return wire;
}

namespace {

// Zero-filling leaves every field a builder does not write at zero, such as reserved words, name
// offsets and trailing bytes. On failure *buffer is null.
NTSTATUS AllocateReparse(std::uint32_t total, void** buffer) {
    *buffer = AllocatePool(PoolType::Paged, total, kTagReparse);
    if (*buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(*buffer, 0, total);
    return STATUS_SUCCESS;
}

// Keeps only the low 16 bits of value. The builders check their totals against 0xFFFF first, so
// their lengths fit.
void Put16(void* buffer, std::size_t offset, std::uint32_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(static_cast<std::uint8_t*>(buffer) + offset, &v, sizeof v);
}

void Put32(void* buffer, std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<std::uint8_t*>(buffer) + offset, &value, sizeof value);
}

}  // namespace

// Link buffers: tag, data length n + 16, reserved, substitute name at 0 of n bytes, print name
// at 0 of 0 bytes, (symbolic link: flags), the name; 24 bytes more than the name in all.
NTSTATUS BuildSymbolicLinkBuffer(std::span<const std::uint8_t> target, std::uint32_t symlinkFlags,
                                 void** buffer, std::uint16_t* length) {
    *buffer = nullptr;
    // n is the name's length in bytes.
    const std::size_t n = target.size();
    // For example, n = 65511 gives a total of 65535 and is accepted, while 65512 is rejected.
    if (n + 24 > 0xFFFF) {
        return STATUS_IO_REPARSE_DATA_INVALID;  // the length fields would wrap
    }
    NTSTATUS status = AllocateReparse(static_cast<std::uint32_t>(n + 24), buffer);
    if (!NtSuccess(status)) {
        return status;
    }
    // Layout: the tag at 0, the data length at 4, the substitute name at offset 0 (field 8) with
    // length n (field 10), the print name at offset 0 with length 0 (fields 12 and 14), and the
    // flags at 16. For example, n = 10 gives a data length of 26 and a total of 34, with the name
    // at bytes 20 to 29 and four zero bytes after it.
    Put32(*buffer, 0, flt::IO_REPARSE_TAG_SYMLINK);
    Put16(*buffer, 4, static_cast<std::uint32_t>(n + 16));
    Put16(*buffer, 8, 0);
    Put16(*buffer, 10, static_cast<std::uint32_t>(n));
    Put16(*buffer, 12, 0);
    Put16(*buffer, 14, 0);
    // Only bit 0 of the client's flags is stored.
    Put32(*buffer, 16, symlinkFlags & 1);
    if (n != 0) {
        std::memcpy(static_cast<std::uint8_t*>(*buffer) + 20, target.data(), n);
    }
    *length = static_cast<std::uint16_t>(n + 24);
    return STATUS_SUCCESS;
}

NTSTATUS BuildMountPointBuffer(std::span<const std::uint8_t> target, void** buffer,
                               std::uint16_t* length) {
    *buffer = nullptr;
    const std::size_t n = target.size();
    if (n + 24 > 0xFFFF) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    NTSTATUS status = AllocateReparse(static_cast<std::uint32_t>(n + 24), buffer);
    if (!NtSuccess(status)) {
        return status;
    }
    // There is no flags word here, so the name starts at 16. The offset and print fields stay zero
    // from AllocateReparse. For n = 10 the name fills bytes 16 to 25 and the last eight of the 34
    // bytes stay zero.
    Put32(*buffer, 0, flt::IO_REPARSE_TAG_MOUNT_POINT);
    Put16(*buffer, 4, static_cast<std::uint32_t>(n + 16));
    Put16(*buffer, 10, static_cast<std::uint32_t>(n));
    if (n != 0) {
        std::memcpy(static_cast<std::uint8_t*>(*buffer) + 16, target.data(), n);
    }
    *length = static_cast<std::uint16_t>(n + 24);
    return STATUS_SUCCESS;
}

// Other tags: tag, data length n, then (the GUID travels separately) the data at offset 24.
NTSTATUS BuildReparseBuffer(std::uint32_t tag, std::span<const std::uint8_t> data, void** buffer,
                            std::uint16_t* length) {
    *buffer = nullptr;
    // The length field holds n itself, not n + 16. The data starts at 24, leaving bytes 8 to 23
    // zero, and the total is n + 28. For example, n = 8 gives a 36-byte buffer with data at bytes
    // 24 to 31.
    const std::size_t n = data.size();
    if (n + 28 > 0xFFFF) {
        return STATUS_IO_REPARSE_DATA_INVALID;
    }
    NTSTATUS status = AllocateReparse(static_cast<std::uint32_t>(n + 28), buffer);
    if (!NtSuccess(status)) {
        return status;
    }
    Put32(*buffer, 0, tag);
    Put16(*buffer, 4, static_cast<std::uint32_t>(n));
    if (n != 0) {
        std::memcpy(static_cast<std::uint8_t*>(*buffer) + 24, data.data(), n);
    }
    *length = static_cast<std::uint16_t>(n + 28);
    return STATUS_SUCCESS;
}

// Frees with the same tag AllocateReparse used, and a null buffer is ignored.
void FreeReparseBuffer(void* buffer) {
    if (buffer != nullptr) {
        FreePool(buffer, kTagReparse);
    }
}

// The reply length starts at zero, so any failure or reply-less command sends back nothing. The
// handle is read from bytes 4 to 7 once the message holds 8 bytes, and is otherwise 0. It is used
// directly only by close, delete and delete-object-id; every other command reads its own header.
// Unknown commands return STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS FileServices::Execute(std::uint32_t command, std::span<const std::uint8_t> m,
                               std::span<std::uint8_t> out, std::uint32_t* replyLength) {
    *replyLength = 0;
    const std::uint32_t handle = m.size() >= 8 ? ReadAt<std::uint32_t>(m, 4) : 0;
    switch (command) {
        case VeskCmdIoCreate:
            return Create(m, out, replyLength);
        case VeskCmdIoOpenById:
            return OpenById(m, out, replyLength);
        case VeskCmdIoClose:
            return CloseHandle(handle);
        case VeskCmdIoRead:
            return Transfer(false, m, out, replyLength);
        case VeskCmdIoWrite:
            return Transfer(true, m, out, replyLength);
        case VeskCmdIoDelete: {
            // A one-byte disposition set to 1 marks the file for deletion, and the handle must
            // grant delete access.
            const std::uint8_t deleteFile = 1;
            return SetInformation(handle, flt::kDeleteAccess, &deleteFile, sizeof deleteFile,
                                  flt::FileDispositionInformation);
        }
        case VeskCmdIoMove:
            return MoveOrLink(true, m);
        case VeskCmdIoCreateHardLink:
            return MoveOrLink(false, m);
        case VeskCmdIoSetPosition:
            return SetInt64(m, flt::kFileWriteAttributes, flt::FilePositionInformation);
        case VeskCmdIoSetSize:
            return SetInt64(m, flt::kFileWriteData, flt::FileEndOfFileInformation);
        case VeskCmdIoCreateSymbolicLink:
            return LinkPoint(true, m);
        case VeskCmdIoSetMountPoint:
            return LinkPoint(false, m);
        case VeskCmdIoSetReparsePoint:
            return SetReparsePoint(m);
        case VeskCmdIoDeleteReparsePoint:
            return DeleteReparsePoint(m);
        case VeskCmdIoSetObjectId:
            return SetObjectId(false, m);
        case VeskCmdIoSetObjectIdExtended:
            return SetObjectId(true, m);
        case VeskCmdIoDeleteObjectId:
            return ObjectIdControl(handle, kObjectIdAccess, flt::FSCTL_DELETE_OBJECT_ID, nullptr, 0,
                                   nullptr, 0);
        case VeskCmdIoGetObjectId:
            return GetObjectId(m, out, replyLength);
        case VeskCmdIoGetSize:
            return GetSize(m, out, replyLength);
        case VeskCmdIoGetInformation:
            return GetInformation(m, out, replyLength);
        case VeskCmdIoSetInformation:
            return SetBasicInformation(m);
        case VeskCmdIoFlush:
            return Flush(m);
        case VeskCmdIoSetSecurity:
            return SetSecurity(m);
        default:
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

}  // namespace vesk::driver
