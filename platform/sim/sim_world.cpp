/*
 * Simulates the kernel's processes, threads and tokens for tests. One mutex-guarded State owns
 * every object made since the last Reset, and the kernel routines at the end of the file (lookup,
 * reference counting, impersonation, system threads, token queries) answer from it. Reset does not
 * free objects: it moves them to the old lists, rebuilds the system process and unbinds the
 * calling host thread. Reference counts are atomics, and dropping one below zero bug-checks. A
 * host thread never bound with SetCurrentThread becomes a new system thread on its first
 * CurrentThread call.
 */
#include "sim_world.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process_notify.h"
#include "platform/kernel/sid.h"
#include "token_user.h"

namespace kernel {

class Token {
public:
    bool impersonation = false;
    std::vector<std::uint8_t> sid;
    Luid logonId{0, 0};
    // A failing status here makes QueryAuthenticationIdToken or QueryTokenUser return it instead
    // of the data. A success status restores the normal answer, and the two fail independently.
    NTSTATUS authIdStatus = STATUS_SUCCESS;
    NTSTATUS userStatus = STATUS_SUCCESS;
    bool emptySid = false;
    // Atomic so the kernel routines can change it without the world lock. It starts at zero, so
    // any nonzero value after a test means references were not given back evenly.
    std::atomic<std::int64_t> references{0};  // taken through the kernel's routines
};

class Process {
public:
    std::uint32_t id = 0;
    std::uint32_t sessionId = 0;
    Token* primaryToken = nullptr;
    std::atomic<std::int64_t> references{0};
};

class Thread {
public:
    std::uint32_t id = 0;
    Process* process = nullptr;
    bool system = false;
    bool exited = false;  // protected by the world lock
    Token* impersonationToken = nullptr;  // protected by the world lock
    ImpersonationLevel level = ImpersonationLevel::Anonymous;
    std::atomic<std::int64_t> references{0};

    // System threads: ended when the routine returned.
    std::mutex endMutex;
    // endMutex, endCv and ended signal that a system thread's routine returned. They are separate
    // from the world lock, so WaitForThread blocks without holding it.
    std::condition_variable endCv;
    bool ended = false;
    // The host thread that runs a system thread's routine. It stays empty for threads made by
    // CreateThread or CurrentThread.
    std::thread host;
};

}  // namespace kernel

