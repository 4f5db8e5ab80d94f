/*
 * Subscribes to the kernel's process connector over a netlink socket and passes fork, exec, exit
 * and identity events to a sink on a listener thread. Start creates the socket, binds it to the
 * process group, sends a listen request, creates an eventfd and starts the thread. Run polls the
 * socket and the eventfd and translates each proc_event. The destructor sends ignore, signals the
 * eventfd, joins the thread and only then closes both descriptors.
 */
#include "process_connector.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/error_table.h"

namespace linux_kernel {

// Owned by the connector and read by the listener thread, which lives no longer than the
// connector's destructor.
struct ProcessConnector::State {
    int socket = -1;
    int stop = -1;  // eventfd that ends the listener
    Sink sink;
    std::thread listener;
};

namespace {

// Sends the subscription switch (listen or ignore).
bool SendOperation(int socket, proc_cn_mcast_op operation) {
    // Sized and aligned for one netlink header carrying a connector message with a single
    // multicast operation, and zero-filled.
    alignas(nlmsghdr) std::uint8_t request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))]{};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    std::memcpy(message->data, &operation, sizeof operation);
    // Succeeds only when the whole message was sent in one call.
    return send(socket, request, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
}

}  // namespace

// A nonzero signal in the low 7 bits gives 128 plus the signal, so 9 gives 137. Otherwise bits 8
// to 15 are the exit status, so 0x0300 gives 3.
std::uint32_t ExitCodeOfWaitStatus(std::int32_t waitStatus) {
    const int signal = waitStatus & 0x7F;
    if (signal != 0) {
        return 128U + static_cast<std::uint32_t>(signal);
    }
    return (static_cast<std::uint32_t>(waitStatus) >> 8) & 0xFFU;
}

// The output is cleared first, so it stays empty on every failure path.
kernel::NTSTATUS ProcessConnector::Start(Sink sink, std::unique_ptr<ProcessConnector>* connector) {
    connector->reset();
    const int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) {
        return platform::NtStatusFromErrno(errno);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joins the process-event multicast group.
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;  // the kernel picks a port id
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !SendOperation(fd, PROC_CN_MCAST_LISTEN)) {
        // errno is saved before close, which could change it.
        const int error = errno;
        close(fd);
        return platform::NtStatusFromErrno(error);
    }
    const int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        const int error = errno;
        close(fd);
        return platform::NtStatusFromErrno(error);
    }
    // The connector is published only after the socket, the eventfd and the thread all exist.
    std::unique_ptr<ProcessConnector> created(new ProcessConnector);
    created->state_ = std::make_unique<State>();
    created->state_->socket = fd;
    created->state_->stop = stop;
    created->state_->sink = std::move(sink);
    ProcessConnector* self = created.get();
    // The thread holds a raw pointer to the connector; this works because the destructor joins the
    // thread before the object goes away.
    created->state_->listener = std::thread([self] { self->Run(); });
    *connector = std::move(created);
    return kernel::STATUS_SUCCESS;
}

// A connector created by Start always has state; the check covers one that has none.
ProcessConnector::~ProcessConnector() {
    if (!state_) {
        return;
    }
    (void)SendOperation(state_->socket, PROC_CN_MCAST_IGNORE);
    const std::uint64_t one = 1;
    (void)!write(state_->stop, &one, sizeof one);
    if (state_->listener.joinable()) {
        state_->listener.join();
    }
    // The descriptors are closed only after the join, so Run never polls or reads a closed
    // descriptor.
    close(state_->socket);
    close(state_->stop);
}

void ProcessConnector::Run() {
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{state_->socket, POLLIN, 0}, {state_->stop, POLLIN, 0}};
        // Waits with no timeout on both descriptors; an interrupted poll is retried, and any other
        // error ends the thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop signal is checked before reading, so shutdown wins even when events are
        // waiting.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t received = recv(state_->socket, buffer, sizeof buffer, 0);
        // End of stream or an error other than ENOBUFS or EINTR ends the listener without telling
        // the sink.
        if (received <= 0) {
            if (received < 0 && errno == ENOBUFS) {
                // Events were lost under load; later ones still come.
                state_->sink({ProcessEvent::Kind::Overrun, 0, 0, 0, 0});
                continue;
            }
            if (received < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        int left = static_cast<int>(received);
        // NLMSG_OK compares the header's unsigned length with the signed count it is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
#pragma GCC diagnostic pop
            // Error and no-op netlink messages carry no process event.
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) {
                continue;
            }
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
            // Skips messages from other connectors and any too short to reach the event data.
            if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC ||
                message->len < offsetof(proc_event, event_data)) {
                continue;
            }
            proc_event event{};
            // The event starts zeroed and is copied only up to its own size, so a longer message
            // is cut off and a shorter one leaves the rest zero.
            std::memcpy(&event, message->data, std::min<std::size_t>(message->len, sizeof event));
            ProcessEvent out{};
            switch (event.what) {
                case proc_event::PROC_EVENT_FORK:
                    if (event.event_data.fork.child_pid != event.event_data.fork.child_tgid) {
                        continue;  // a new thread, not a new process
                    }
                    // A fork event carries the child's tgid, the parent's tgid and the parent's
                    // pid.
                    out = {ProcessEvent::Kind::Fork,
                           static_cast<std::uint32_t>(event.event_data.fork.child_tgid),
                           static_cast<std::uint32_t>(event.event_data.fork.parent_tgid),
                           static_cast<std::uint32_t>(event.event_data.fork.parent_pid), 0};
                    break;
                case proc_event::PROC_EVENT_EXEC:
                    out = {ProcessEvent::Kind::Exec,
                           static_cast<std::uint32_t>(event.event_data.exec.process_tgid), 0,
                           static_cast<std::uint32_t>(event.event_data.exec.process_pid), 0};
                    break;
                case proc_event::PROC_EVENT_EXIT:
                    // The exit belongs to the whole process only when the exiting pid equals its
                    // tgid; otherwise a thread ended.
                    out = {event.event_data.exit.process_pid == event.event_data.exit.process_tgid
                               ? ProcessEvent::Kind::Exit
                               : ProcessEvent::Kind::ThreadExit,
                           static_cast<std::uint32_t>(event.event_data.exit.process_tgid), 0,
                           static_cast<std::uint32_t>(event.event_data.exit.process_pid),
                           static_cast<std::int32_t>(event.event_data.exit.exit_code)};
                    break;
                // Changes of uid, gid or session all map to one identity event without further
                // detail.
                case proc_event::PROC_EVENT_UID:
                case proc_event::PROC_EVENT_GID:
                    out = {ProcessEvent::Kind::Identity,
                           static_cast<std::uint32_t>(event.event_data.id.process_tgid), 0,
                           static_cast<std::uint32_t>(event.event_data.id.process_pid), 0};
                    break;
                case proc_event::PROC_EVENT_SID:
                    out = {ProcessEvent::Kind::Identity,
                           static_cast<std::uint32_t>(event.event_data.sid.process_tgid), 0,
                           static_cast<std::uint32_t>(event.event_data.sid.process_pid), 0};
                    break;
                // Any other event type is dropped.
                default:
                    continue;
            }
            // The sink runs on the listener thread, one event at a time.
            state_->sink(out);
        }
    }
}

}  // namespace linux_kernel
