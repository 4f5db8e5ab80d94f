/*
 * Caches supplementary groups per thread id in one static map behind a mutex. CallerGroups tries
 * the cache under the lock, reads /proc/<tid>/status outside it on a miss, and stores the result
 * only while KeepCallerGroups(true) is in effect. The Forget functions drop entries by thread, by
 * process or all, and turning keeping off clears the map too.
 */
#include "caller_groups.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "proc_readers.h"

namespace linux_kernel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLongest = std::chrono::seconds(1);
constexpr std::size_t kMostThreads = 4096;

struct Entry {
    std::uint32_t processId = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    Clock::time_point readAt;
    std::vector<gid_t> groups;
};

struct Cache {
    std::mutex lock;
    bool keep = false;
    std::unordered_map<std::uint32_t, Entry> threads;
};

Cache& C() {
    static Cache cache;
    return cache;
}

}  // namespace

bool CallerGroups(std::uint32_t threadId, uid_t uid, gid_t gid, std::vector<gid_t>* groups) {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard lock(C().lock);
        auto it = C().threads.find(threadId);
        // A hit needs the same uid and gid and an age under kLongest: read at t, the entry serves
        // a request at t+0.9 s, but one at t+1 s reads /proc again.
        if (it != C().threads.end() && it->second.uid == uid && it->second.gid == gid &&
            now - it->second.readAt < kLongest) {
            *groups = it->second.groups;
            return true;
        }
    }
    // The /proc read happens outside the lock so other callers are not held up by file I/O. Two
    // callers missing on the same thread both read, and the later store wins.
    const auto status = ReadTaskStatus(threadId);
    if (!status) {
        return false;
    }
    groups->assign(status->groups.begin(), status->groups.end());
    std::lock_guard lock(C().lock);
    // With keeping off the groups are still returned, just never stored.
    if (!C().keep) {
        return true;
    }
    if (C().threads.size() >= kMostThreads) {
        C().threads.clear();  // threads that ended unseen; the next requests read again
    }
    // What /proc says now is the thread's, whatever ids the request carried.
    Entry& entry = C().threads[threadId];
    // The Tgid is stored so ForgetCallerGroupsOfProcess can match every thread of a process.
    entry.processId = status->threadGroup;
    entry.uid = status->fsUid;
    entry.gid = status->fsGid;
    entry.readAt = now;
    entry.groups = *groups;
    return true;
}

void KeepCallerGroups(bool keep) {
    std::lock_guard lock(C().lock);
    C().keep = keep;
    if (!keep) {
        C().threads.clear();
    }
}

void ForgetCallerGroupsOfThread(std::uint32_t threadId) {
    std::lock_guard lock(C().lock);
    C().threads.erase(threadId);
}

void ForgetCallerGroupsOfProcess(std::uint32_t processId) {
    std::lock_guard lock(C().lock);
    // This is a linear pass over the whole map, at most kMostThreads entries.
    std::erase_if(C().threads, [&](const auto& item) { return item.second.processId == processId; });
}

void ForgetAllCallerGroups() {
    std::lock_guard lock(C().lock);
    C().threads.clear();
}

}  // namespace linux_kernel
