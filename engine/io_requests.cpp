// The file requests (VeskIo...): each fills the body of one I/O command from its arguments and
// sends it; copy, delete and take-ownership are a few requests in a row.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "last_error.h"
#include "platform/user/accounts.h"
#include "requests.h"
#include "vesk/vesklib.h"
#include "wire/port_wire.h"

namespace vesk::engine {
namespace {

using namespace vesk::wire;

constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorHandleEof = 38;
constexpr std::uint32_t kErrorInvalidSecurityDescriptor = 1338;
// Each read and write round in VeskIoCopy moves at most this many bytes (1 MiB). The buffer comes
// from the heap, not the stack.
constexpr std::uint32_t kCopyChunk = 1048576;

// Records the error, then returns 0, so a caller can fail with a single `return Fail(...)`.
VeskBool Fail(std::uint32_t error) {
    SetLastError(error);
    return 0;
}

// Clears the last error, so a call that succeeds without sending anything, as VeskIoClose on a
// zero handle does, still leaves 0 behind.
VeskBool Succeed() {
    SetLastError(0);
    return 1;
}

// Rebuilds one 64-bit value from the two halves the exported calls take. For example, low 0x10 and
// high 0x1 give 0x100000010.
std::int64_t Join(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// A request body built field by field: the command code is not part of it.
class Body {
  public:
    // Every append copies the value's bytes in host order with no padding. The order of calls in a
    // chain is therefore the order of fields in the body.
    Body& U16(std::uint16_t v) { return Raw(&v, sizeof v); }
    Body& U32(std::uint32_t v) { return Raw(&v, sizeof v); }
    Body& I64(std::int64_t v) { return Raw(&v, sizeof v); }
    Body& Raw(const void* data, std::size_t n) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + n);
        // With n of 0 the copy is skipped, so a null pointer with zero length, which VeskIoWrite
        // and VeskIoSetReparsePoint both allow, never reaches memcpy.
        if (n != 0) {
            std::memcpy(bytes_.data() + at, data, n);
        }
        return *this;
    }
    Body& Zeros(std::size_t n) {
        bytes_.resize(bytes_.size() + n, 0);
        return *this;
    }
    // A text's byte length (16 bits) and its characters without terminator.
    Body& Text(const VeskChar* text, std::uint16_t bytes) { return U16(bytes).Raw(text, bytes); }

