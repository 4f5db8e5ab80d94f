#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "deferred_wakes.h"
#include "kernel_test.h"
#include "platform/kernel/event.h"
#include "platform/kernel/fast_mutex.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/list.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/system_time.h"

namespace {

using namespace kernel;

class SyncTest : public sim::KernelTest {};

constexpr NTSTATUS kStillWaiting = 0x103;

// Whether a thread of this process is asleep in the kernel (state S in its stat line): a thread
// that said it is about to wait may not have reached the wait yet.
bool ThreadIsAsleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');  // the name may hold spaces and parentheses
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

TEST_F(SyncTest, SpinLockRaisesToDispatchAndRestores) {
    SpinLock lock;
    {
        SpinLockGuard guard(lock);
        EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
    }
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, FastMutexRaisesToApc) {
    FastMutex mutex;
    {
        FastMutexGuard guard(mutex);
        EXPECT_EQ(CurrentIrql(), APC_LEVEL);
    }
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, SynchronizationEventReleasesOneWaitAndResets) {
    Event event(EventType::Synchronization, false);
    event.Set();
    EXPECT_EQ(event.Wait(), STATUS_SUCCESS);
    EXPECT_FALSE(event.IsSignalled());
    const std::int64_t immediately = 0;
    EXPECT_EQ(event.Wait(&immediately), STATUS_TIMEOUT);
}

TEST_F(SyncTest, NotificationEventStaysSignalled) {
    Event event(EventType::Notification, false);
    event.Set();
    EXPECT_EQ(event.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(event.Wait(), STATUS_SUCCESS);
    event.Reset();
    EXPECT_FALSE(event.IsSignalled());
}

// A burst of sets inside a deferral scope: the event is signalled at once for anyone who looks,
// a thread already asleep wakes only when the scope flushes, and an event destroyed before the
// flush is left alone.
TEST_F(SyncTest, DeferredWakesReachSleepersAtTheFlush) {
    Event event(EventType::Synchronization, false);
    std::atomic<pid_t> asleep{0};
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        asleep = gettid();
        EXPECT_EQ(event.Wait(), STATUS_SUCCESS);
        woke = true;
    });
    while (asleep == 0) {
        std::this_thread::yield();
    }
    // Set before the sleeper is in its wait, the event would be found signalled, not slept on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ThreadIsAsleep(asleep) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ThreadIsAsleep(asleep)) << "the sleeper never went to sleep";
    {
        DeferredWakes burst;
        for (int i = 0; i < 3; ++i) {
            event.Set();
        }
        EXPECT_LE(burst.Pending(), 1u) << "one wake per event, however many sets";
        auto gone = std::make_unique<Event>(EventType::Notification, false);
        gone->Set();
        gone.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(woke) << "woken before the flush";
        EXPECT_EQ(burst.Pending(), 2u);
        const std::int64_t immediately = 0;
        Event other(EventType::Notification, false);
        other.Set();
        EXPECT_EQ(other.Wait(&immediately), STATUS_SUCCESS) << "signalled at once for a look";
    }  // flushes: the destroyed event is skipped
    sleeper.join();
    EXPECT_TRUE(woke);

    // Outside a scope a set wakes at once, as before.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(event.Wait(), STATUS_SUCCESS);
        done = true;
    });
    event.Set();
    waiter.join();
    EXPECT_TRUE(done);
}

TEST_F(SyncTest, TimedWaitEndsWhenSimulatedTimePasses) {
    Event event(EventType::Synchronization, false);
    std::atomic<NTSTATUS> result{kStillWaiting};
    std::thread waiter([&] {
        const std::int64_t tenSeconds = RelativeTimeout(10 * kHundredNsPerSecond);
        result = event.Wait(&tenSeconds);
    });
    // Real time passes, simulated time does not: the wait must still be going.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), kStillWaiting);
    sim::SimClock::AdvanceSeconds(10);
    EXPECT_TRUE(sim::SimClock::AdvanceUntil([&] { return result.load() != kStillWaiting; },
                                            kHundredNsPerSecond));
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
}

TEST_F(SyncTest, InterlockedListKeepsInsertionOrder) {
    SpinLock lock;
    ListEntry head;
    InitializeListHead(&head);
    ListEntry a, b, c;
    InterlockedInsertTailList(&head, &a, &lock);
    InterlockedInsertTailList(&head, &b, &lock);
    InterlockedInsertTailList(&head, &c, &lock);
    EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), &a);
    EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), &b);
    EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), &c);
    EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), nullptr);
    EXPECT_TRUE(IsListEmpty(&head));
}

}  // namespace
