// The /proc readers against fixed texts, and the identity the kernel face builds from them.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "linux_objects.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sid.h"
#include "platform/kernel/token.h"
#include "proc_readers.h"

namespace linux_kernel {
namespace {

constexpr const char* kStatus =
    "Name:\tcat\nUmask:\t0022\nState:\tR (running)\nTgid:\t4242\nNgid:\t0\nPid:\t4243\n"
    "PPid:\t17\nTracerPid:\t0\nUid:\t1000\t1001\t1002\t1003\nGid:\t100\t101\t102\t103\n"
    "FDSize:\t64\nGroups:\t4 24 27\n";

// Tgid 4242 differs from Pid 4243, so reading the Pid line for threadGroup would fail here. Every
// Uid and Gid value is distinct, which pins each field to its position: real is the first value
// (1000), effective the second (1001), fs the fourth (1003). The extra Umask, Ngid and FDSize
// lines show that lines the parser does not use are skipped.
TEST(ProcReaders, TaskStatusFields) {
    const auto status = ParseTaskStatus(kStatus);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->threadGroup, 4242u);
    EXPECT_EQ(status->parent, 17u);
    EXPECT_EQ(status->realUid, 1000u);
    EXPECT_EQ(status->effectiveUid, 1001u);
    EXPECT_EQ(status->fsUid, 1003u) << "the fourth Uid field";
    EXPECT_EQ(status->realGid, 100u);
    EXPECT_EQ(status->fsGid, 103u);
    EXPECT_EQ(status->groups, (std::vector<std::uint32_t>{4, 24, 27}));
    // This is the smallest text accepted: Tgid, PPid, Uid, Gid and a Groups line that holds only a
    // tab. It parses to an empty group list rather than failing.
    const auto none = ParseTaskStatus("Tgid:\t1\nPPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->groups.empty()) << "an empty Groups line is no group";
}

// Each case breaks a single requirement, and ParseTaskStatus must return an empty result for all
// of them. The NotTgid case shows that a label only matches as a whole line prefix, not when it
// appears inside a longer label.
TEST(ProcReaders, MalformedTextsAreRefused) {
    const char* cases[] = {
        "",
        "Tgid:\t1\nPPid:\t0\nUid:\t0\t0\t0\t0\n",             // no Gid line
        "Tgid:\tx\nPPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",  // not a number
        "Tgid:\t1\nPPid:\t0\nUid:\t0\t0\nGid:\t0\t0\t0\t0\n",    // too few uids
        "NotTgid:\t1\nPPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(ParseTaskStatus(text)) << text;
    }
}

// The session is the fourth token after the command's closing parenthesis (state, ppid, pgrp,
// session). In the first case that gives S, 1, 1234, 1234, so the session is 1234. The second case
// only yields R, 5, 6, 99 if the last ')' ends the command; splitting at the first ')' would give
// b, (c), d), R instead.
TEST(ProcReaders, StatSessionCountsFieldsAfterTheCommand) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> session;
    };
    const Case cases[] = {
        {"1234 (bash) S 1 1234 1234 34816 1234 4194560", 1234},
        {"77 (a) b (c) d) R 5 6 99 0", 99},  // a command with spaces and parentheses
        {"77 (x) R 5 6", std::nullopt},       // cut short
        {"no command here", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseStatSession(c.text), c.session) << c.text;
    }
}

// ParseSessionId accepts a trailing newline and rejects text that is not a number. LogonIdOf
// prefers the audit session and falls back to its second argument (900) when the session is unset
// or absent.
TEST(ProcReaders, LogonIdIsTheAuditSessionUnlessUnset) {
    EXPECT_EQ(ParseSessionId("12\n"), 12u);
    EXPECT_EQ(ParseSessionId("4294967295"), kUnsetAuditSession);
    EXPECT_FALSE(ParseSessionId("none"));
    EXPECT_EQ(LogonIdOf(12u, 900), 12u);
    EXPECT_EQ(LogonIdOf(kUnsetAuditSession, 900), 900u);
    EXPECT_EQ(LogonIdOf(std::nullopt, 900), 900u);
}

