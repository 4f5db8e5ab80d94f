/*
 * Pauses the calling thread for an interval in 100-nanosecond units; any pause at DISPATCH_LEVEL
 * or above bug-checks.
 */
#include "platform/kernel/delay.h"

#include <chrono>
#include <thread>

#include "platform/kernel/irql.h"

namespace kernel {

void DelayExecution(std::int64_t interval) {
    if (CurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("a pause at DISPATCH_LEVEL or above");
    }
    // Only a negative interval pauses: -10 sleeps 1000 ns; zero or positive returns at once.
    if (interval < 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(-interval * 100));
    }
}

}  // namespace kernel
