/*
 * Builds one notification record in a single non-paged block. The block holds a wire header filled
 * from the parameters, the acting thread's process and the thread's identity, then the name bytes,
 * two zero bytes and the identity's SID. The rest of the block is left for the caller to fill
 * through built->payload. The size is computed once, from the fixed length plus the name, SID and
 * payload lengths. The caller owns the block until FreeMessage releases it.
 */
#include "notification_builder.h"

#include "platform/kernel/system_time.h"

#include <cstring>

#include "core/pool_tags.h"
#include "identity/requestor_identity.h"
#include "platform/kernel/pool.h"

namespace vesk::driver {

using namespace kernel;

NTSTATUS BuildMessage(const MessageParameters& p, BuiltMessage* built) {
    ThreadIdentity identity;
    NTSTATUS status = QueryThreadIdentity(p.actingThread, &identity);
    if (!NtSuccess(status)) {
        return status;
    }
    const std::uint32_t nameLength = p.name != nullptr ? p.name->Length : 0;
    // Summed in 64 bits so that large parts cannot wrap around. Any total above UINT32_MAX fails
    // here, because TotalLength and built->totalLength are 32 bits.
    const std::uint64_t total = std::uint64_t{wire::kNotificationFixedLength} + nameLength +
                                identity.sidLength + p.payloadLength;
    if (total > UINT32_MAX) {
        // Every return after a successful QueryThreadIdentity frees the identity first.
        FreeThreadIdentity(&identity);
        return STATUS_INTEGER_OVERFLOW;
    }
    auto* block = static_cast<std::uint8_t*>(AllocatePool(PoolType::NonPaged, total, kTagMessage));
    if (block == nullptr) {
        FreeThreadIdentity(&identity);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    Process* process = ThreadToProcess(p.actingThread);
    wire::NotificationHeader header;
    // The first 8 bytes are the receiver's own once it has copied the record; on the wire they
    // carry the time of the operation (the platform's system time, 100 ns since 1601, UTC): the
    // kernel's own reading for an observed call, the request's arrival for an interposed one.
    const std::int64_t time = QuerySystemTime();
    std::memcpy(header.Reserved, &time, sizeof time);
    header.TotalLength = static_cast<std::uint32_t>(total);
    header.Impersonated = identity.impersonated ? 1 : 0;
    header.Category = p.category;
    header.Operation = p.operation;
    header.Status = p.status;
    header.ThreadId = ThreadId(p.actingThread);
    header.ProcessId = ProcessId(process);
    header.SessionId = ProcessSessionId(process);
    header.AuthenticationIdLow = identity.authenticationId.LowPart;
    header.AuthenticationIdHigh = identity.authenticationId.HighPart;
    header.VolumeId = p.volumeId;
    header.FileObjectId = p.fileObjectId;
    header.VolumePrefixLength = p.volumePrefixLength;
    header.NameLength = static_cast<std::uint16_t>(nameLength);
    header.PayloadLength = p.payloadLength;
    std::memcpy(block, &header, sizeof header);

    std::uint8_t* cursor = block + sizeof header;
    if (nameLength != 0) {
        std::memcpy(cursor, p.name->Buffer, nameLength);
        cursor += nameLength;
    }
    // Two zero bytes end the name, so the bytes that follow can be located even when the name is
    // empty (nameLength 0 still writes them).
    cursor[0] = 0;
    cursor[1] = 0;
    cursor += 2;
    std::memcpy(cursor, identity.sid, identity.sidLength);
    cursor += identity.sidLength;
    // Freed only after its SID bytes have been copied into the block.
    FreeThreadIdentity(&identity);

    built->message = reinterpret_cast<wire::NotificationHeader*>(block);
    // Points just past the SID: the rest of the block is left unwritten here for the caller.
    built->payload = cursor;
    built->totalLength = static_cast<std::uint32_t>(total);
    return STATUS_SUCCESS;
}

void FreeMessage(wire::NotificationHeader* message) { FreePool(message, kTagMessage); }

}  // namespace vesk::driver