    // Data and Size are read together by Send and go straight to SendRequest.
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// The byte length of a text for its 16-bit length field; false when it does not fit, since a
// cut length would name another file than the caller's.
bool TextBytes(const VeskChar* text, std::uint16_t* bytes) {
    // Counts characters up to the terminator, two bytes each. At most 32767 characters are
    // accepted, giving 65534 bytes. A 32768th character would need 65536 bytes, which would wrap
    // the field to 0.
    std::size_t n = 0;
    while (text[n] != 0) {
        if (++n > 0x7FFF) {
            return false;
        }
    }
    *bytes = static_cast<std::uint16_t>(n * 2);
    return true;
}

// With the defaults there is no reply buffer, no reply length and no handle effect. That fits
// commands that only report success or failure.
bool Send(std::uint32_t command, const Body& body, void* reply = nullptr,
          std::uint32_t capacity = 0, std::uint32_t* replyLength = nullptr,
          HandleEffect effect = HandleEffect::kNone) {
    return SendRequest(command, body.Data(), body.Size(), reply, capacity, replyLength, effect);
}

// Sends a command that opens a handle, marked kOpens for SendRequest. Only on success are the
// reply's Handle and, if asked for, its Result copied out, so *handle is untouched on failure.
VeskBool Open(std::uint32_t command, const Body& body, std::uint32_t* handle,
              std::uint32_t* createResult) {
    IoOpenReply reply{};
    if (!Send(command, body, &reply, sizeof reply, nullptr, HandleEffect::kOpens)) {
        return 0;
    }
    *handle = reply.Handle;
    if (createResult != nullptr) {
        *createResult = reply.Result;
    }
    return 1;
}

// For commands whose whole body is the handle. A zero handle is refused locally and never sent.
VeskBool HandleOnly(std::uint32_t command, std::uint32_t handle) {
    if (handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(command, Body().U32(handle)) ? 1 : 0;
}

// Shared by move, hard link and mount point. The body is handle, flags and then the counted name,
// and an over-long name is refused before anything is sent.
VeskBool NamedLink(std::uint32_t command, std::uint32_t handle, const VeskChar* name,
                   std::uint32_t linkFlags) {
    std::uint16_t bytes = 0;
    if (handle == 0 || name == nullptr || !TextBytes(name, &bytes)) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(command, Body().U32(handle).U32(linkFlags).Text(name, bytes)) ? 1 : 0;
}

// Sends the tag followed by 16 zero bytes, where VeskIoDeleteReparsePoint puts the caller's GUID.
// Both therefore use the same body layout for one command.
VeskBool DeleteTag(std::uint32_t handle, std::uint32_t tag) {
    if (handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(VeskCmdIoDeleteReparsePoint, Body().U32(handle).U32(tag).Zeros(16)) ? 1 : 0;
}

// Copies exactly 64 bytes from the caller's pointer into the body. The caller's buffer must hold
// at least that many.
VeskBool ObjectId(std::uint32_t command, std::uint32_t handle, const void* objectId64) {
    if (handle == 0 || objectId64 == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(command, Body().U32(handle).Raw(objectId64, 64)) ? 1 : 0;
}

// The length of a self-relative descriptor: the end of its furthest part. The caller vouches for
// its memory, as for any descriptor handed to the library.
std::uint32_t SelfRelativeLength(const std::uint8_t* d) {
    // The fixed header is 20 bytes, so a descriptor with no parts at all measures 20.
    std::uint32_t end = 20;
    for (int part = 0; part < 4; ++part) {
        std::uint32_t offset;
        // The four 32-bit offsets sit at bytes 4, 8, 12 and 16. In the standard self-relative
        // layout they are owner, group, system ACL and discretionary ACL, and an offset of 0 means
        // that part is absent.
        std::memcpy(&offset, d + 4 + 4 * part, 4);
        if (offset == 0) {
            continue;
        }
        std::uint32_t length;
        if (part < 2) {
            length = 8 + 4u * d[offset + 1];  // a SID: 8 bytes and its sub-authorities
        } else {
            std::uint16_t size;
            std::memcpy(&size, d + offset + 2, 2);  // an ACL's own size
            length = size;
        }
        // For example, an owner SID at offset 20 with 2 sub-authorities is 8+8=16 bytes long, so
        // end becomes 36 unless a later part reaches further.
        end = std::max(end, offset + length);
    }
    return end;
}

}  // namespace
}  // namespace vesk::engine

using namespace vesk::engine;
using namespace vesk::wire;

extern "C" {

VESK_API VeskBool VeskIoCreate(uint32_t* handle, uint32_t* createResult, const VeskChar* path,
                               uint32_t access, uint32_t disposition, uint32_t share,
                               uint32_t options, uint32_t ioFlags) {
    std::uint16_t bytes = 0;
    if (handle == nullptr || path == nullptr || !TextBytes(path, &bytes)) {
        return Fail(kErrorInvalidParameter);
    }
    // File attributes 0: the driver's own default for a new file.
    Body body;
    // Field order: access, disposition, attributes, share, options, I/O flags, then the counted
    // path. The driver reads the body in this order.
    body.U32(access).U32(disposition).U32(0).U32(share).U32(options).U32(ioFlags).Text(path, bytes);
    return Open(VeskCmdIoCreate, body, handle, createResult);
}

VESK_API VeskBool VeskIoCreateDirectory(uint32_t* handle, uint32_t* createResult,
                                        const VeskChar* path, uint32_t access,
                                        uint32_t disposition, uint32_t share, uint32_t options,
                                        uint32_t ioFlags) {
    // Forces option bit 0x1 on and clears bit 0x2, the bit VeskIoCopy's comment names
    // non-directory. Everything else goes through VeskIoCreate unchanged.
    return VeskIoCreate(handle, createResult, path, access, disposition, share,
                        (options | 0x1) & ~0x2u, ioFlags);
}

VESK_API VeskBool VeskIoOpenById(uint32_t* handle, uint32_t* createResult, uint32_t fileIdLow,
                                 uint32_t fileIdHigh, uint32_t access, uint32_t disposition,
                                 uint32_t share, uint32_t options, uint32_t ioFlags) {
    // Only handle is checked here. createResult may be null, and the id is sent whatever its
    // value.
    if (handle == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    Body body;
    // Unlike VeskIoCreate, this body has no attributes field and no path. The file id goes last as
    // one 64-bit value.
    body.U32(access).U32(disposition).U32(share).U32(options).U32(ioFlags).I64(
        Join(fileIdLow, fileIdHigh));
    return Open(VeskCmdIoOpenById, body, handle, createResult);
}

VESK_API VeskBool VeskIoClose(uint32_t* handle) {
    // Closing a null pointer or a zero handle is a successful no-op, so it is harmless to close
    // twice.
    if (handle == nullptr || *handle == 0) {
        return Succeed();
    }
    // Marked kCloses for SendRequest. *handle is zeroed only after the close succeeds, so a failed
    // close leaves it set for the caller to retry.
    if (!Send(VeskCmdIoClose, Body().U32(*handle), nullptr, 0, nullptr, HandleEffect::kCloses)) {
        return 0;
    }
    *handle = 0;
    return 1;
}

VESK_API VeskBool VeskIoRead(uint32_t handle, void* buffer, uint32_t bufferSize,
                             uint32_t offsetLow, uint32_t offsetHigh, uint32_t transferFlags,
                             uint32_t* bytesRead) {
    if (handle == 0 || buffer == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    // Filled with the reply's length, which becomes bytesRead. That can be less than bufferSize.
    std::uint32_t returned = 0;
    Body body;
    // bufferSize goes in the body as the amount asked for, and is also the reply capacity given to
    // Send, so the reply cannot overrun buffer.
    body.U32(handle).U32(transferFlags).I64(Join(offsetLow, offsetHigh)).U32(bufferSize);
    if (!Send(VeskCmdIoRead, body, buffer, bufferSize, &returned)) {
        return 0;
    }
    if (bytesRead != nullptr) {
        *bytesRead = returned;
    }
    return 1;
}

VESK_API VeskBool VeskIoWrite(uint32_t handle, const void* data, uint32_t length,
                              uint32_t offsetLow, uint32_t offsetHigh, uint32_t transferFlags,
                              uint32_t* bytesWritten) {
    // Null data is allowed only with zero length, which sends a write with an empty payload.
    if (handle == 0 || (data == nullptr && length != 0)) {
        return Fail(kErrorInvalidParameter);
    }
    std::uint32_t written = 0;
    Body body;
    body.U32(handle).U32(transferFlags).I64(Join(offsetLow, offsetHigh)).U32(length).Raw(data,
                                                                                         length);
    if (!Send(VeskCmdIoWrite, body, &written, sizeof written)) {
        return 0;
    }
    // A caller who passes bytesWritten gets the count and must check for a short write. A caller
    // who doesn't gets a failure whenever fewer than length bytes were written.
    if (bytesWritten != nullptr) {
        *bytesWritten = written;
    } else if (written != length) {
        return Fail(kErrorInvalidData);  // the caller asked for all of it
    }
    return 1;
}

VESK_API VeskBool VeskIoDelete(uint32_t* handle) {
    if (handle == nullptr || *handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    // If the delete request fails, nothing is closed and *handle keeps its value.
    if (!Send(VeskCmdIoDelete, Body().U32(*handle))) {
        return 0;
    }
    // The file is gone once its handle closes; a close that fails leaves the delete done.
    if (Send(VeskCmdIoClose, Body().U32(*handle), nullptr, 0, nullptr, HandleEffect::kCloses)) {
        *handle = 0;
    }
    // Returns 1 even when the close failed. *handle is then still nonzero and the caller has to
    // close it.
    return 1;
}

VESK_API VeskBool VeskIoSetSize(uint32_t handle, uint32_t sizeLow, uint32_t sizeHigh) {
    if (handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(VeskCmdIoSetSize, Body().U32(handle).I64(Join(sizeLow, sizeHigh))) ? 1 : 0;
}

VESK_API VeskBool VeskIoSetPosition(uint32_t handle, uint32_t positionLow,
                                    uint32_t positionHigh) {
    if (handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(VeskCmdIoSetPosition, Body().U32(handle).I64(Join(positionLow, positionHigh)))
               ? 1
               : 0;
}

VESK_API VeskBool VeskIoCopy(uint32_t sourceHandle, const VeskChar* destination,
                             uint32_t copyFlags, uint32_t ioFlags) {
    if (sourceHandle == 0 || destination == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    // Allocated once for the whole copy and freed on every path below, after the target is closed.
    void* chunk = std::malloc(kCopyChunk);
    if (chunk == nullptr) {
        return Fail(kErrorNotEnoughMemory);
    }
    std::uint32_t target = 0;
    bool copied = false;
    std::uint32_t error = 0;
    // Generic write; overwrite-if or create; share read; non-directory, sequential only.
    if (VeskIoCreate(&target, nullptr, destination, 0x120116,
                     (copyFlags & VeskCopyReplace) != 0 ? 6 : 1, 1, 0x2 | 0x8, ioFlags)) {
        // Both files are transferred at their current positions.
        for (;;) {
            std::uint32_t read = 0;
            // Offset 0 with transfer flag 1, as in the write below: each pass continues from where
            // the last one left the handle's position.
            if (!VeskIoRead(sourceHandle, chunk, kCopyChunk, 0, 0, 1, &read)) {
                error = GetLastError();
                // An end-of-file error counts as a finished copy. Any other read error ends it as
                // failed.
                copied = error == kErrorHandleEof;
                break;
            }
            // Zero bytes read also means the source is finished, with nothing left to write.
            if (read == 0) {
                copied = true;
                break;
            }
            // Passing null for bytesWritten makes a short write fail with kErrorInvalidData
            // instead of silently losing bytes.
            if (!VeskIoWrite(target, chunk, read, 0, 0, 1, nullptr)) {
                error = GetLastError();
                break;
            }
        }
        // Runs on every path once the target was created. Its result is ignored, and the last
        // error set below replaces anything it left.
        VeskIoClose(&target);
    } else {
        error = GetLastError();
    }
    std::free(chunk);
    // End-of-file is cleared, so a finished copy leaves 0. A failed one leaves the error from
    // create, read or write.
    SetLastError(error == kErrorHandleEof ? 0 : error);
    return copied ? 1 : 0;
}

VESK_API VeskBool VeskIoMove(uint32_t handle, const VeskChar* newName, uint32_t linkFlags) {
    return NamedLink(VeskCmdIoMove, handle, newName, linkFlags);
}

VESK_API VeskBool VeskIoCreateHardLink(uint32_t handle, const VeskChar* linkName,
                                       uint32_t linkFlags) {
    return NamedLink(VeskCmdIoCreateHardLink, handle, linkName, linkFlags);
}

VESK_API VeskBool VeskIoCreateSymbolicLink(uint32_t handle, const VeskChar* target,
                                           uint32_t symlinkFlags, uint32_t linkFlags) {
    std::uint16_t bytes = 0;
    // Unlike NamedLink, this body carries two flag words, symlinkFlags then linkFlags, before the
    // counted target.
    if (handle == 0 || target == nullptr || !TextBytes(target, &bytes)) {
        return Fail(kErrorInvalidParameter);
    }
    Body body;
    body.U32(handle).U32(symlinkFlags).U32(linkFlags).Text(target, bytes);
    return Send(VeskCmdIoCreateSymbolicLink, body) ? 1 : 0;
}

VESK_API VeskBool VeskIoDeleteSymbolicLink(uint32_t handle) {
    // Removes the link by its tag alone, through the same request as VeskIoDeleteReparsePoint with
    // a zeroed GUID.
    return DeleteTag(handle, 0xA000000C);
}

VESK_API VeskBool VeskIoSetMountPoint(uint32_t handle, const VeskChar* target,
                                      uint32_t linkFlags) {
    return NamedLink(VeskCmdIoSetMountPoint, handle, target, linkFlags);
}

VESK_API VeskBool VeskIoDeleteMountPoint(uint32_t handle) {
    return DeleteTag(handle, 0xA0000003);
}

VESK_API VeskBool VeskIoSetReparsePoint(uint32_t handle, uint32_t tag, const VeskGuid* guid,
                                        const void* data, uint16_t dataLength) {
    // Null data is allowed only with dataLength 0. The 16-bit length parameter caps the data at
    // 65535 bytes.
    if (handle == 0 || guid == nullptr || (data == nullptr && dataLength != 0)) {
        return Fail(kErrorInvalidParameter);
    }
    Body body;
    // Layout: handle, tag, the 16 GUID bytes, then the data length and the data.
    body.U32(handle).U32(tag).Raw(guid, 16).U16(dataLength).Raw(data, dataLength);
    return Send(VeskCmdIoSetReparsePoint, body) ? 1 : 0;
}

VESK_API VeskBool VeskIoDeleteReparsePoint(uint32_t handle, uint32_t tag, const VeskGuid* guid) {
    if (handle == 0 || guid == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(VeskCmdIoDeleteReparsePoint, Body().U32(handle).U32(tag).Raw(guid, 16)) ? 1 : 0;
}

VESK_API VeskBool VeskIoSetObjectId(uint32_t handle, const void* objectId64) {
    return ObjectId(VeskCmdIoSetObjectId, handle, objectId64);
}

VESK_API VeskBool VeskIoSetObjectIdExtended(uint32_t handle, const void* objectId64) {
    return ObjectId(VeskCmdIoSetObjectIdExtended, handle, objectId64);
}

VESK_API VeskBool VeskIoDeleteObjectId(uint32_t handle) {
    return HandleOnly(VeskCmdIoDeleteObjectId, handle);
}

VESK_API VeskBool VeskIoGetObjectId(uint32_t handle, uint32_t createIfMissing,
                                    void* objectId64) {
    if (handle == 0 || objectId64 == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    // The reply is read straight into the caller's 64-byte buffer. createIfMissing is passed
    // through as is.
    return Send(VeskCmdIoGetObjectId, Body().U32(handle).U32(createIfMissing), objectId64, 64)
               ? 1
               : 0;
}

VESK_API VeskBool VeskIoGetSize(uint32_t handle, VeskFileSize* size) {
    if (handle == 0 || size == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    // The reply capacity is exactly sizeof(VeskFileSize), so the driver's reply fills the caller's
    // struct directly.
    return Send(VeskCmdIoGetSize, Body().U32(handle), size, sizeof *size) ? 1 : 0;
}

VESK_API VeskBool VeskIoGetInformation(uint32_t handle, VeskFileInformation* information) {
    if (handle == 0 || information == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    return Send(VeskCmdIoGetInformation, Body().U32(handle), information, sizeof *information)
               ? 1
               : 0;
}

VESK_API VeskBool VeskIoSetInformation(uint32_t handle, uint32_t creationLow,
                                       uint32_t creationHigh, uint32_t lastAccessLow,
                                       uint32_t lastAccessHigh, uint32_t lastWriteLow,
                                       uint32_t lastWriteHigh, uint32_t changeLow,
                                       uint32_t changeHigh, uint32_t attributes) {
    if (handle == 0) {
        return Fail(kErrorInvalidParameter);
    }
    Body body;
    // Four timestamps, each joined to 64 bits, then the attributes. Every field is sent as given,
    // with no local check of its value.
    body.U32(handle)
        .I64(Join(creationLow, creationHigh))
        .I64(Join(lastAccessLow, lastAccessHigh))
        .I64(Join(lastWriteLow, lastWriteHigh))
        .I64(Join(changeLow, changeHigh))
        .U32(attributes);
    return Send(VeskCmdIoSetInformation, body) ? 1 : 0;
}

VESK_API VeskBool VeskIoFlush(uint32_t handle) {
    return HandleOnly(VeskCmdIoFlush, handle);
}

VESK_API VeskBool VeskIoSetSecurity(uint32_t handle, uint32_t securityInformation,
                                    const void* descriptor) {
    if (handle == 0 || descriptor == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    const auto* d = static_cast<const std::uint8_t*>(descriptor);
    // The revision byte must be 1. Any other value is refused before the control word is read.
    if (d[0] != 1) {
        return Fail(kErrorInvalidSecurityDescriptor);
    }
    std::uint16_t control;
    std::memcpy(&control, d + 2, sizeof control);
    // Control bit 0x8000 marks a self-relative descriptor, the only form whose bytes can be copied
    // as one block.
    if ((control & 0x8000) == 0) {
        return Fail(kErrorInvalidParameter);  // absolute: its parts are pointers, not offsets
    }
    // The length comes from the descriptor's own offsets and sizes, so nothing is copied past its
    // furthest part.
    const std::uint32_t length = SelfRelativeLength(d);
    Body body;
    // Body: handle, descriptor length, security information, the descriptor bytes, then 20 zero
    // bytes.
    body.U32(handle).U32(length).U32(securityInformation).Raw(descriptor, length).Zeros(20);
    return Send(VeskCmdIoSetSecurity, body) ? 1 : 0;
}

VESK_API VeskBool VeskIoTakeOwnership(uint32_t handle) {
    // Must be large enough for the owner descriptor user::TokenOwnerDescriptor writes. Its size is
    // passed as the limit.
    std::uint8_t descriptor[1024];
    std::uint32_t length = 0;
    // First tried with false, then with true only if that fails. If both fail, the second error is
    // the one returned.
    std::uint32_t error = user::TokenOwnerDescriptor(false, descriptor, sizeof descriptor, &length);
    if (error != 0) {
        error = user::TokenOwnerDescriptor(true, descriptor, sizeof descriptor, &length);
    }
    if (error != 0) {
        return Fail(error);
    }
    // Sends only the owner part, so the file's other security settings are not in the request.
    return VeskIoSetSecurity(handle, VeskSecurityOwner, descriptor);
}

}  // extern "C"
