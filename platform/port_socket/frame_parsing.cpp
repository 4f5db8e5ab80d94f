/*
 * Each parser copies a body's packed fixed part with memcpy, so received bytes need no alignment,
 * then checks every length the part announces against the body's size and the limits in frames.h.
 * Only after every check passes does it fill the caller's structure, and the spans it stores point
 * into the caller's body, valid only while that buffer lives. SplitNotify likewise appends its
 * entries only when they tile the body exactly.
 */
#include "frame_parsing.h"

#include <algorithm>
#include <cstring>

namespace port_socket {
namespace {

template <typename T>
bool Fixed(Bytes body, T* out) {
    // A body shorter than the fixed part is refused before any copy.
    if (body.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(out, body.data(), sizeof(T));
    return true;
}

}  // namespace

bool ParseConnect(std::uint16_t type, Bytes body, ConnectRequest* request) {
    ConnectBody fixed{};
    if (type != kFrameConnect || !Fixed(body, &fixed)) {
        return false;
    }
    // contextLength is 16 bits, so the sum cannot overflow; extra bytes after the context are
    // refused as well as missing ones.
    if (fixed.version != kProtocolVersion || body.size() != sizeof fixed + fixed.contextLength ||
        fixed.windowMessages == 0 || fixed.windowBytes == 0) {
        return false;
    }
    request->fixed = fixed;
    request->context = body.subspan(sizeof fixed);
    return true;
}

bool ParseSend(Bytes body, SendRequest* request) {
    SendBody fixed{};
    if (!Fixed(body, &fixed)) {
        return false;
    }
    const std::size_t rest = body.size() - sizeof fixed;
    // The prefix is bounded by the sender's capacity, by 64 bytes and by what arrived; everything
    // after it is the message, which may be empty.
    if (fixed.outputCapacity > kMaxMessageLength ||
        fixed.outputPrefixLength > std::min(fixed.outputCapacity, kOutputPrefixLength) ||
        fixed.outputPrefixLength > rest) {
        return false;
    }
    request->fixed = fixed;
    request->outputPrefix = body.subspan(sizeof fixed, fixed.outputPrefixLength);
    request->message = body.subspan(sizeof fixed + fixed.outputPrefixLength);
    return true;
}

bool ParseCredit(Bytes body, CreditBody* credit) {
    return body.size() == sizeof *credit && Fixed(body, credit);
}

bool ParseConnectReply(std::uint16_t type, Bytes body, ConnectReplyBody* reply) {
    return type == kFrameConnectReply && body.size() == sizeof *reply && Fixed(body, reply);
}

bool ParseSendReply(Bytes body, std::uint32_t outputCapacity, SendReply* reply) {
    SendReplyBody fixed{};
    if (!Fixed(body, &fixed)) {
        return false;
    }
    // outputLength must equal exactly the bytes after the fixed part, and replyLength lies within
    // it.
    if (fixed.outputLength != body.size() - sizeof fixed || fixed.outputLength > outputCapacity ||
        fixed.replyLength > fixed.outputLength) {
        return false;
    }
    reply->fixed = fixed;
    reply->output = body.subspan(sizeof fixed);
    return true;
}

bool SplitNotify(Bytes body, std::vector<NotifyEntry>* entries) {
    const std::size_t first = entries->size();
    // A body over kMaxFrameBody makes size differ from body.size(), so the loop does not run and
    // the check below refuses it.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(body.size(), kMaxFrameBody));
    std::uint32_t at = 0;
    while (size == body.size() && at < size) {
        std::uint32_t length = 0;
        if (size - at < 4) {
            break;
        }
        std::memcpy(&length, body.data() + at, 4);
        // size - at is at least 4 here, so the subtraction cannot wrap. A 24-byte body starting
        // with length 20 gives one entry, offset 4 and length 20, leaving at at 24.
        if (length < kMessageHeaderLength || length > size - at - 4) {
            break;
        }
        entries->push_back(NotifyEntry{at + 4, length});
        at += 4 + length;
    }
    // A partial or empty split removes only the entries added by this call.
    if (at != body.size() || body.empty()) {
        entries->resize(first);
        return false;
    }
    return true;
}

}  // namespace port_socket