// These checks run against the real /proc. In the main thread the thread group equals getpid().
// The read session must match getsid(0), and a task id that is not in use yields nothing.
TEST(ProcReaders, TheLiveFilesOfThisProcess) {
    const auto status = ReadTaskStatus(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->threadGroup, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(status->realUid, getuid());
    EXPECT_EQ(ReadSession(static_cast<std::uint32_t>(getpid())),
              static_cast<std::uint32_t>(getsid(0)));
    EXPECT_FALSE(ReadImagePath(static_cast<std::uint32_t>(getpid())).empty());
    EXPECT_FALSE(ReadTaskStatus(0x7FFFFFF0u)) << "no such task";
}

// QueryTokenUser hands back a buffer. It is released with kTokenUserTag after its SID is turned
// into text.
std::string SidOf(kernel::Token* token) {
    kernel::TokenUser* user = nullptr;
    EXPECT_EQ(kernel::QueryTokenUser(token, &user), kernel::STATUS_SUCCESS);
    const std::string text = kernel::SidToString(user->Sid);
    kernel::FreePool(user, kernel::kTokenUserTag);
    return text;
}

// Returns the kernel id of the calling thread, which is not getpid() for any thread but the main
// one.
std::uint32_t Tid() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

// Looking a thread up by its id and meeting it as a requestor give the same object, as the
// driver's pointer comparisons (its client's excluded threads) need.
TEST(RequestorIdentity, ALookedUpThreadIsTheRequestingThread) {
    // The worker publishes its id under the mutex and then waits for done. This keeps the id a
    // live thread of this process during both the lookup and the requestor scope.
    std::uint32_t other = 0;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        std::unique_lock lock(m);
        other = Tid();
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return other != 0; });
    }
    kernel::Thread* looked = nullptr;
    // The looked-up object comes back referenced and is released by the DereferenceObject call
    // after the scope.
    ASSERT_EQ(kernel::LookupThreadByThreadId(other, &looked), kernel::STATUS_SUCCESS);
    {
        // While the scope lives, CurrentThread must be the very pointer the lookup returned. Its
        // process is this test's own process, because the worker is one of its threads.
        RequestorScope scope(Requestor{other, getuid(), getgid()});
        EXPECT_EQ(kernel::CurrentThread(), looked);
        EXPECT_EQ(kernel::ThreadId(kernel::CurrentThread()), other);
        EXPECT_EQ(kernel::ProcessId(kernel::ThreadToProcess(looked)),
                  static_cast<std::uint32_t>(getpid()));
    }
    kernel::DereferenceObject(looked);
    {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    }
    worker.join();
}

