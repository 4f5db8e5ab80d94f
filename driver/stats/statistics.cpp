/*
 * Keeps the driver's operation and loss counts and builds the statistics replies from them.
 * CountOperation and CountLostOperation add to atomics from any thread. Reset and ResetAndStart
 * zero the driver's counters and take the platform's running loss counts as a new baseline.
 * ReadLosses then reports the platform's losses as differences from that baseline, plus the
 * driver's own queue losses, and each shorter reply is part of the longer one.
 */
#include "statistics.h"

#include "platform/fltmgr/lost_operations.h"
#include "platform/kernel/system_time.h"

namespace vesk::driver {

using namespace kernel;

// The driver's counters are zeroed before the platform baseline is taken, so neither source keeps
// losses from before the reset. The times drop to 0 as well, the start time included.
void Statistics::Reset() {
    for (auto* counter : {&readsSucceeded_, &writesSucceeded_, &createsSucceeded_, &readsFailed_,
                          &writesFailed_, &createsFailed_, &bytesRead_, &bytesWritten_}) {
        counter->store(0, std::memory_order_relaxed);
    }
    for (auto& counter : lostByDriver_) {
        counter.store(0, std::memory_order_relaxed);
    }
    const flt::LostOperations platform = flt::QueryLostOperationsByKind();
    {
        SpinLockGuard guard(lostBeforeLock_);
        lostByPlatformBefore_ = platform;
    }
    SpinLockGuard guard(timesLock_);
    startTime_ = lastReadTime_ = lastWriteTime_ = 0;
}

void Statistics::ResetAndStart() {
    Reset();
    // The clock is read after Reset, so this start time replaces the 0 that Reset just stored.
    const auto now = static_cast<std::uint64_t>(QuerySystemTime());
    SpinLockGuard guard(timesLock_);
    startTime_ = now;
}

void Statistics::CountOperation(std::uint32_t operationClass, NTSTATUS finalStatus,
                                std::uint64_t bytesTransferred) {
    // NtSuccess picks the counter, so a success code other than STATUS_SUCCESS, such as
    // STATUS_REPARSE, counts as succeeded.
    const bool succeeded = NtSuccess(finalStatus);
    switch (operationClass) {
        case wire::VeskOpCreate:
            (succeeded ? createsSucceeded_ : createsFailed_).fetch_add(1, std::memory_order_relaxed);
            return;
        case wire::VeskOpRead:
        case wire::VeskOpWrite: {
            const bool read = operationClass == wire::VeskOpRead;
            auto& counter = read ? (succeeded ? readsSucceeded_ : readsFailed_)
                                 : (succeeded ? writesSucceeded_ : writesFailed_);
            counter.fetch_add(1, std::memory_order_relaxed);
            // A read or write stamps its last time whether or not it succeeded; creates never
            // touch the times.
            const auto now = static_cast<std::uint64_t>(QuerySystemTime());
            {
                SpinLockGuard guard(timesLock_);
                (read ? lastReadTime_ : lastWriteTime_) = now;
            }
            // Bytes are added only on success: a failed 5-byte write leaves BytesWritten
            // unchanged.
            if (succeeded) {
                (read ? bytesRead_ : bytesWritten_)
                    .fetch_add(bytesTransferred, std::memory_order_relaxed);
            }
            return;
        }
        default:
            return;
    }
}

namespace {

// The loops below index the platform's table and reply.Lost with the same place and kind, which
// holds only while both have equal dimensions.
static_assert(wire::kLostPlaces == flt::kLostPlaces && wire::kLostKinds == flt::kLostKinds);

flt::LostKind LostKindOf(std::uint32_t category, std::uint32_t operationClass) {
    // The category is checked first because process and file-system classes share values:
    // VeskOpProcessExit is 1, the same as VeskOpCreate, and would otherwise count as a lost
    // create.
    if (category == wire::VeskCategoryProcess) {
        return flt::LostKind::Process;
    }
    switch (operationClass) {
        case wire::VeskOpCreate:
            return flt::LostKind::Create;
        case wire::VeskOpClose:
            return flt::LostKind::Close;
        case wire::VeskOpRead:
            return flt::LostKind::Read;
        case wire::VeskOpWrite:
            return flt::LostKind::Write;
        case wire::VeskOpDelete:
        case wire::VeskOpLink:
        case wire::VeskOpRename:
        case wire::VeskOpAllocation:
        case wire::VeskOpBasic:
        case wire::VeskOpSize:
        case wire::VeskOpPosition:
        case wire::VeskOpValidLength:
        case wire::VeskOpSecurity:
            return flt::LostKind::SetInformation;
        default:
            return flt::LostKind::Other;
    }
}

}  // namespace

void Statistics::CountLostOperation(std::uint32_t category, std::uint32_t operationClass) {
    lostByDriver_[static_cast<std::uint32_t>(LostKindOf(category, operationClass))].fetch_add(
        1, std::memory_order_relaxed);
}

wire::LossStatisticsReply Statistics::ReadLosses() {
    wire::LossStatisticsReply reply{};
    reply.Extended.Statistics = Read();
    flt::LostOperations before;
    {
        SpinLockGuard guard(lostBeforeLock_);
        before = lostByPlatformBefore_;
    }
    const flt::LostOperations platform = flt::QueryLostOperationsByKind();
    std::uint64_t total = 0;
    for (std::uint32_t p = 0; p < wire::kLostPlaces; ++p) {
        for (std::uint32_t k = 0; k < wire::kLostKinds; ++k) {
            const std::uint64_t now = platform.count[p][k];
            const std::uint64_t then = before.count[p][k];
            // The baseline is subtracted and the result clamped at 0: a platform count of 6
            // against a baseline of 4 reports 2.
            reply.Lost[p][k] = now > then ? now - then : 0;
        }
    }
    // The driver's own losses go only into the DriverQueue row, on top of what the platform
    // reports there. The total is summed afterwards, so it covers the whole table.
    const auto queue = static_cast<std::uint32_t>(flt::LostPlace::DriverQueue);
    for (std::uint32_t k = 0; k < wire::kLostKinds; ++k) {
        reply.Lost[queue][k] += lostByDriver_[k].load(std::memory_order_relaxed);
    }
    for (const auto& place : reply.Lost) {
        for (const std::uint64_t n : place) {
            total += n;
        }
    }
    reply.Extended.OperationsLost = total;
    return reply;
}

wire::ExtendedStatisticsReply Statistics::ReadExtended() {
    // Builds the full loss table and keeps only the extended part, so both replies give the same
    // total.
    return ReadLosses().Extended;
}

wire::StatisticsReply Statistics::Read() {
    wire::StatisticsReply reply{};
    reply.ReadsSucceeded = readsSucceeded_.load(std::memory_order_relaxed);
    reply.WritesSucceeded = writesSucceeded_.load(std::memory_order_relaxed);
    reply.CreatesSucceeded = createsSucceeded_.load(std::memory_order_relaxed);
    reply.ReadsFailed = readsFailed_.load(std::memory_order_relaxed);
    reply.WritesFailed = writesFailed_.load(std::memory_order_relaxed);
    reply.CreatesFailed = createsFailed_.load(std::memory_order_relaxed);
    reply.BytesRead = bytesRead_.load(std::memory_order_relaxed);
    reply.BytesWritten = bytesWritten_.load(std::memory_order_relaxed);
    // The counters above are loaded one by one without a lock; only the three times are read
    // together under it.
    SpinLockGuard guard(timesLock_);
    reply.StartTime = startTime_;
    reply.LastReadTime = lastReadTime_;
    reply.LastWriteTime = lastWriteTime_;
    return reply;
}

}  // namespace vesk::driver
