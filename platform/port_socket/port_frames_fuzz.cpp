// Any frame body either end could receive is refused or read within its bounds: never a crash,
// never a part that reaches past the body, and a notify frame's entries tile its body exactly.
// The first byte picks the parser (and a frame type or capacity for those that take one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame_parsing.h"

namespace {

using port_socket::Bytes;

// Aborting makes the fuzzer keep the input as a crash.
void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool Within(Bytes part, Bytes body) {
    // An empty span passes whatever its pointer, since nothing is read through it.
    return part.empty() ||
           (part.data() >= body.data() && part.data() + part.size() <= body.data() + body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte is the selector; only the rest is the body.
    const Bytes body(data + 1, size - 1);
    const std::uint8_t choice = data[0];
    // Values 4 and 5 both reach the notify case, giving SplitNotify two sixths of the inputs.
    switch (choice % 6) {
        case 0: {
            port_socket::ConnectRequest request{};
            // With the high bit clear the type is a multiple of 6 below 128, never kFrameConnect,
            // so any success with such a type trips no check yet shows as a parse that should not
            // have happened only through the checks below.
            const std::uint16_t type = choice & 0x80 ? port_socket::kFrameConnect : choice;
            if (port_socket::ParseConnect(type, body, &request)) {
                Check(Within(request.context, body));
                Check(request.context.size() == request.fixed.contextLength);
                Check(request.fixed.windowMessages != 0 && request.fixed.windowBytes != 0);
            }
            break;
        }
        case 1: {
            port_socket::SendRequest request{};
            if (port_socket::ParseSend(body, &request)) {
                Check(Within(request.outputPrefix, body) && Within(request.message, body));
                Check(request.outputPrefix.size() <= port_socket::kOutputPrefixLength);
                Check(request.outputPrefix.size() <= request.fixed.outputCapacity);
                // Fixed part, prefix and message together account for every byte of the body.
                Check(sizeof(port_socket::SendBody) + request.outputPrefix.size() +
                          request.message.size() ==
                      body.size());
            }
            break;
        }
        case 2: {
            port_socket::CreditBody credit{};
            (void)port_socket::ParseCredit(body, &credit);
            port_socket::ConnectReplyBody reply{};
            (void)port_socket::ParseConnectReply(port_socket::kFrameConnectReply, body, &reply);
            break;
        }
        case 3: {
            port_socket::SendReply reply{};
            const std::uint32_t capacity = choice >> 3;  // 0 to 31 bytes of output room
            if (port_socket::ParseSendReply(body, capacity, &reply)) {
                Check(Within(reply.output, body));
                Check(reply.output.size() <= capacity);
                Check(reply.fixed.replyLength <= reply.output.size());
            }
            break;
        }
        default: {
            std::vector<port_socket::NotifyEntry> entries;
            if (port_socket::SplitNotify(body, &entries)) {
                std::size_t at = 0;
                for (const auto& entry : entries) {
                    Check(entry.offset == at + 4);
                    Check(entry.length >= port_socket::kMessageHeaderLength);
                    at = entry.offset + entry.length;
                }
                Check(at == body.size() && !entries.empty());
            } else {
                // A refused body leaves the vector as empty as it started.
                Check(entries.empty());
            }
            break;
        }
    }
    return 0;
}
