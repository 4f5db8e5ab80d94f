// The request transport every control and I/O request goes through: the 4-byte command code and
// the payload, answered by the driver in the calling thread. Uses the initialised library's
// connection, or one without connection context when there is none, which the driver refuses
// while another process holds its only connection.
//
// The driver closes a connection's file handles when the connection ends. Without an initialised
// library a request that opens a handle therefore keeps its connection (the held connection), and
// later requests use it, until the last handle opened through it is closed.
#pragma once

#include <cstdint>

namespace vesk::engine {

// What a successful request does to the handles the library's connection holds.
enum class HandleEffect : std::uint8_t { kNone, kOpens, kCloses };

// True on success, with *replyLength (may be nullptr) set and the last error 0. On failure the
// last error is the low 16 bits of the platform's result, or 8 when memory ran out.
bool SendRequest(std::uint32_t command, const void* payload, std::uint32_t payloadLength,
                 void* reply, std::uint32_t replyCapacity, std::uint32_t* replyLength,
                 HandleEffect effect = HandleEffect::kNone);

}  // namespace vesk::engine
