// Operation statistics: six operation counters and two byte counters updated with lock-free
// atomic additions, and three times kept under the statistics spin lock. A reader takes the
// counters one by one, so a reply is not one consistent snapshot; each value is read whole.
// Beside them, the operations lost since the last reset: those the platform saw happen but could
// not hand to the driver, and those the driver could not queue for its client.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fltmgr/lost_operations.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/status.h"
#include "wire/port_wire.h"

namespace vesk::driver {

class Statistics {
public:
    // Resets everything to 0 (start-up).
    void Reset();
    // Resets everything and stamps the start time with the current system time (activation).
    void ResetAndStart();

    // Counts one operation by its final status. Only creates, reads and writes are counted; a read
    // or write counts once however many messages carry its data.
    void CountOperation(std::uint32_t operationClass, kernel::NTSTATUS finalStatus,
                        std::uint64_t bytesTransferred);

    // An operation the driver could not queue for its client: a file-system record of this
    // operation class, or a process record (category).
    void CountLostOperation(std::uint32_t category, std::uint32_t operationClass);

    wire::StatisticsReply Read();
    // The statistics and the operations lost since the last reset.
    wire::ExtendedStatisticsReply ReadExtended();
    // The same and the losses by place and kind.
    wire::LossStatisticsReply ReadLosses();

private:
    std::atomic<std::uint64_t> readsSucceeded_{0};
    std::atomic<std::uint64_t> writesSucceeded_{0};
    std::atomic<std::uint64_t> createsSucceeded_{0};
    std::atomic<std::uint64_t> readsFailed_{0};
    std::atomic<std::uint64_t> writesFailed_{0};
    std::atomic<std::uint64_t> createsFailed_{0};
    std::atomic<std::uint64_t> bytesRead_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> lostByDriver_[wire::kLostKinds] = {};
    // The platform's counts at the last reset (they never decrease); only the thread that
    // resets writes them, before the activation lets records run.
    kernel::SpinLock lostBeforeLock_;
    flt::LostOperations lostByPlatformBefore_;  // protected by lostBeforeLock_

    kernel::SpinLock timesLock_;
    std::uint64_t startTime_ = 0;      // protected by timesLock_
    std::uint64_t lastReadTime_ = 0;   // protected by timesLock_
    std::uint64_t lastWriteTime_ = 0;  // protected by timesLock_
};

}  // namespace vesk::driver
