#include "request_credentials.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace linux_fuse {
namespace {

std::atomic<CredentialStep> failStep{CredentialStep::None};

bool Forced(CredentialStep step) {
    CredentialStep expected = step;
    return failStep.load(std::memory_order_relaxed) == step &&
           failStep.compare_exchange_strong(expected, CredentialStep::None);
}

// The worker's own identity, read once per thread: nothing in the host changes it.
struct Own {
    bool known = false;
    bool broken = false;  // a restore failed: the thread's identity is not its own
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

thread_local Own own;

void KnowOwn() {
    if (own.known) {
        return;
    }
    own.uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    own.gid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    const long count = syscall(SYS_getgroups, 0, nullptr);
    own.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0) {
        const long got = syscall(SYS_getgroups, count, own.groups.data());
        own.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    own.known = true;
}

bool SetGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// setfsuid and setfsgid answer the previous id whether or not they changed it: the id asked
// for afterwards says whether the change happened.
bool SetFsUid(uid_t uid) {
    setfsuid(uid);
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool SetFsGid(gid_t gid) {
    setfsgid(gid);
    return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Back to the worker's own identity; false when that failed (the thread stays marked).
bool Restore(bool groupsChanged) {
    // The uid first: only with fsuid 0 back do the capabilities to change the rest return.
    bool restored = !Forced(CredentialStep::Restore) && SetFsUid(own.uid);
    restored = SetFsGid(own.gid) && restored;
    if (groupsChanged || own.broken) {
        restored = SetGroups(own.groups) && restored;
    }
    own.broken = !restored;
    return restored;
}

}  // namespace

CredentialScope::CredentialScope(const Credentials& caller) {
    KnowOwn();
    if (own.broken && !Restore(true)) {
        return;  // refuse everything until the thread is itself again
    }
    groupsChanged_ = caller.groups != own.groups;
    if (!groupsChanged_ && caller.uid == own.uid && caller.gid == own.gid &&
        failStep.load(std::memory_order_relaxed) == CredentialStep::None) {
        ok_ = true;  // the caller is who the worker is already (root asking): nothing to switch
        switched_ = false;
        return;
    }
    switched_ = true;
    // Groups and gid first: changing the fsuid away from 0 drops the capabilities these need.
    if (Forced(CredentialStep::Groups) || (groupsChanged_ && !SetGroups(caller.groups))) {
        groupsChanged_ = false;  // nothing changed
        return;
    }
    if (Forced(CredentialStep::Gid) || !SetFsGid(caller.gid)) {
        Restore(groupsChanged_);
        return;
    }
    if (Forced(CredentialStep::Uid) || !SetFsUid(caller.uid)) {
        Restore(groupsChanged_);
        return;
    }
    ok_ = true;
}

CredentialScope::~CredentialScope() {
    if (ok_ && switched_) {
        Restore(groupsChanged_);
    }
}

void FailNextCredentialSwitch(CredentialStep step) {
    failStep.store(step);
}

}  // namespace linux_fuse
