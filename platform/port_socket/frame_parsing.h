// Reading the bodies of the port's frames: every length in them comes from the other end of the
// socket, so each is checked against what arrived and the protocol's limits before anything is
// taken from the body. Both ends use these; a false answer ends the connection.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frames.h"

namespace port_socket {

using Bytes = std::span<const std::uint8_t>;

// Server end.
struct ConnectRequest {
    ConnectBody fixed;
    Bytes context;
};
// The first frame: the protocol's version, a window that lets something through, and exactly
// contextLength bytes of context.
bool ParseConnect(std::uint16_t type, Bytes body, ConnectRequest* request);

struct SendRequest {
    SendBody fixed;
    Bytes outputPrefix;  // what the sender's output buffer starts with
    Bytes message;       // the control message
};
bool ParseSend(Bytes body, SendRequest* request);
bool ParseCredit(Bytes body, CreditBody* credit);

// Client end.
bool ParseConnectReply(std::uint16_t type, Bytes body, ConnectReplyBody* reply);

struct SendReply {
    SendReplyBody fixed;
    Bytes output;  // fixed.outputLength bytes, at most the sender's capacity
};
bool ParseSendReply(Bytes body, std::uint32_t outputCapacity, SendReply* reply);

// A notify frame's entries, each a port message header and a notification: where each starts in
// the body and how long it is. False (and no entry) unless the entries fill the body exactly.
struct NotifyEntry {
    std::uint32_t offset;
    std::uint32_t length;
};
bool SplitNotify(Bytes body, std::vector<NotifyEntry>* entries);

}  // namespace port_socket
