// Threads, processes and tokens of the real machine, interned per id while referenced.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <memory>
#include <optional>

#include "background_priority.h"
#include "caller_groups.h"
#include "linux_objects.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sid.h"
#include "proc_readers.h"
#include "token_user.h"

namespace linux_kernel {
namespace {

using kernel::Process;
using kernel::Thread;

constexpr kernel::Luid kSystemLogonId{0x3E7, 0};

constexpr std::size_t kRecentThreads = 1024;
constexpr std::size_t kEndedProcesses = 256;

// What was known of a process when its object was let go.
struct EndedProcess {
    std::uint32_t id = 0;
    std::uint32_t realUid = 0;
    std::uint32_t parentId = 0;
    std::uint32_t sessionId = 0;
    std::uint32_t logonId = 0;
    std::string imagePath;
};

struct Objects {
    std::mutex lock;
    std::map<std::uint32_t, Thread*> threads;
    std::map<std::uint32_t, Process*> processes;
    Process* system = nullptr;  // never forgotten
    // Requesting threads kept between requests (one reference each), oldest first in order.
    bool keepRecent = false;
    std::map<std::uint32_t, Thread*> recent;
    std::deque<std::uint32_t> recentOrder;
    // Processes whose objects were let go, newest last: a request the kernel sends once its
    // process is gone (the release of a file the process closed as it exited, handled after the
    // connector reported the exit) is still that process's, in its session, not a stranger's.
    // Looked at only when /proc no longer has the process, so a reused id is never confused.
    std::deque<EndedProcess> ended;
};

Objects& Interned() {
    static Objects objects;
    return objects;
}

std::uint32_t CurrentTid() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

std::vector<std::uint8_t> UnixUserSid(std::uint32_t uid) {
    return kernel::SidFromString("S-1-22-1-" + std::to_string(uid));
}

void InitPrimaryToken(Process* process, std::uint32_t logonId) {
    process->primary.ownerProcess = process;
    process->primary.sid = process->system ? kernel::SidFromString("S-1-5-18")
                                           : UnixUserSid(process->realUid);
    process->primary.logonId =
        process->system ? kSystemLogonId : kernel::Luid{logonId, 0};
}

Process* SystemProcessLocked() {
    if (Interned().system == nullptr) {
        auto* process = new Process;
        process->id = static_cast<std::uint32_t>(getpid());
        process->sessionId = static_cast<std::uint32_t>(getsid(0));
        process->parentId = static_cast<std::uint32_t>(getppid());
        process->realUid = static_cast<std::uint32_t>(getuid());
        process->system = true;
        process->references = 1;  // the face's own, for ever
        InitPrimaryToken(process, 0);
        Interned().system = process;
        Interned().processes[process->id] = process;
    }
    return Interned().system;
}

void ReferenceLocked(Process* process) {
    ++process->references;
}

void DereferenceLocked(Process* process) {
    if (--process->references < 0) {
        kernel::BugCheck("process dereferenced more often than referenced");
    }
    if (process->references == 0) {
        auto it = Interned().processes.find(process->id);
        if (it != Interned().processes.end() && it->second == process) {
            Interned().processes.erase(it);
        }
        if (!process->system) {
            if (Interned().ended.size() == kEndedProcesses) {
                Interned().ended.pop_front();
            }
            Interned().ended.push_back({process->id, process->realUid.load(), process->parentId.load(),
                                 process->sessionId.load(), process->primary.logonId.LowPart,
                                 process->imagePath});
        }
        delete process;
    }
}

// Reads the process outside the lock, then interns it (another caller may have been first).
Process* InternProcessUnlocked(std::uint32_t processId, const Process* known) {
    {
        std::lock_guard lock(Interned().lock);
        Process* system = SystemProcessLocked();
        if (processId == system->id) {
            ReferenceLocked(system);
            return system;
        }
        auto it = Interned().processes.find(processId);
        if (it != Interned().processes.end()) {
            ReferenceLocked(it->second);
            return it->second;
        }
    }
    auto fresh = std::make_unique<Process>();
    fresh->id = processId;
    const auto status = ReadTaskStatus(processId);
    const auto session = ReadSession(processId);
    std::uint32_t logonId = 0;
    std::optional<EndedProcess> ended;
    if (!status || !session) {
        std::lock_guard lock(Interned().lock);
        for (auto it = Interned().ended.rbegin(); it != Interned().ended.rend(); ++it) {
            if (it->id == processId) {
                ended = *it;
                break;
            }
        }
    }
    if (status && session) {
        fresh->realUid = status->realUid;
        fresh->parentId = status->parent;
        fresh->sessionId = *session;
        logonId = LogonIdOf(ReadAuditSession(processId), *session);
        fresh->imagePath = ReadImagePath(processId);
    } else if (ended) {
        // Gone before /proc was read, but known until lately.
        fresh->realUid = ended->realUid;
        fresh->parentId = ended->parentId;
        fresh->sessionId = ended->sessionId;
        logonId = ended->logonId;
        fresh->imagePath = ended->imagePath;
    } else if (known != nullptr) {
        // Gone before /proc was read: what is known.
        fresh->realUid = known->realUid.load();
        fresh->parentId = known->parentId.load();
        fresh->sessionId = known->sessionId.load();
        std::lock_guard lock(Interned().lock);
        logonId = known->primary.logonId.LowPart;
        fresh->imagePath = known->imagePath;
    }
    InitPrimaryToken(fresh.get(), logonId);
    fresh->references = 1;
    std::lock_guard lock(Interned().lock);
    auto it = Interned().processes.find(processId);
    if (it != Interned().processes.end()) {
        ReferenceLocked(it->second);
        return it->second;
    }
    Process* process = fresh.release();
    Interned().processes[processId] = process;
    return process;
}

void DereferenceThreadLocked(Thread* thread) {
    if (--thread->references < 0) {
        kernel::BugCheck("thread dereferenced more often than referenced");
    }
    if (thread->references == 0) {
        auto it = Interned().threads.find(thread->id);
        if (it != Interned().threads.end() && it->second == thread) {
            Interned().threads.erase(it);
        }
        Process* process = thread->process;
        if (thread->host.joinable()) {
            thread->host.detach();  // ended (WaitForThread) or left to end on its own
        }
        delete thread;
        DereferenceLocked(process);
    }
}

// A referenced thread object for the TID: the interned one, or a new one when the task exists
// (or, for a requestor, whatever /proc says or not). nullptr when lookUp and no such task lives.
Thread* InternThread(std::uint32_t threadId, bool mustExist, const Requestor* requestor) {
    {
        std::lock_guard lock(Interned().lock);
        auto it = Interned().threads.find(threadId);
        if (it != Interned().threads.end()) {
            ++it->second->references;
            return it->second;
        }
    }
    const auto status = ReadTaskStatus(threadId);
    if (!status && mustExist) {
        return nullptr;
    }
    auto fresh = std::make_unique<Thread>();
    fresh->id = threadId;
    std::uint32_t processId = status ? status->threadGroup : threadId;
    Process known;
    if (!status && requestor != nullptr) {
        known.realUid = requestor->fsUid;  // nothing better is known
    }
    fresh->process = InternProcessUnlocked(processId, status ? nullptr : &known);
    fresh->system = fresh->process->system;
    fresh->fsUid = status ? status->fsUid : known.realUid.load();
    fresh->fsGid = status ? status->fsGid : 0;
    fresh->impersonation.impersonation = true;
    fresh->references = 1;
    std::lock_guard lock(Interned().lock);
    auto it = Interned().threads.find(threadId);
    if (it != Interned().threads.end()) {
        ++it->second->references;
        DereferenceLocked(fresh->process);
        return it->second;
    }
    Thread* thread = fresh.release();
    thread->impersonation.ownerThread = thread;
    Interned().threads[threadId] = thread;
    return thread;
}

// The host thread's own thread object, referenced for as long as the host thread lives.
struct HostThreadHolder {
    Thread* thread = nullptr;
    ~HostThreadHolder() {
        if (thread != nullptr) {
            kernel::DereferenceObject(thread);
        }
    }
};

thread_local HostThreadHolder hostThread;
thread_local Thread* requestThread = nullptr;
// The requestor of the file request this host thread serves, not yet made into a thread object.
thread_local Requestor pending;
thread_local bool hasPending = false;
thread_local bool collectLookups = false;
thread_local std::vector<std::uint32_t> collectedLookups;

Thread* SystemThreadOfRequest() {
    if (hostThread.thread == nullptr) {
        hostThread.thread = InternThread(CurrentTid(), false, nullptr);
    }
    return hostThread.thread;
}

// Keeps the requesting thread between requests while keeping is on (one reference, oldest
// forgotten first).
void KeepRecentLocked(Thread* thread) {
    if (!Interned().keepRecent || !Interned().recent.emplace(thread->id, thread).second) {
        return;
    }
    ++thread->references;  // the cache's
    Interned().recentOrder.push_back(thread->id);
    while (Interned().recent.size() > kRecentThreads && !Interned().recentOrder.empty()) {
        const std::uint32_t oldest = Interned().recentOrder.front();
        Interned().recentOrder.pop_front();
        auto it = Interned().recent.find(oldest);
        if (it != Interned().recent.end()) {
            Thread* dropped = it->second;
            Interned().recent.erase(it);
            DereferenceThreadLocked(dropped);
        }
    }
}

// A referenced thread object for a recorded requestor. Nothing is read from /proc: an interned
// thread of the same process is brought up to date, anything else is built from the record. A
// thread id the record puts in another process (the id was reused, or an exec made the thread
// the group's leader) gets a new object; holders of the old one keep theirs.
Thread* InternRecordedThread(const RecordedRequestor& r) {
    const std::uint32_t logonId = LogonIdOf(
        r.auditSession == kUnsetAuditSession ? std::nullopt : std::optional(r.auditSession),
        r.sessionId);
    std::lock_guard lock(Interned().lock);
    Process* system = SystemProcessLocked();
    Thread* thread = nullptr;
    if (auto it = Interned().threads.find(r.threadId);
        it != Interned().threads.end() && it->second->process->id == r.processId) {
        thread = it->second;
        ++thread->references;
    } else {
        Process* process = nullptr;
        if (r.processId == system->id) {
            process = system;
        } else if (auto found = Interned().processes.find(r.processId); found != Interned().processes.end()) {
            process = found->second;
        }
        if (process != nullptr) {
            ReferenceLocked(process);
        } else {
            process = new Process;
            process->id = r.processId;
            process->realUid = r.realUid;
            process->sessionId = r.sessionId;
            process->parentId = r.parentId;
            process->references = 1;
            InitPrimaryToken(process, logonId);
            Interned().processes[r.processId] = process;
        }
        thread = new Thread;
        thread->id = r.threadId;
        thread->process = process;
        thread->system = process->system;
        thread->impersonation.impersonation = true;
        thread->impersonation.ownerThread = thread;
        thread->references = 1;
        Interned().threads[r.threadId] = thread;
    }
    thread->fsUid = r.fsUid;
    thread->fsGid = r.fsGid;
    Process* process = thread->process;
    if (!process->system) {
        process->parentId = r.parentId;
        process->sessionId = r.sessionId;
        // The token changes only when the process changed its identity since the last record.
        if (process->realUid != r.realUid || process->primary.logonId.LowPart != logonId) {
            process->realUid = r.realUid;
            process->primary.sid = UnixUserSid(r.realUid);
            process->primary.logonId = kernel::Luid{logonId, 0};
        }
    }
    KeepRecentLocked(thread);
    return thread;
}

}  // namespace

RequestorScope::RequestorScope(const RecordedRequestor& requestor)
    : thread_(InternRecordedThread(requestor)), previous_(requestThread) {
    requestThread = thread_;
}

// The thread of a file request, made the first time the request asks for it (only when a filter
// sees the request).
Thread* InternRequestor(const Requestor& requestor) {
    if (requestor.threadId == 0) {
        // Sent by the kernel itself (a release after its process died): the system's doing.
        Thread* thread = SystemThreadOfRequest();
        kernel::ReferenceObject(thread);
        return thread;
    }
    Thread* thread = InternThread(requestor.threadId, false, &requestor);
    // A session the process started since it was read (one system call; the connector's report
    // of it may still be on its way).
    const pid_t session = getsid(static_cast<pid_t>(requestor.threadId));
    if (session >= 0 && static_cast<std::uint32_t>(session) != thread->process->sessionId &&
        !thread->process->system) {
        RefreshProcess(thread->process->id);
    }
    std::lock_guard lock(Interned().lock);
    thread->fsUid = requestor.fsUid;
    thread->fsGid = requestor.fsGid;
    KeepRecentLocked(thread);
    return thread;
}

RequestorScope::RequestorScope(const Requestor& requestor)
    : thread_(nullptr), previous_(requestThread), outerPending_(pending), hadPending_(hasPending),
      lazy_(true) {
    // The thread object is made when something asks for the current thread: a request that no
    // filter sees (none attached, the gate closed) never interns its thread.
    pending = requestor;
    hasPending = true;
    requestThread = nullptr;
}

namespace {

// Host threads working for client threads (ActingScope); read by every FUSE request.
std::mutex actingLock;
std::map<std::uint32_t, Requestor> acting;  // protected by actingLock

std::uint32_t HostThreadId() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

}  // namespace

ActingScope::ActingScope(const Requestor& client)
    : hostThread_(HostThreadId()), requestor_(client) {
    std::lock_guard lock(actingLock);
    acting[hostThread_] = client;
}

ActingScope::~ActingScope() {
    std::lock_guard lock(actingLock);
    acting.erase(hostThread_);
}

void ActingFor(Requestor* requestor) {
    std::lock_guard lock(actingLock);
    auto found = acting.find(requestor->threadId);
    if (found != acting.end()) {
        *requestor = found->second;
    }
}

RequestorScope::~RequestorScope() {
    if (lazy_) {
        Thread* made = requestThread;
        pending = outerPending_;
        hasPending = hadPending_;
        requestThread = previous_;
        if (made != nullptr) {
            kernel::DereferenceObject(made);
        }
        return;
    }
    requestThread = previous_;
    kernel::DereferenceObject(thread_);
}

void KeepRecentThreads(bool keep) {
    KeepCallerGroups(keep);
    if (!keep) {
        ForgetRecentThreads();
    }
    std::lock_guard lock(Interned().lock);
    Interned().keepRecent = keep;
}

void ForgetRecentThread(std::uint32_t threadId) {
    ForgetCallerGroupsOfThread(threadId);
    std::lock_guard lock(Interned().lock);
    auto it = Interned().recent.find(threadId);
    if (it != Interned().recent.end()) {
        Thread* thread = it->second;
        Interned().recent.erase(it);
        DereferenceThreadLocked(thread);
    }
    if (Interned().recent.empty()) {
        Interned().recentOrder.clear();
    }
}

void ForgetRecentThreads() {
    ForgetAllCallerGroups();
    std::lock_guard lock(Interned().lock);
    for (auto& [id, thread] : Interned().recent) {
        DereferenceThreadLocked(thread);
    }
    Interned().recent.clear();
    Interned().recentOrder.clear();
}

void RefreshProcess(std::uint32_t processId) {
    ForgetCallerGroupsOfProcess(processId);
    const auto status = ReadTaskStatus(processId);
    const auto session = ReadSession(processId);
    if (!status || !session) {
        return;  // gone: what is known stays
    }
    const std::uint32_t logonId = LogonIdOf(ReadAuditSession(processId), *session);
    std::lock_guard lock(Interned().lock);
    auto it = Interned().processes.find(processId);
    if (it == Interned().processes.end() || it->second->system) {
        return;
    }
    Process* process = it->second;
    process->realUid = status->realUid;
    process->parentId = status->parent;
    process->sessionId = *session;
    process->primary.sid = UnixUserSid(status->realUid);
    process->primary.logonId = kernel::Luid{logonId, 0};
}

void RefreshAllProcesses() {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(Interned().lock);
        for (auto& [id, process] : Interned().processes) {
            ids.push_back(id);
        }
    }
    for (std::uint32_t id : ids) {
        RefreshProcess(id);
    }
}

