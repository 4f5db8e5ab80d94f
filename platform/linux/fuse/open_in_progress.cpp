/*
 * Recovers the open-style system call a thread is blocked in, and the path it names, from the
 * thread's /proc entries. OpenInProgressOf parses /proc/<tid>/syscall into flags, a base
 * descriptor and the path's address in the caller's memory. AbsolutePathOf then reads that string
 * through /proc/<tid>/mem and puts the thread's working directory or descriptor target in front of
 * a relative path before normalizing it. AccessCheckedFor turns the flags into the R_OK/W_OK mask
 * the kernel checks. The thread must stay blocked between these calls, since its arguments and
 * memory are read live.
 */
#include "open_in_progress.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <vector>

#include "observed_names.h"

namespace linux_fuse {

namespace {

// Reads from the thread's memory; false when the address is not readable.
bool ReadMemory(pid_t thread, unsigned long long address, void* into, std::size_t size,
                std::size_t* got) {
    const std::string file = "/proc/" + std::to_string(thread) + "/mem";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The file offset is the address in the thread's address space; a short or failed read at an
    // unmapped address gives n <= 0 and so false.
    const ssize_t n = pread(fd, into, size, static_cast<off_t>(address));
    close(fd);
    if (n <= 0) {
        return false;
    }
    *got = static_cast<std::size_t>(n);
    return true;
}

std::optional<std::string> ReadString(pid_t thread, unsigned long long address) {
    std::string text;
    // Page by page: the string may end just before an unmapped page.
    constexpr unsigned long long kPage = 4096;
    while (text.size() < PATH_MAX) {
        char chunk[kPage];
        // Each read stops at the next page boundary, e.g. address 0x1ffe reads 2 bytes, then 4096
        // from 0x2000, so a readable page is never refused because the page after it is unmapped.
        const std::size_t room = kPage - (address % kPage);
        std::size_t got = 0;
        if (!ReadMemory(thread, address, chunk, room, &got)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == '\0') {
                text.append(chunk, i);
                return text;
            }
        }
        text.append(chunk, got);
        address += got;
    }
    // No terminating NUL was found by the time PATH_MAX bytes had been gathered.
    return std::nullopt;
}

std::optional<std::string> LinkOf(const std::string& path) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    // n equal to the buffer size may mean readlink truncated the target, so it is refused along
    // with errors.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::nullopt;
    }
    return std::string(target.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<OpenInProgress> OpenInProgressOf(pid_t thread) {
    const std::string file = "/proc/" + std::to_string(thread) + "/syscall";
    FILE* in = std::fopen(file.c_str(), "re");
    if (in == nullptr) {
        return std::nullopt;
    }
    long number = -1;
    unsigned long long a[6] = {};
    // The file holds the call number and six arguments in hex; later fields are left unread.
    const int fields = std::fscanf(in, "%ld %llx %llx %llx %llx %llx %llx", &number, &a[0], &a[1],
                                   &a[2], &a[3], &a[4], &a[5]);
    std::fclose(in);
    if (fields != 7) {
        return std::nullopt;  // "running", or blocked outside a system call
    }
    OpenInProgress open;
    switch (number) {
#ifdef SYS_open
        case SYS_open:
            open.path = a[0];
            open.flags = static_cast<int>(a[1]);
            return open;
#endif
#ifdef SYS_creat
        case SYS_creat:
            open.path = a[0];
            open.flags = O_CREAT | O_WRONLY | O_TRUNC;
            return open;
#endif
        case SYS_openat:
            open.directory = static_cast<int>(a[0]);
            open.path = a[1];
            open.flags = static_cast<int>(a[2]);
            return open;
#ifdef SYS_openat2
        case SYS_openat2: {
            open_how how{};
            std::size_t got = 0;
            // Only the flags field of open_how is read from the structure's address in a[2];
            // resolve and mode are not needed here.
            if (!ReadMemory(thread, a[2], &how, sizeof how.flags, &got) || got != sizeof how.flags) {
                return std::nullopt;
            }
            open.directory = static_cast<int>(a[0]);
            open.path = a[1];
            open.flags = static_cast<int>(how.flags);
            return open;
        }
#endif
        default:
            return std::nullopt;
    }
}

int AccessCheckedFor(int flags) {
    if ((flags & O_PATH) != 0) {
        return 0;
    }
    int mask = 0;
    // A mode of 3, like O_RDWR, falls to the default and needs both bits.
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            mask = R_OK;
            break;
        case O_WRONLY:
            mask = W_OK;
            break;
        default:
            mask = R_OK | W_OK;
            break;
    }
    // For example O_RDONLY|O_TRUNC gives R_OK|W_OK.
    if ((flags & O_TRUNC) != 0) {
        mask |= W_OK;
    }
    return mask;
}

std::optional<std::string> AbsolutePathOf(pid_t thread, const OpenInProgress& open) {
    std::optional<std::string> path = ReadString(thread, open.path);
    if (!path || path->empty()) {
        return std::nullopt;
    }
    if ((*path)[0] != '/') {
        const std::string proc = "/proc/" + std::to_string(thread);
        const std::optional<std::string> base =
            open.directory == AT_FDCWD ? LinkOf(proc + "/cwd")
                                       : LinkOf(proc + "/fd/" + std::to_string(open.directory));
        if (!base || base->empty() || (*base)[0] != '/') {
            return std::nullopt;  // a directory that was removed, or no directory at all
        }
        *path = *base + "/" + *path;
    }
    return linux_observer::NormalizePath(*path);
}

}  // namespace linux_fuse
