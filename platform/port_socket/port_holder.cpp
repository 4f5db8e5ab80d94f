/*
 * Asks the port server at a path who its connected client is: a fresh Unix stream socket carries
 * one holder-question header with an empty body, and the answer counts only if it arrives within
 * two seconds as a holder-reply header with a 4-byte body. Every failure along the way gives 0.
 * DescribeProcess turns a pid into a label from /proc.
 */
#include "port_holder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "frames.h"
#include "socket_io.h"

namespace port_socket {
namespace {

constexpr int kAnswerTimeoutMs = 2000;

}  // namespace

pid_t PortHolder(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL; an empty or too long path gives 0.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    pid_t holder = 0;
    FrameHeader question{0, kFrameHolder, 0, 0};
    iovec part{&question, sizeof question};
    FrameHeader header{};
    HolderReplyBody reply{};
    // Each step runs only if the one before succeeded; a wrong type or length leaves holder at 0.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        WriteAll(fd, &part, 1) && WaitReadable(fd, kAnswerTimeoutMs) == 1 &&
        ReadAll(fd, &header, sizeof header) && header.type == kFrameHolderReply &&
        header.bodyLength == sizeof reply && ReadAll(fd, &reply, sizeof reply)) {
        holder = static_cast<pid_t>(reply.process);
    }
    close(fd);
    return holder;
}

std::string DescribeProcess(pid_t process) {
    std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
    std::string name;
    // An unreadable or empty comm falls back to the bare pid.
    if (!std::getline(comm, name) || name.empty()) {
        return "process " + std::to_string(process);
    }
    return name + " (pid " + std::to_string(process) + ")";
}

}  // namespace port_socket