namespace sim {
namespace {

using kernel::Process;
using kernel::Thread;
using kernel::Token;

struct State {
    std::mutex lock;
    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<std::unique_ptr<Process>> processes;
    std::vector<std::unique_ptr<Thread>> threads;
    std::map<std::uint32_t, Thread*> threadsById;  // living threads only
    // The next id tried for a thread created with id 0. Ids held by living threads are skipped,
    // and Reset restarts the count.
    std::uint32_t nextThreadId = 1000;
    Process* system = nullptr;
    // Zero lets CreateSystemThread succeed. Any other status is returned by it instead of creating
    // a thread.
    kernel::NTSTATUS failSystemThreads = 0;
    // Objects of earlier tests, kept alive because code may still hold pointers to them.
    std::vector<std::unique_ptr<Token>> oldTokens;
    std::vector<std::unique_ptr<Process>> oldProcesses;
    std::vector<std::unique_ptr<Thread>> oldThreads;
};

State& WorldState() {
    static State state;
    return state;
}

// Bound separately for each host thread by SetCurrentThread or CurrentThread. Reset clears it only
// for the host thread that calls Reset.
thread_local Thread* currentThread = nullptr;

// SID text that SidFromString cannot parse bug-checks. The lock is taken only to store the token,
// which the tokens list then owns.
Token* NewToken(const TokenSpec& spec, bool impersonation) {
    auto token = std::make_unique<Token>();
    token->impersonation = impersonation;
    token->sid = kernel::SidFromString(spec.sid);
    if (token->sid.empty()) {
        kernel::BugCheck("simulated token with an invalid SID text");
    }
    token->logonId = spec.logonId;
    Token* raw = token.get();
    std::lock_guard lock(WorldState().lock);
    WorldState().tokens.push_back(std::move(token));
    return raw;
}

// The caller must hold the world lock. Ids are not checked for duplicates, and
// LookupProcessByProcessId finds whichever was created first.
Process* NewProcessLocked(std::uint32_t id, std::uint32_t session, Token* primary) {
    auto process = std::make_unique<Process>();
    process->id = id;
    process->sessionId = session;
    process->primaryToken = primary;
    Process* raw = process.get();
    WorldState().processes.push_back(std::move(process));
    return raw;
}

// The caller must hold the world lock. Id 0 asks for a fresh id that skips ids of living threads.
// Example: with living threads 1000 and 1001 and nextThreadId at 1000, the loop stops at 1002,
// which is returned, and 1003 is tried next. An explicit id already in threadsById takes over that
// entry.
Thread* NewThreadLocked(Process* process, std::uint32_t id, bool system) {
    if (id == 0) {
        while (WorldState().threadsById.count(WorldState().nextThreadId) != 0) {
            ++WorldState().nextThreadId;
        }
        id = WorldState().nextThreadId++;
    }
    auto thread = std::make_unique<Thread>();
    thread->id = id;
    thread->process = process;
    thread->system = system;
    Thread* raw = thread.get();
    WorldState().threads.push_back(std::move(thread));
    WorldState().threadsById[id] = raw;
    return raw;
}

// The caller holds the world lock. The system token is built here directly, because NewToken would
// lock the same non-recursive mutex again.
void CreateSystemProcessLocked() {
    auto token = std::make_unique<Token>();
    token->sid = kernel::SidFromString("S-1-5-18");
    token->logonId = World::kSystemLogonId;
    Token* raw = token.get();
    WorldState().tokens.push_back(std::move(token));
    WorldState().system = NewProcessLocked(World::kSystemProcessId, 0, raw);
}

void EnsureSystemProcess() {
    std::lock_guard lock(WorldState().lock);
    if (WorldState().system == nullptr) {
        CreateSystemProcessLocked();
    }
}

}  // namespace

void World::Reset() {
    std::lock_guard lock(WorldState().lock);
    for (auto& t : WorldState().threads) {
        // Destroying a joinable std::thread terminates the program, so a host that no one waited
        // for is detached rather than left joinable.
        if (t->host.joinable()) {
            t->host.detach();  // a system thread a test left running; its object stays alive
        }
    }
    // Moves ownership into the old lists instead of freeing, then empties the current ones.
    // Pointers from earlier tests stay valid, while leak reports and lookups see only new objects.
    auto keep = [](auto& from, auto& to) {
        for (auto& p : from) {
            to.push_back(std::move(p));
        }
        from.clear();
    };
    keep(WorldState().tokens, WorldState().oldTokens);
    keep(WorldState().processes, WorldState().oldProcesses);
    keep(WorldState().threads, WorldState().oldThreads);
    WorldState().threadsById.clear();
    WorldState().nextThreadId = 1000;
    WorldState().system = nullptr;
    WorldState().failSystemThreads = 0;
    // The system process is rebuilt at once, so a lookup by kSystemProcessId succeeds right after
    // Reset.
    CreateSystemProcessLocked();
    currentThread = nullptr;
}

Token* World::CreatePrimaryToken(const TokenSpec& spec) { return NewToken(spec, false); }
Token* World::CreateImpersonationToken(const TokenSpec& spec) { return NewToken(spec, true); }

Process* World::CreateProcess(std::uint32_t processId, std::uint32_t sessionId, Token* primaryToken) {
    std::lock_guard lock(WorldState().lock);
    if (WorldState().system == nullptr) {
        CreateSystemProcessLocked();
    }
    return NewProcessLocked(processId, sessionId, primaryToken);
}

Process* World::SystemProcess() {
    EnsureSystemProcess();
    return WorldState().system;
}

// A threadId of 0 picks a fresh id. The thread is not a system thread and starts with no
// references.
Thread* World::CreateThread(Process* process, std::uint32_t threadId) {
    std::lock_guard lock(WorldState().lock);
    return NewThreadLocked(process, threadId, false);
}

void World::Impersonate(Thread* thread, Token* token, kernel::ImpersonationLevel level) {
    std::lock_guard lock(WorldState().lock);
    thread->impersonationToken = token;
    thread->level = level;
}

// Only the token is cleared and level keeps its last value. ReferenceImpersonationToken reports
// the level only while a token is set.
void World::RevertToSelf(Thread* thread) {
    std::lock_guard lock(WorldState().lock);
    thread->impersonationToken = nullptr;
}

// The map entry is erased only if it still points at this thread, so a later thread that reuses
// the id keeps its entry. The Thread object stays owned by the world.
void World::ExitThread(Thread* thread) {
    std::lock_guard lock(WorldState().lock);
    thread->exited = true;
    auto it = WorldState().threadsById.find(thread->id);
    if (it != WorldState().threadsById.end() && it->second == thread) {
        WorldState().threadsById.erase(it);
    }
}

void World::SetCurrentThread(Thread* thread) { currentThread = thread; }

void World::FailSystemThreadCreation(kernel::NTSTATUS status) {
    std::lock_guard lock(WorldState().lock);
    WorldState().failSystemThreads = status;
}

// Set on the token without the world lock. The status holds until it is changed again.
void World::FailAuthenticationIdQuery(Token* token, kernel::NTSTATUS status) {
    token->authIdStatus = status;
}
void World::FailUserQuery(Token* token, kernel::NTSTATUS status) { token->userStatus = status; }
void World::EmptyUserSid(Token* token) { token->emptySid = true; }

std::int64_t World::ExtraReferences(Thread* thread) { return thread->references.load(); }
std::int64_t World::ExtraReferences(Token* token) { return token->references.load(); }

// Reports only the current test's objects, one line for each nonzero count. The old lists are not
// scanned, and an empty string means every reference was given back.
std::string World::DescribeLeakedReferences() {
    std::lock_guard lock(WorldState().lock);
    std::string text;
    for (const auto& t : WorldState().threads) {
        if (t->references.load() != 0) {
            text += "thread " + std::to_string(t->id) + ": " +
                    std::to_string(t->references.load()) + " references\n";
        }
    }
    for (const auto& p : WorldState().processes) {
        if (p->references.load() != 0) {
            text += "process " + std::to_string(p->id) + ": " +
                    std::to_string(p->references.load()) + " references\n";
        }
    }
    for (const auto& k : WorldState().tokens) {
        if (k->references.load() != 0) {
            text += "token " + kernel::SidToString(k->sid.data()) + ": " +
                    std::to_string(k->references.load()) + " references\n";
        }
    }
    return text;
}

}  // namespace sim

