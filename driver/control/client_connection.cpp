/*
 * Implements the port callbacks and tear-down paths of the single client connection. Connect
 * checks the context and takes a reference on both excluded threads before storing anything, and
 * stores the client port last. Disconnect, Deactivate and Shutdown each first clear the active
 * flag, options and categories, then close the port, drain the queue or release thread references
 * as their path needs. All this state is atomic, written here and read by capture code.
 */
#include "client_connection.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/debug_print.h"
#include "queue/event_queue.h"
#include "wire/port_wire.h"

namespace vesk::driver {

// Keeps the header's private kNoDataOption equal to the wire bit, so DataWithheld tests the bit
// clients send.
static_assert(wire::VeskConnectNoData == 0x1, "ClientConnection::kNoDataOption");

using namespace kernel;

NTSTATUS ClientConnection::Connect(ClientPort* clientPort, const void* context,
                                   std::uint32_t contextLength) {
    if (clientPort_.load() != nullptr) {
        return STATUS_PORT_CONNECTION_REFUSED;
    }
    if (context != nullptr && contextLength != 0) {
        if (contextLength != sizeof(wire::ConnectionContext)) {
            return STATUS_INVALID_MESSAGE;
        }
        wire::ConnectionContext ctx;
        std::memcpy(&ctx, context, sizeof ctx);
        Thread* first = nullptr;
        Thread* second = nullptr;
        // Both threads are looked up before any state changes; if the second fails, the first
        // reference is dropped, so a refused connect holds none.
        NTSTATUS status = LookupThreadByThreadId(ctx.ExcludedThreadId1, &first);
        if (NtSuccess(status)) {
            status = LookupThreadByThreadId(ctx.ExcludedThreadId2, &second);
            if (!NtSuccess(status)) {
                DereferenceObject(first);
            }
        }
        if (!NtSuccess(status)) {
            return status;
        }
        ReleaseExcludedThreads();  // a client that connected before without disconnecting cleanly
        options_.store(ctx.ConnectOptions);
        categories_.store(ctx.Categories);
        excluded_[0].store(first);
        excluded_[1].store(second);
    }
    // Set on every connect, with or without a context.
    seesData_.store(ClientPortSeesFileData(clientPort));
    clientPort_.store(clientPort);
    return STATUS_SUCCESS;
}

void ClientConnection::Disconnect() {
    ClearOptions();
    CloseClientPort(&clientPort_);
    // Drain returns how many records were discarded; Deactivate ignores that count.
    const std::uint64_t dropped = queue_.Drain();
    ReleaseExcludedThreads();
    // A client that dies in the middle of a stream takes nothing of what waited for it: say how
    // much, so that the loss is never silent.
    if (dropped != 0) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "vesk: the client left; %llu records waiting for it were dropped",
                      static_cast<unsigned long long>(dropped));
        DebugPrint(line);
    }
}

void ClientConnection::Deactivate() {
    ClearOptions();
    queue_.Drain();
}

void ClientConnection::Shutdown() {
    ClearOptions();
    ReleaseExcludedThreads();
}

void ClientConnection::ClearOptions() {
    active_.store(false);
    options_.store(0);
    categories_.store(0);
}

void ClientConnection::ReleaseExcludedThreads() {
    for (auto& slot : excluded_) {
        if (Thread* thread = slot.exchange(nullptr)) {
            DereferenceObject(thread);
        }
    }
}

}  // namespace vesk::driver
