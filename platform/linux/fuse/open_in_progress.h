// The open a caller's thread is in the middle of, read from /proc while the thread waits for a
// request it made of an interposed volume.
//
// The volume is mounted with the kernel's own permission checks (the only checks that also cover
// FIFOs and other special files, which the kernel opens without asking the file system). When
// such a check refuses an open, the file system hears of it only as the attribute request the
// kernel makes to refresh what it checked; what the thread asked for is then read here, so the
// refusal can still reach the filter as the open that failed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace linux_fuse {

struct OpenInProgress {
    int flags = 0;                // the open's flags (O_ACCMODE, O_CREAT, O_TRUNC, ...)
    int directory = -100;         // AT_FDCWD or the descriptor the path is relative to
    unsigned long long path = 0;  // the path's address in the caller's memory
};

// The open, openat, openat2 or creat the thread is blocked in; nothing for any other call.
std::optional<OpenInProgress> OpenInProgressOf(pid_t thread);

// The access the kernel checks for an open with these flags: R_OK and W_OK bits (O_TRUNC asks
// for writing); 0 when it checks none (O_PATH).
int AccessCheckedFor(int flags);

// The path of the open, made absolute and without "." or ".." steps, as the calling thread names
// it (its working directory or its descriptor in front of a relative path); nothing when it
// cannot be read.
std::optional<std::string> AbsolutePathOf(pid_t thread, const OpenInProgress& open);

}  // namespace linux_fuse
