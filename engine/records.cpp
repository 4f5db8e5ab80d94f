/*
 * Turns a record that has passed RecordIsSound into the client's VeskNotification and
 * VeskOperationData. Scalar fields are copied out of the header and payload, while the name, SID,
 * texts and data are pointers into the record itself, so the record must stay alive and unchanged
 * while the client uses them. FillFileSystemData picks the payload layout by operation.
 * VeskGetTransferredLength later reads a cut transfer's count back out of the record through the
 * Transfer data pointer.
 */
#include "records.h"

#include <cstring>

#include "last_error.h"
#include "wire/port_wire.h"

namespace vesk::engine {

using namespace vesk::wire;

namespace {

// memcpy keeps reads defined at whatever unaligned offset the name and SID leave the payload.
template <typename T>
T ReadAt(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

const VeskChar* TextAt(const std::uint8_t* at) {
    return reinterpret_cast<const VeskChar*>(at);
}

void FillFileSystemData(std::uint32_t operation, const std::uint8_t* p, VeskOperationData* d) {
    switch (operation) {
        case VeskOpCreate: {
            const auto c = ReadAt<CreatePayload>(p);
            // The braced list follows the client struct's member order, which differs from the
            // wire order, so each field is named explicitly.
            d->Create = {c.Kind,        c.DesiredAccess, c.Attributes,     c.Disposition,
                         c.ShareAccess, c.CreateOptions, c.AllocationSize, c.Result};
            break;
        }
        case VeskOpClose:
            d->Close.Kind = ReadAt<ClosePayload>(p).Kind;
            break;
        case VeskOpRead:
        case VeskOpWrite: {
            const auto t = ReadAt<TransferPayload>(p);
            // Data skips the cut count's bytes when VeskTransferCut is set and is null when no
            // data bytes follow, so a client never reads the count as data.
            d->Transfer = {
                t.Key,
                t.RequestedLength,
                t.Offset,
                t.Kind,
                t.Flags,
                t.Length,
                (t.Flags & VeskTransferHasData) != 0
                    ? p + kTransferPayloadLength +
                          ((t.Flags & VeskTransferCut) != 0 ? kTransferredLength : 0)
                    : nullptr};
            break;
        }
        case VeskOpMount:
        case VeskOpAttach: {
            const auto v = ReadAt<VolumePayload>(p);
            d->Volume = {v.FileSystemType, v.DeviceType, v.VolumeFlags};
            break;
        }
        case VeskOpLabel:
            // The text is taken up to its terminator, which RecordIsSound found from offset 2; the
            // header's length field is not used for it.
            d->Label.Label = TextAt(p + sizeof(LabelPayloadHeader));
            break;
        case VeskOpLink:
        case VeskOpRename: {
            const auto l = ReadAt<LinkPayloadHeader>(p);
            d->Link = {l.ReplaceIfExists, TextAt(p + sizeof l), l.TargetVolumePrefixLength};
            break;
        }
        case VeskOpAllocation:
        case VeskOpSize:
        case VeskOpPosition:
        case VeskOpValidLength:
        case VeskOpExtend:
            d->Value.Value = ReadAt<Int64Payload>(p).Value;
            break;
        case VeskOpBasic: {
            const auto b = ReadAt<BasicPayload>(p);
            d->Basic = {b.CreationTime, b.LastAccessTime, b.LastWriteTime, b.ChangeTime,
                        b.Attributes};
            break;
        }
        case VeskOpSecurity: {
            const auto s = ReadAt<SecurityPayloadHeader>(p);
            d->Security = {s.ProtectionFlags, s.InformationTypes, s.DescriptorLength, p + sizeof s};
            break;
        }
        case VeskOpEa:
        case VeskOpQuota:
            d->Sized = {ReadAt<DataPayloadHeader>(p).DataLength, p + sizeof(DataPayloadHeader)};
            break;
        case VeskOpCompress:
            d->Compression.State = ReadAt<CompressPayload>(p).State;
            break;
        case VeskOpObjectId: {
            const auto o = ReadAt<ObjectIdPayload>(p);
            d->ObjectId.Kind = o.Kind;
            std::memcpy(d->ObjectId.ObjectId, o.Block, sizeof o.Block);
            break;
        }
        case VeskOpShrink: {
            const auto s = ReadAt<ShrinkPayload>(p);
            d->Shrink = {s.NewSectorCount, s.Action};
            break;
        }
        case VeskOpReparse: {
            const auto r = ReadAt<ReparsePayloadHeader>(p);
            VeskReparseData& out = d->Reparse;
            out.Tag = r.Tag;
            std::memcpy(out.Guid, r.Guid, sizeof r.Guid);
            out.Kind = r.ReparseKind;
            out.Flags = r.ReparseFlags;
            out.Action = r.Action;
            // Only symbolic links and mount points carry a target; for other kinds the text after
            // the header is ignored and the prefix length is reported as 0.
            const bool named =
                r.ReparseKind == VeskReparseSymbolicLink || r.ReparseKind == VeskReparseMountPoint;
            out.Target = named ? TextAt(p + sizeof r) : nullptr;
            out.TargetVolumePrefixLength = named ? r.TargetVolumePrefixLength : 0;
            break;
        }
        default:
            break;  // no payload
    }
}

}  // namespace

void FillClientRecords(std::span<const std::uint8_t> record, VeskNotification* n,
                       VeskOperationData* d) {
    const auto h = ReadAt<NotificationHeader>(record.data());
    // These are the same offsets RecordIsSound checked; e.g. a 6-byte name and a one-sub-authority
    // SID put the payload 6 + 12 bytes past kNotificationFixedLength.
    const std::uint8_t* sid = record.data() + kNotificationFixedLength + h.NameLength;
    const std::uint8_t* payload = sid + 8 + 4 * sid[1];
    n->Impersonated = h.Impersonated;
    n->Category = h.Category;
    n->Operation = h.Operation;
    n->Status = h.Status;
    n->ThreadId = h.ThreadId;
    n->ProcessId = h.ProcessId;
    n->SessionId = h.SessionId;
    n->AuthenticationId = {h.AuthenticationIdLow, h.AuthenticationIdHigh};
    n->Sid = sid;
    n->VolumeId = h.VolumeId;
    n->FileObjectId = h.FileObjectId;
    n->Name = TextAt(record.data() + sizeof h);
    n->VolumePrefixLength = h.VolumePrefixLength;
    // Zeroing the whole union first means an operation without payload, or a process operation
    // that is not read, leaves no pointer from an earlier record.
    std::memset(d, 0, sizeof *d);
    if (h.Category == VeskCategoryProcess) {
        if (h.Operation == VeskOpProcessCreate || h.Operation == VeskOpProcessExit) {
            const auto p = ReadAt<ProcessPayload>(payload);
            d->Process = {p.ProcessId, p.ParentProcessId};
        }
    } else {
        FillFileSystemData(h.Operation, payload, d);
    }
}

}  // namespace vesk::engine

extern "C" {

VESK_API VeskBool VeskGetTransferredLength(const VeskNotification* notification,
                                           const VeskOperationData* data, uint64_t* transferred) {
    // Only file-system reads and writes have a transferred length; anything else, or a null
    // argument, sets invalid parameter and returns 0.
    if (notification == nullptr || data == nullptr || transferred == nullptr ||
        notification->Category != VeskCategoryFileSystem ||
        (notification->Operation != VeskOpRead && notification->Operation != VeskOpWrite)) {
        vesk::engine::SetLastError(vesk::engine::kErrorInvalidParameter);
        return 0;
    }
    // The flags tested below are client copies of the wire flags, so the public and wire bit
    // values must agree.
    static_assert(std::uint32_t{VeskTransferDataCut} == std::uint32_t{vesk::wire::VeskTransferCut});
    static_assert(std::uint32_t{VeskTransferMapped} == std::uint32_t{vesk::wire::VeskTransferMapped});
    const VeskTransferData& t = data->Transfer;
    *transferred = t.Length;
    // Without a cut, the result is Length; with a cut, it is the 64-bit count just before the
    // data, e.g. 5000 for a 3-byte copy of a 5000-byte write.
    if ((t.Flags & VeskTransferDataCut) != 0 && t.Data != nullptr) {
        // The count travels just before the data (the library laid the record out so).
        std::memcpy(transferred, t.Data - vesk::wire::kTransferredLength, sizeof *transferred);
    }
    return 1;
}

}  // extern "C"
