#include "splice_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace linux_fuse {

SplicePipe* SplicePipe::ForThisThread(std::size_t capacity) {
    thread_local std::unique_ptr<SplicePipe> pipe;
    thread_local bool refused = false;  // one failed attempt is enough for this worker
    if (refused) {
        return nullptr;
    }
    if (pipe == nullptr) {
        pipe.reset(new SplicePipe);
    }
    if (pipe->fds_[0] < 0 || pipe->capacity_ < capacity) {
        if (!pipe->Open(capacity)) {
            refused = true;
            pipe.reset();
            return nullptr;
        }
    }
    return pipe.get();
}

SplicePipe::~SplicePipe() {
    Close();
}

bool SplicePipe::Open(std::size_t capacity) {
    Close();
    if (pipe2(fds_, O_CLOEXEC) != 0) {
        fds_[0] = fds_[1] = -1;
        return false;
    }
    // The whole read must fit: a splice into a full pipe would wait for a reader that never
    // comes. Beyond /proc/sys/fs/pipe-max-size only a privileged host may go.
    const int got = fcntl(fds_[0], F_SETPIPE_SZ, static_cast<int>(capacity));
    if (got < 0 || static_cast<std::size_t>(got) < capacity) {
        Close();
        return false;
    }
    capacity_ = static_cast<std::size_t>(got);
    return true;
}

void SplicePipe::Close() {
    for (int& fd : fds_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    capacity_ = 0;
}

ssize_t SplicePipe::Fill(int fd, off_t offset, std::size_t length) {
    loff_t at = offset;
    std::size_t moved = 0;
    while (moved < length) {
        // Non-blocking on the pipe side only: the pipe has room for the whole request, so a full
        // pipe would be a fault, never a reason to wait.
        const ssize_t n = splice(fd, &at, fds_[1], nullptr, length - moved, SPLICE_F_NONBLOCK);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            break;  // the end of the file
        }
        if (errno == EINTR) {
            continue;
        }
        if (moved == 0) {
            return -1;
        }
        break;  // as pread: the bytes read before the error
    }
    return static_cast<ssize_t>(moved);
}

bool SplicePipe::Drain(void* buffer, std::size_t count) {
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fds_[0], into + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            Reset();
            return false;
        }
    }
    return true;
}

void SplicePipe::Reset() {
    const std::size_t capacity = capacity_;
    if (!Open(capacity)) {
        Close();  // ForThisThread tries again at the next read
    }
}

}  // namespace linux_fuse
