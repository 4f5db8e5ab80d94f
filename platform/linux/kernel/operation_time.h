// The time an operation happened. A FUSE request runs while it happens, so the clock's now is its
// time; an observed system call is run through the filter after it ended, so while it runs the
// system time is the record's (what the driver stamps on its records and counts in its
// statistics). Waits keep using the real clock.
#pragma once

#include <cstdint>

namespace linux_kernel {

class OperationTimeScope {
  public:
    // systemTime in the platform's units (100 ns since 1601); 0 leaves the clock as it is.
    explicit OperationTimeScope(std::int64_t systemTime);
    ~OperationTimeScope();
    OperationTimeScope(const OperationTimeScope&) = delete;
    OperationTimeScope& operator=(const OperationTimeScope&) = delete;

  private:
    std::int64_t previous_;
};

// The platform's system time of a CLOCK_BOOTTIME reading (nanoseconds), by today's distance
// between the two clocks.
std::int64_t SystemTimeOfBootTime(std::uint64_t bootNanoseconds);
// The same with a distance read once for a batch of readings (BootTimeDistance, in the platform's
// units): two clock reads per batch instead of per record.
std::int64_t BootTimeDistance();
std::int64_t SystemTimeOfBootTime(std::uint64_t bootNanoseconds, std::int64_t distance);

}  // namespace linux_kernel
