#include "requests.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "instance.h"
#include "last_error.h"

namespace vesk::engine {

namespace {

// The held connection of a library without VeskInitialize, and how many handles opened through
// it are still open.
std::mutex heldMutex;
user::PortHandle heldPort;      // protected by heldMutex
std::uint32_t heldHandles = 0;  // protected by heldMutex

user::PortHandle HeldPort() {
    std::lock_guard lock(heldMutex);
    return heldPort;
}

// After a request on a connection that is not the initialised library's: keep it while it holds
// handles, give it up when the last one closed or the connection is gone.
void AfterRequest(const user::PortHandle& port, bool succeeded, HandleEffect effect) {
    user::PortHandle release;
    {
        std::lock_guard lock(heldMutex);
        const bool isHeld = heldPort != nullptr && heldPort == port;
        if (succeeded && effect == HandleEffect::kOpens) {
            if (!isHeld && heldPort == nullptr) {
                heldPort = port;
            }
            ++heldHandles;
            return;
        }
        if (succeeded && effect == HandleEffect::kCloses && isHeld && heldHandles != 0) {
            --heldHandles;
        }
        // A host that ended took the connection and every handle of it along.
        const bool gone = !succeeded && user::PortGone(port);
        if (isHeld && (heldHandles == 0 || gone)) {
            release = std::move(heldPort);
            heldPort = nullptr;
            heldHandles = 0;
        } else if (!isHeld) {
            release = port;  // a temporary connection
        }
    }
    if (release) {
        user::ClosePort(release);
    }
}

}  // namespace

namespace {

// One request on the initialised library's connection, the held one or a temporary one.
// *portGone: it failed because a held connection had ended.
bool SendOnce(std::uint32_t command, const void* payload, std::uint32_t payloadLength,
              void* reply, std::uint32_t replyCapacity, std::uint32_t* replyLength,
              HandleEffect effect, bool* heldGone) {
    *heldGone = false;
    user::PortHandle port = LibraryPort();
    bool outsideLibrary = false;  // a held or temporary connection
    bool held = false;
    if (!port) {
        port = HeldPort();
        outsideLibrary = held = port != nullptr;
    }
    if (!port) {
        const platform::HRESULT result =
            user::ConnectCommunicationPort(kPortName, nullptr, 0, &port);
        if (result != 0) {
            SetLastError(ErrorFromResult(result));
            return false;
        }
        outsideLibrary = true;
    }
    std::uint8_t* message = reinterpret_cast<std::uint8_t*>(&command);
    std::uint8_t* block = nullptr;
    std::uint32_t error = 0;
    if (payloadLength != 0) {
        block = static_cast<std::uint8_t*>(std::malloc(payloadLength + sizeof command));
        if (block == nullptr) {
            error = kErrorNotEnoughMemory;
        } else {
            std::memcpy(block, &command, sizeof command);
            std::memcpy(block + sizeof command, payload, payloadLength);
            message = block;
        }
    }
    if (error == 0) {
        std::uint32_t returned = 0;
        const platform::HRESULT result =
            user::SendMessage(port, message, payloadLength + sizeof command, reply,
                              reply != nullptr ? replyCapacity : 0, &returned);
        if (result != 0) {
            error = ErrorFromResult(result);
        } else if (replyLength != nullptr) {
            *replyLength = returned;
        }
    }
    std::free(block);
    if (outsideLibrary) {
        *heldGone = held && error != 0 && user::PortGone(port);
        AfterRequest(port, error == 0, effect);
    }
    SetLastError(error);
    return error == 0;
}

}  // namespace

bool SendRequest(std::uint32_t command, const void* payload, std::uint32_t payloadLength,
                 void* reply, std::uint32_t replyCapacity, std::uint32_t* replyLength,
                 HandleEffect effect) {
    if (payload == nullptr) {
        payloadLength = 0;
    }
    if (payloadLength > 0xFFFFFFFFu - sizeof(command)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    bool heldGone = false;
    if (SendOnce(command, payload, payloadLength, reply, replyCapacity, replyLength, effect,
                 &heldGone)) {
        return true;
    }
    // The held connection had ended (its handles with it): the request goes on a new one.
    if (heldGone) {
        return SendOnce(command, payload, payloadLength, reply, replyCapacity, replyLength, effect,
                        &heldGone);
    }
    return false;
}

}  // namespace vesk::engine
