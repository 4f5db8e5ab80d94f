#include "mapping_support.h"

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace linux_fuse {
namespace {

// Newer than the kernel headers Debian 12 ships; the value is part of the kernel's ABI.
constexpr std::uint64_t kDirectIoAllowMmap = 1ull << 36;
constexpr std::uint32_t kInitExt = 1u << 30;  // FUSE_INIT_EXT: flags2 is meaningful

// The INIT request and its reply are read and written by the same worker, one after the other,
// before any other request exists: what the request offered waits for the reply in the thread.
thread_local std::uint64_t pendingInitUnique = 0;
thread_local bool pendingInitOffered = false;

ssize_t ReadDevice(int fd, void* buffer, size_t length, void*) {
    const ssize_t got = read(fd, buffer, length);
    if (got >= static_cast<ssize_t>(sizeof(fuse_in_header) + sizeof(fuse_init_in))) {
        fuse_in_header header;
        std::memcpy(&header, buffer, sizeof header);
        if (header.opcode == FUSE_INIT) {
            fuse_init_in init;
            std::memcpy(&init, static_cast<const char*>(buffer) + sizeof header, sizeof init);
            const std::uint64_t offered =
                (init.flags & kInitExt) != 0 ? std::uint64_t{init.flags2} << 32 : 0;
            pendingInitUnique = header.unique;
            pendingInitOffered = (offered & kDirectIoAllowMmap) != 0;
        }
    }
    return got;
}

ssize_t WriteDevice(int fd, struct iovec* iov, int count, void*) {
    if (pendingInitUnique != 0 && count >= 2 && iov[0].iov_len >= sizeof(fuse_out_header)) {
        fuse_out_header header;
        std::memcpy(&header, iov[0].iov_base, sizeof header);
        if (header.unique == pendingInitUnique) {
            pendingInitUnique = 0;
            // The reply is libfuse's own fuse_init_out; it asked for the extended flags when the
            // kernel offered them, and only then may flags2 be set.
            if (pendingInitOffered && header.error == 0 &&
                iov[1].iov_len >= offsetof(fuse_init_out, flags2) + sizeof(std::uint32_t)) {
                auto* reply = static_cast<fuse_init_out*>(iov[1].iov_base);
                if ((reply->flags & kInitExt) != 0) {
                    reply->flags2 |= static_cast<std::uint32_t>(kDirectIoAllowMmap >> 32);
                }
            }
        }
    }
    return writev(fd, iov, count);
}

}  // namespace

bool InstallMappingSupport(fuse_session* session) {
    static const fuse_custom_io io = {
        .writev = WriteDevice,
        .read = ReadDevice,
        .splice_receive = nullptr,
        .splice_send = nullptr,
    };
    return fuse_session_custom_io(session, &io, fuse_session_fd(session)) == 0;
}

}  // namespace linux_fuse
