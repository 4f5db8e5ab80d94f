// Any frame a loader or a host could send is either refused or decoded into something that
// encodes back to the same frame: never a crash, never a read past the frame. The first byte picks
// the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "host_control_protocol.h"

namespace {

// The frame as EncodeX wrote it, without its length word.
std::vector<std::uint8_t> WithoutLength(std::vector<std::uint8_t> frame) {
    if (frame.size() < 4) {
        std::abort();
    }
    frame.erase(frame.begin(), frame.begin() + 4);
    return frame;
}

void Check(bool same) {
    if (!same) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> frame(data + 1, size - 1);
    const std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    switch (data[0] % 3) {
        case 0: {
            host_control::Request request;
            if (host_control::DecodeRequest(frame, &request)) {
                Check(WithoutLength(host_control::EncodeRequest(request)) == bytes);
            }
            break;
        }
        case 1: {
            host_control::Reply reply;
            if (host_control::DecodeReply(frame, &reply)) {
                Check(WithoutLength(host_control::EncodeReply(reply.status, reply.body)) == bytes);
            }
            break;
        }
        default: {
            host_control::HostStatus status;
            if (host_control::DecodeStatusBody(frame, &status)) {
                Check(host_control::EncodeStatusBody(status) == bytes);
            }
            break;
        }
    }
    return 0;
}
