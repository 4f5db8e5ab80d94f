// The real clock: system time from CLOCK_REALTIME, and waits bounded by it.
#include <time.h>

#include <chrono>

#include "../../kernel/face.h"
#include "operation_time.h"
#include "platform/kernel/system_time.h"

namespace kernel::face {
namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600LL;
}  // namespace

// Units are 100 ns since 1601: tv_sec 0 and tv_nsec 250 give 11'644'473'600 * 10'000'000 + 2.
std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::int64_t>(now.tv_sec) + kEpochDifference) * 10'000'000LL +
           now.tv_nsec / 100;
}

bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::int64_t deadline) {
    const std::int64_t left = deadline - Now();
    if (left <= 0) {
        return false;
    }
    // left is in 100 ns units; left / 10 rounds down to microseconds, and the + 1 keeps a
    // remainder of 5 (0.5 µs) from becoming a zero wait. A true result only means the deadline had
    // not passed before waiting, so callers loop and test their condition again.
    cv.wait_for(lock, std::chrono::microseconds(left / 10 + 1));
    return true;
}

}  // namespace kernel::face

namespace linux_kernel {
namespace {
// Per host thread, with 0 meaning no scope is active. Nested scopes restore their outer values in
// reverse order because each saves previous_ even when it changes nothing.
thread_local std::int64_t operationTime = 0;
}  // namespace

OperationTimeScope::OperationTimeScope(std::int64_t systemTime) : previous_(operationTime) {
    if (systemTime != 0) {
        operationTime = systemTime;
    }
}

OperationTimeScope::~OperationTimeScope() {
    operationTime = previous_;
}

std::int64_t SystemTimeOfBootTime(std::uint64_t bootNanoseconds) {
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const std::int64_t bootNow = static_cast<std::int64_t>(boot.tv_sec) * 1'000'000'000LL + boot.tv_nsec;
    const std::int64_t ago = bootNow - static_cast<std::int64_t>(bootNanoseconds);
    // A reading later than now gives a negative ago, which is clamped so the result never lies in
    // the future; nanoseconds are divided by 100 to reach platform units.
    return kernel::face::Now() - (ago > 0 ? ago / 100 : 0);
}

std::int64_t BootTimeDistance() {
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const std::int64_t bootNow =
        static_cast<std::int64_t>(boot.tv_sec) * 10'000'000LL + boot.tv_nsec / 100;
    // The distance is the real clock minus the boot clock, both in 100 ns units, so adding
    // bootNanoseconds / 100 to it gives a reading's system time.
    return kernel::face::Now() - bootNow;
}

std::int64_t SystemTimeOfBootTime(std::uint64_t bootNanoseconds, std::int64_t distance) {
    return static_cast<std::int64_t>(bootNanoseconds / 100) + distance;
}

}  // namespace linux_kernel

namespace kernel {
std::int64_t QuerySystemTime() {
    // Inside an OperationTimeScope with a nonzero time, that time is returned; otherwise the
    // result is the real clock.
    return linux_kernel::operationTime != 0 ? linux_kernel::operationTime : face::Now();
}
}  // namespace kernel