// The kernel's process, thread and token services, answered from the simulated world.
namespace kernel {

void ReferenceObject(Thread* thread) { ++thread->references; }
void DereferenceObject(Thread* thread) {
    // The count is already decremented when the check fails, so the bug-check fires on the first
    // unbalanced dereference.
    if (--thread->references < 0) {
        BugCheck("thread dereferenced more often than referenced");
    }
}
void ReferenceObject(Process* process) { ++process->references; }
void DereferenceObject(Process* process) {
    if (--process->references < 0) {
        BugCheck("process dereferenced more often than referenced");
    }
}

// On first use, an unbound host thread becomes a new system thread of the system process with a
// fresh id. EnsureSystemProcess takes and releases the lock before it is taken again here.
Thread* CurrentThread() {
    if (sim::currentThread == nullptr) {
        // A host thread the test never bound: it acts as a thread of the system process.
        sim::EnsureSystemProcess();
        std::lock_guard lock(sim::WorldState().lock);
        sim::currentThread = sim::NewThreadLocked(sim::WorldState().system, 0, true);
    }
    return sim::currentThread;
}

// Only living threads are found, so an exited or unknown id gives STATUS_INVALID_PARAMETER. A
// found thread gains one reference that the caller must give back with DereferenceObject.
NTSTATUS LookupThreadByThreadId(std::uint32_t threadId, Thread** thread) {
    std::lock_guard lock(sim::WorldState().lock);
    auto it = sim::WorldState().threadsById.find(threadId);
    if (it == sim::WorldState().threadsById.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    ++it->second->references;
    *thread = it->second;
    return STATUS_SUCCESS;
}

// Scans the current test's processes in creation order and references the first with this id.
NTSTATUS LookupProcessByProcessId(std::uint32_t processId, Process** process) {
    std::lock_guard lock(sim::WorldState().lock);
    for (auto& p : sim::WorldState().processes) {
        if (p->id == processId) {
            ++p->references;
            *process = p.get();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

std::uint32_t ThreadId(Thread* thread) { return thread->id; }
bool IsSystemThread(Thread* thread) { return thread->system; }
Process* ThreadToProcess(Thread* thread) { return thread->process; }
std::uint32_t ProcessId(Process* process) { return process->id; }
std::uint32_t ProcessSessionId(Process* process) { return process->sessionId; }

// When a failure status is set, it is returned before any thread exists and *thread is untouched.
NTSTATUS CreateSystemThread(SystemThreadRoutine routine, void* context, Thread** thread) {
    sim::EnsureSystemProcess();
    Thread* created;
    {
        std::lock_guard lock(sim::WorldState().lock);
        if (sim::WorldState().failSystemThreads != 0) {
            return sim::WorldState().failSystemThreads;
        }
        created = sim::NewThreadLocked(sim::WorldState().system, 0, true);
    }
    created->references = 1;  // the creator's
    // The host binds currentThread to the new thread and runs the routine. It then marks the
    // thread exited and removes its id under the world lock before signalling ended, so a thread
    // seen as ended can no longer be looked up by id.
    created->host = std::thread([created, routine, context] {
        sim::currentThread = created;
        routine(context);
        {
            std::lock_guard lock(sim::WorldState().lock);
            created->exited = true;
            sim::WorldState().threadsById.erase(created->id);
        }
        std::lock_guard lock(created->endMutex);
        created->ended = true;
        created->endCv.notify_all();
    });
    *thread = created;
    return STATUS_SUCCESS;
}

// Waits for ended, then joins the host if it is still joinable. The creator's reference is not
// dropped here.
void WaitForThread(Thread* thread) {
    if (CurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("blocking wait at DISPATCH_LEVEL or above");
    }
    {
        std::unique_lock lock(thread->endMutex);
        thread->endCv.wait(lock, [thread] { return thread->ended; });
    }
    if (thread->host.joinable()) {
        thread->host.join();
    }
}

// Returns nullptr without touching *level when the thread is not impersonating. Otherwise it adds
// a reference that DereferenceImpersonationToken must give back.
Token* ReferenceImpersonationToken(Thread* thread, ImpersonationLevel* level) {
    std::lock_guard lock(sim::WorldState().lock);
    Token* token = thread->impersonationToken;
    if (token == nullptr) {
        return nullptr;
    }
    ++token->references;
    if (level != nullptr) {
        *level = thread->level;
    }
    return token;
}

void DereferenceImpersonationToken(Token* token) {
    // Releasing through the wrong routine bug-checks before the count changes.
    if (!token->impersonation) {
        BugCheck("a primary token released as an impersonation token");
    }
    if (--token->references < 0) {
        BugCheck("token dereferenced more often than referenced");
    }
}

// No lock is taken. A process without a primary token returns nullptr and nothing is referenced.
Token* ReferencePrimaryToken(Process* process) {
    Token* token = process->primaryToken;
    if (token != nullptr) {
        ++token->references;
    }
    return token;
}

void DereferencePrimaryToken(Token* token) {
    if (token->impersonation) {
        BugCheck("an impersonation token released as a primary token");
    }
    if (--token->references < 0) {
        BugCheck("token dereferenced more often than referenced");
    }
}

NTSTATUS QueryAuthenticationIdToken(Token* token, Luid* authenticationId) {
    if (!NtSuccess(token->authIdStatus)) {
        return token->authIdStatus;
    }
    *authenticationId = token->logonId;
    return STATUS_SUCCESS;
}

NTSTATUS QueryTokenUser(Token* token, TokenUser** user) {
    if (!NtSuccess(token->userStatus)) {
        return token->userStatus;
    }
    // The SID is copied, so EmptyUserSid changes only the answer and never the token's stored SID.
    std::vector<std::uint8_t> sid = token->sid;
    if (token->emptySid) {
        sid.assign(8, 0);  // a SID whose revision byte makes it invalid: measured as 0
        sid[0] = 0;
    }
    return NewTokenUser(sid, user);
}

}  // namespace kernel
