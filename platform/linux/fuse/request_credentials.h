// Runs a FUSE request with its caller's file-system identity on the worker thread: fsuid, fsgid
// and supplementary groups, so the real operation is checked and owned as the caller's own.
// Only this thread changes: setfsuid and setfsgid are per thread, and the groups are set with the
// raw system call, since the C library's setgroups changes every thread of the process.
//
// A switch that fails part way is undone before the scope reports it: a request never runs with
// an identity that is neither the caller's nor the worker's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace linux_fuse {

struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

class CredentialScope {
  public:
    // The worker's own credentials are put back when the scope ends.
    explicit CredentialScope(const Credentials& caller);
    ~CredentialScope();
    CredentialScope(const CredentialScope&) = delete;
    CredentialScope& operator=(const CredentialScope&) = delete;

    // False when the caller's identity could not be taken: the worker is itself again and the
    // request must fail.
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
    bool switched_ = false;
    bool groupsChanged_ = false;
};

// Tests: the next switch on any thread fails at that step, as if the system call had refused.
enum class CredentialStep : std::uint8_t { None, Groups, Gid, Uid, Restore };
void FailNextCredentialSwitch(CredentialStep step);

}  // namespace linux_fuse