TEST(RequestorIdentity, AnotherFileSystemUidIsImpersonation) {
    // The child waits in pause(), so its pid stays a live process separate from this one until it
    // is killed and reaped at the end.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    const auto id = static_cast<std::uint32_t>(child);
    {
        // A requestor uid that differs from the process's (real uid + 7) gives the thread an
        // impersonation token for that uid. The process's primary token still carries getuid(),
        // which the child inherited.
        RequestorScope scope(Requestor{id, getuid() + 7, getgid()});
        kernel::Thread* thread = kernel::CurrentThread();
        EXPECT_FALSE(kernel::IsSystemThread(thread));
        kernel::ImpersonationLevel level{};
        kernel::Token* token = kernel::ReferenceImpersonationToken(thread, &level);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(SidOf(token), "S-1-22-1-" + std::to_string(getuid() + 7));
        kernel::DereferenceImpersonationToken(token);
        kernel::Token* primary = kernel::ReferencePrimaryToken(kernel::ThreadToProcess(thread));
        EXPECT_EQ(SidOf(primary), "S-1-22-1-" + std::to_string(getuid()));
        kernel::DereferencePrimaryToken(primary);
    }
    {
        // When the requestor's uid is the process's own, no impersonation token is returned, and a
        // null level pointer is accepted.
        RequestorScope scope(Requestor{id, getuid(), getgid()});
        EXPECT_EQ(kernel::ReferenceImpersonationToken(kernel::CurrentThread(), nullptr), nullptr)
            << "its own uid: no impersonation";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A request whose thread is gone before /proc was read is still attributed: its TID, a process
// of that id, and the user the request named.
TEST(RequestorIdentity, AGoneThreadKeepsWhatTheRequestSaid) {
    // The child exits and is reaped before any scope opens, so nothing of it can be read from
    // /proc.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    const auto id = static_cast<std::uint32_t>(child);
    (void)SystemProcess();  // exists from its first use on, for ever
    const std::size_t before = InternedObjects();
    {
        // With nothing read from /proc, the thread id and process id both become the requestor's
        // id. The primary token takes the requestor's uid 4321, and there is no impersonation
        // token.
        RequestorScope scope(Requestor{id, 4321, 4321});
        kernel::Thread* thread = kernel::CurrentThread();
        EXPECT_EQ(kernel::ThreadId(thread), id);
        EXPECT_EQ(kernel::ProcessId(kernel::ThreadToProcess(thread)), id);
        EXPECT_EQ(kernel::ReferenceImpersonationToken(thread, nullptr), nullptr);
        kernel::Token* primary = kernel::ReferencePrimaryToken(kernel::ThreadToProcess(thread));
        EXPECT_EQ(SidOf(primary), "S-1-22-1-4321");
        kernel::DereferencePrimaryToken(primary);
        kernel::Thread* looked = nullptr;
        // While the scope holds the thread, a lookup by id finds the same interned object. Once
        // the last reference goes, the interned count returns to its earlier value and the same
        // lookup fails with STATUS_INVALID_PARAMETER.
        EXPECT_EQ(kernel::LookupThreadByThreadId(id, &looked), kernel::STATUS_SUCCESS)
            << "still known while referenced";
        EXPECT_EQ(looked, thread);
        kernel::DereferenceObject(looked);
    }
    EXPECT_EQ(InternedObjects(), before) << "forgotten with the last reference";
    kernel::Thread* gone = nullptr;
    EXPECT_EQ(kernel::LookupThreadByThreadId(id, &gone), kernel::STATUS_INVALID_PARAMETER);
}

// The kernel sends the release of a file a process closed as it exited on its own, often after
// the process is gone and its object let go: the request is still that process's, in its session
// and as its user, not a stranger's with session 0.
TEST(RequestorIdentity, AProcessGoneBeforeItsLastRequestKeepsWhatWasKnownOfIt) {
    // The first scope meets the child while it is alive, so its session (inherited, hence
    // getsid(0)) and real uid are read then.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    const auto id = static_cast<std::uint32_t>(child);
    {
        RequestorScope scope(Requestor{id, getuid(), getgid()});
        EXPECT_EQ(kernel::ProcessSessionId(kernel::ThreadToProcess(kernel::CurrentThread())),
                  static_cast<std::uint32_t>(getsid(0)));
    }
    // The recent threads are forgotten and the child is killed before the second scope. Even
    // though that scope names uid 4321, the session and the real user must match what the first
    // scope saw.
    ForgetRecentThreads();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    {
        RequestorScope scope(Requestor{id, 4321, 4321});
        kernel::Process* process = kernel::ThreadToProcess(kernel::CurrentThread());
        EXPECT_EQ(kernel::ProcessSessionId(process), static_cast<std::uint32_t>(getsid(0)));
        kernel::Token* primary = kernel::ReferencePrimaryToken(process);
        EXPECT_EQ(SidOf(primary), "S-1-22-1-" + std::to_string(getuid())) << "its real user";
        kernel::DereferencePrimaryToken(primary);
    }
}

// The calling thread, outside any scope, is a system thread. A requestor with pid 0 maps to that
// same object, and its process's token carries the SID and logon id checked below.
TEST(RequestorIdentity, KernelRequestsAndHostThreadsAreTheSystems) {
    kernel::Thread* host = kernel::CurrentThread();
    EXPECT_TRUE(kernel::IsSystemThread(host));
    EXPECT_EQ(kernel::ThreadId(host), Tid());
    {
        RequestorScope scope(Requestor{0, 0, 0});
        EXPECT_EQ(kernel::CurrentThread(), host) << "pid 0: sent by the kernel itself";
    }
    kernel::Token* token = kernel::ReferencePrimaryToken(kernel::ThreadToProcess(host));
    EXPECT_EQ(SidOf(token), "S-1-5-18");
    kernel::Luid logon{};
    EXPECT_EQ(kernel::QueryAuthenticationIdToken(token, &logon), kernel::STATUS_SUCCESS);
    EXPECT_EQ(logon.LowPart, 0x3E7u);
    kernel::DereferencePrimaryToken(token);
}

// The context pointer reaches the routine, which stores the id of the thread it runs on.
// WaitForThread returns after the routine finishes, so the later load sees that store, and the
// returned reference is dropped at the end.
TEST(SystemThreads, RunTheirRoutineAndCanBeWaitedFor) {
    std::atomic<std::uint32_t> ran{0};
    kernel::Thread* thread = nullptr;
    ASSERT_EQ(kernel::CreateSystemThread(
                  [](void* context) {
                      static_cast<std::atomic<std::uint32_t>*>(context)->store(
                          kernel::ThreadId(kernel::CurrentThread()));
                  },
                  &ran, &thread),
              kernel::STATUS_SUCCESS);
    kernel::WaitForThread(thread);
    EXPECT_EQ(ran.load(), kernel::ThreadId(thread)) << "the routine ran as that thread";
    EXPECT_TRUE(kernel::IsSystemThread(thread));
    kernel::DereferenceObject(thread);
}

}  // namespace
}  // namespace linux_kernel