void CollectThreadLookups(bool collect) {
    collectLookups = collect;
    collectedLookups.clear();
}

std::vector<std::uint32_t> CollectedThreadLookups() {
    return collectedLookups;
}

Process* InternProcess(std::uint32_t processId, const Process* known) {
    return InternProcessUnlocked(processId, known);
}

void SetProcessImage(Process* process, const std::string& path) {
    std::lock_guard lock(Interned().lock);
    process->imagePath = path;
}

void SetProcessExitStatus(Process* process, kernel::NTSTATUS status) {
    std::lock_guard lock(Interned().lock);
    process->exitStatus = status;
}

std::string ProcessImage(Process* process) {
    std::lock_guard lock(Interned().lock);
    return process->imagePath;
}

kernel::NTSTATUS ProcessExitStatusOf(Process* process) {
    std::lock_guard lock(Interned().lock);
    return process->exitStatus;
}

Process* SystemProcess() {
    std::lock_guard lock(Interned().lock);
    return SystemProcessLocked();
}

std::size_t InternedObjects() {
    std::lock_guard lock(Interned().lock);
    return Interned().threads.size() + Interned().processes.size();
}

}  // namespace linux_kernel

namespace kernel {

using linux_kernel::Interned;

void ReferenceObject(Thread* thread) {
    std::lock_guard lock(Interned().lock);
    ++thread->references;
}

void DereferenceObject(Thread* thread) {
    std::lock_guard lock(Interned().lock);
    linux_kernel::DereferenceThreadLocked(thread);
}

void ReferenceObject(Process* process) {
    std::lock_guard lock(Interned().lock);
    linux_kernel::ReferenceLocked(process);
}

void DereferenceObject(Process* process) {
    std::lock_guard lock(Interned().lock);
    linux_kernel::DereferenceLocked(process);
}

Thread* CurrentThread() {
    if (linux_kernel::requestThread != nullptr) {
        return linux_kernel::requestThread;
    }
    if (linux_kernel::hasPending) {
        linux_kernel::requestThread = linux_kernel::InternRequestor(linux_kernel::pending);
        return linux_kernel::requestThread;
    }
    return linux_kernel::SystemThreadOfRequest();
}

NTSTATUS LookupThreadByThreadId(std::uint32_t threadId, Thread** thread) {
    *thread = nullptr;
    if (threadId == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    Thread* found = linux_kernel::InternThread(threadId, true, nullptr);
    if (found == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (linux_kernel::collectLookups) {
        linux_kernel::collectedLookups.push_back(threadId);
    }
    *thread = found;
    return STATUS_SUCCESS;
}

NTSTATUS LookupProcessByProcessId(std::uint32_t processId, Process** process) {
    *process = nullptr;
    if (processId == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard lock(Interned().lock);
        auto it = Interned().processes.find(processId);
        if (it != Interned().processes.end()) {
            linux_kernel::ReferenceLocked(it->second);
            *process = it->second;
            return STATUS_SUCCESS;
        }
    }
    if (!linux_kernel::ReadTaskStatus(processId)) {
        return STATUS_INVALID_PARAMETER;
    }
    *process = linux_kernel::InternProcess(processId);
    return STATUS_SUCCESS;
}

std::uint32_t ThreadId(Thread* thread) {
    return thread->id;
}
bool IsSystemThread(Thread* thread) {
    return thread->system;
}
Process* ThreadToProcess(Thread* thread) {
    return thread->process;
}
std::uint32_t ProcessId(Process* process) {
    return process->id;
}
std::uint32_t ProcessSessionId(Process* process) {
    return process->sessionId;
}

NTSTATUS CreateSystemThread(SystemThreadRoutine routine, void* context, Thread** thread) {
    *thread = nullptr;
    // The new host thread tells its TID before running the routine, so the object exists (and
    // is the caller's) before the routine can look itself up.
    struct Handshake {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint32_t tid = 0;
        Thread* created = nullptr;
    };
    auto handshake = std::make_shared<Handshake>();
    std::thread host;
    try {
        host = std::thread([handshake, routine, context] {
            Thread* self;
            {
                std::unique_lock lock(handshake->mutex);
                handshake->tid = linux_kernel::CurrentTid();
                handshake->cv.notify_all();
                handshake->cv.wait(lock, [&] { return handshake->created != nullptr; });
                self = handshake->created;
            }
            linux_kernel::hostThread.thread = self;  // dropped when the host thread ends
            // A driver's system threads (its delivery of records) do work no process waits for.
            linux_kernel::EnterBackground();
            routine(context);
            std::lock_guard lock(self->endMutex);
            self->ended = true;
            self->endCv.notify_all();
        });
    } catch (const std::system_error&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::uint32_t tid;
    {
        std::unique_lock lock(handshake->mutex);
        handshake->cv.wait(lock, [&] { return handshake->tid != 0; });
        tid = handshake->tid;
    }
    Thread* object = linux_kernel::InternThread(tid, false, nullptr);  // the caller's reference
    ReferenceObject(object);                                           // the host thread's
    object->host = std::move(host);
    {
        std::lock_guard lock(handshake->mutex);
        handshake->created = object;
        handshake->cv.notify_all();
    }
    *thread = object;
    return STATUS_SUCCESS;
}

void WaitForThread(Thread* thread) {
    if (CurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("blocking wait at DISPATCH_LEVEL or above");
    }
    {
        std::unique_lock lock(thread->endMutex);
        thread->endCv.wait(lock, [thread] { return thread->ended; });
    }
    if (thread->host.joinable() && thread->host.get_id() != std::this_thread::get_id()) {
        thread->host.join();
    }
}

Token* ReferenceImpersonationToken(Thread* thread, ImpersonationLevel* level) {
    std::lock_guard lock(Interned().lock);
    if (thread->system || thread->fsUid == thread->process->realUid) {
        return nullptr;
    }
    thread->impersonation.sid = linux_kernel::UnixUserSid(thread->fsUid);
    thread->impersonation.logonId = thread->process->primary.logonId;
    ++thread->references;
    if (level != nullptr) {
        *level = ImpersonationLevel::Impersonation;
    }
    return &thread->impersonation;
}

void DereferenceImpersonationToken(Token* token) {
    if (!token->impersonation) {
        BugCheck("a primary token released as an impersonation token");
    }
    DereferenceObject(token->ownerThread);
}

Token* ReferencePrimaryToken(Process* process) {
    ReferenceObject(process);
    return &process->primary;
}

void DereferencePrimaryToken(Token* token) {
    if (token->impersonation) {
        BugCheck("an impersonation token released as a primary token");
    }
    DereferenceObject(token->ownerProcess);
}

NTSTATUS QueryAuthenticationIdToken(Token* token, Luid* authenticationId) {
    std::lock_guard lock(Interned().lock);
    *authenticationId = token->logonId;
    return STATUS_SUCCESS;
}

NTSTATUS QueryTokenUser(Token* token, TokenUser** user) {
    std::vector<std::uint8_t> sid;
    {
        std::lock_guard lock(Interned().lock);
        sid = token->sid;
    }
    return NewTokenUser(sid, user);
}

}  // namespace kernel
