// Background threads: the nice value taken from the environment, and what a thread becomes.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "background_priority.h"

namespace linux_kernel {
namespace {

class BackgroundPriorityTest : public ::testing::Test {
  protected:
    // Each test sets the variable, and unsetting it afterwards keeps that value out of later
    // tests.
    void TearDown() override { unsetenv("VESK_BACKGROUND_NICE"); }
};

TEST_F(BackgroundPriorityTest, TheNiceValueComesFromTheEnvironmentWithinItsRange) {
    unsetenv("VESK_BACKGROUND_NICE");
    EXPECT_EQ(BackgroundNice(), 10);
    // Only whole numbers from 0 to 19 are taken; empty text, out-of-range values, trailing
    // characters and a number too large for any integer all give the default of 10.
    const struct {
        const char* text;
        int nice;
    } cases[] = {
        {"0", 0},   {"5", 5},    {"19", 19}, {"", 10},    {"20", 10},
        {"-1", 10}, {"abc", 10}, {"7x", 10}, {"99999999999999999999", 10},
    };
    for (const auto& c : cases) {
        setenv("VESK_BACKGROUND_NICE", c.text, 1);
        EXPECT_EQ(BackgroundNice(), c.nice) << "\"" << c.text << "\"";
    }
}

struct Priority {
    // These start values are ones no real answer has (nice lies in -20..19), so a thread that
    // never reported still fails the expectations.
    int policy = -1;
    int nice = -100;
};

// Runs EnterBackground on a new thread and reads that thread's policy and nice by its kernel
// thread id, so the test thread itself is left unchanged.
Priority PriorityOfAThreadThatEntersBackground() {
    Priority seen;
    std::thread([&seen] {
        EnterBackground();
        seen.policy = sched_getscheduler(0);
        seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    }).join();
    return seen;
}

TEST_F(BackgroundPriorityTest, AThreadBecomesBatchWorkAtTheNiceValueAndOthersStayAsTheyWere) {
    // This is the test thread's nice, which new threads inherit.
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    setenv("VESK_BACKGROUND_NICE", "7", 1);
    const Priority background = PriorityOfAThreadThatEntersBackground();
    EXPECT_EQ(background.policy, SCHED_BATCH);
    EXPECT_EQ(background.nice, 7);
    // Only the calling thread changed.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), before);

    // A value of 0 is expected to leave a thread as created, with SCHED_OTHER and the nice
    // inherited from the test thread.
    setenv("VESK_BACKGROUND_NICE", "0", 1);
    const Priority untouched = PriorityOfAThreadThatEntersBackground();
    EXPECT_EQ(untouched.policy, SCHED_OTHER);
    EXPECT_EQ(untouched.nice, before);
}

}  // namespace
}  // namespace linux_kernel
