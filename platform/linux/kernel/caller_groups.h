// The supplementary groups of threads that make file requests, kept per thread so that a request
// does not read /proc. An entry is used only while the request's uid and gid are the ones it was
// read with and for at most a second: the process connector reports uid and gid changes (which
// drop the process's entries) but not a bare setgroups, and the second bounds how long such a
// change can go unseen. Without the connector nothing is kept.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace linux_kernel {

// The thread's groups (from the cache, or read now); false when the thread is gone.
bool CallerGroups(std::uint32_t threadId, uid_t uid, gid_t gid, std::vector<gid_t>* groups);

void KeepCallerGroups(bool keep);
void ForgetCallerGroupsOfThread(std::uint32_t threadId);
void ForgetCallerGroupsOfProcess(std::uint32_t processId);
void ForgetAllCallerGroups();

}  // namespace linux_kernel
