/*
 * Checks Statistics against the simulated clock and filter manager. It covers which operations
 * count and how, when the times are stamped, and how losses are measured from the last reset, both
 * as a total and by place and kind.
 */
#include "statistics.h"

#include <gtest/gtest.h>

#include "kernel_test.h"
#include "sim_fltmgr.h"

namespace {

using namespace kernel;
using namespace vesk::driver;
namespace wire = vesk::wire;

class StatisticsTest : public sim::KernelTest {};

TEST_F(StatisticsTest, CountsByClassAndFinalStatus) {
    Statistics stats;
    stats.Reset();
    stats.CountOperation(wire::VeskOpCreate, STATUS_SUCCESS, 0);
    stats.CountOperation(wire::VeskOpCreate, STATUS_REPARSE, 0);  // a success code
    stats.CountOperation(wire::VeskOpCreate, STATUS_OBJECT_NAME_NOT_FOUND, 0);
    stats.CountOperation(wire::VeskOpRead, STATUS_SUCCESS, 100);
    stats.CountOperation(wire::VeskOpWrite, STATUS_SUCCESS, 7);
    stats.CountOperation(wire::VeskOpWrite, STATUS_ACCESS_DENIED, 5);
    stats.CountOperation(wire::VeskOpRename, STATUS_SUCCESS, 9);  // not counted at all
    const auto r = stats.Read();
    EXPECT_EQ(r.CreatesSucceeded, 2u);
    EXPECT_EQ(r.CreatesFailed, 1u);
    EXPECT_EQ(r.ReadsSucceeded, 1u);
    EXPECT_EQ(r.BytesRead, 100u);
    EXPECT_EQ(r.WritesSucceeded, 1u);
    EXPECT_EQ(r.WritesFailed, 1u);
    EXPECT_EQ(r.BytesWritten, 7u) << "a failed write adds no bytes";
}

TEST_F(StatisticsTest, FailedReadSetsTheTimeButAddsNoBytes) {
    Statistics stats;
    stats.Reset();
    sim::SimClock::AdvanceSeconds(3);
    // The read failed, so its 4096 bytes are not added, yet its time is still stamped with the
    // advanced clock.
    stats.CountOperation(wire::VeskOpRead, STATUS_ACCESS_DENIED, 4096);
    const auto r = stats.Read();
    EXPECT_EQ(r.ReadsFailed, 1u);
    EXPECT_EQ(r.BytesRead, 0u);
    EXPECT_EQ(r.LastReadTime, static_cast<std::uint64_t>(sim::SimClock::Now()));
    EXPECT_EQ(r.LastWriteTime, 0u);
}

TEST_F(StatisticsTest, ActivationResetsAndStampsTheStart) {
    Statistics stats;
    stats.Reset();
    stats.CountOperation(wire::VeskOpWrite, STATUS_SUCCESS, 10);
    sim::SimClock::AdvanceSeconds(60);
    // Sixty seconds after the write, activation zeroes the write and its time and stamps the start
    // with the clock's current value.
    stats.ResetAndStart();
    const auto r = stats.Read();
    EXPECT_EQ(r.WritesSucceeded, 0u);
    EXPECT_EQ(r.BytesWritten, 0u);
    EXPECT_EQ(r.LastWriteTime, 0u);
    EXPECT_EQ(r.StartTime, static_cast<std::uint64_t>(sim::SimClock::Now()));
    // A plain Reset afterwards clears the start time too.
    stats.Reset();
    EXPECT_EQ(stats.Read().StartTime, 0u);
}

// Losses count from the last reset: the platform's running total is taken as the new zero, the
// driver's own count starts again, and the two add up.
TEST_F(StatisticsTest, LostOperationsCountFromTheLastReset) {
    Statistics stats;
    sim::FilterManager::LoseOperations(5);  // before the driver started: not its losses
    stats.Reset();
    EXPECT_EQ(stats.ReadExtended().OperationsLost, 0u);
    // The 3 platform losses after the reset plus the driver's 1 queue loss give the 4 checked
    // below.
    sim::FilterManager::LoseOperations(3);
    stats.CountLostOperation(wire::VeskCategoryFileSystem, wire::VeskOpRead);
    stats.CountOperation(wire::VeskOpCreate, STATUS_SUCCESS, 0);
    const auto r = stats.ReadExtended();
    EXPECT_EQ(r.OperationsLost, 4u);
    EXPECT_EQ(r.Statistics.CreatesSucceeded, 1u) << "the first 88 bytes are the plain reply";
    stats.ResetAndStart();
    EXPECT_EQ(stats.ReadExtended().OperationsLost, 0u) << "activation resets the losses too";
    // The earlier 8 platform losses and the driver's 1 now lie behind the new baseline, so only
    // these 2 are reported.
    sim::FilterManager::LoseOperations(2);
    EXPECT_EQ(stats.ReadExtended().OperationsLost, 2u);
}

// Each loss is counted where it happened and as what was lost; a reset takes every count's
// running value as its new zero, and the total of the longer reply is their sum.
TEST_F(StatisticsTest, LossesAreCountedByPlaceAndKind) {
    Statistics stats;
    // These 4 write losses become the baseline at the reset, so only the 2 added after it are
    // reported.
    sim::FilterManager::LoseOperations(4, flt::LostPlace::BufferFull, flt::LostKind::Write);
    stats.Reset();
    sim::FilterManager::LoseOperations(2, flt::LostPlace::BufferFull, flt::LostKind::Write);
    sim::FilterManager::LoseOperations(1, flt::LostPlace::SizeCheck, flt::LostKind::Read);
    sim::FilterManager::LoseOperations(1, flt::LostPlace::Unnamed, flt::LostKind::SetInformation);
    stats.CountLostOperation(wire::VeskCategoryFileSystem, wire::VeskOpCreate);
    // A lost rename is counted as SetInformation.
    stats.CountLostOperation(wire::VeskCategoryFileSystem, wire::VeskOpRename);
    // VeskOpProcessExit has the same value as VeskOpCreate, but the process category puts this
    // loss under Process.
    stats.CountLostOperation(wire::VeskCategoryProcess, wire::VeskOpProcessExit);
    const wire::LossStatisticsReply r = stats.ReadLosses();
    auto at = [&](flt::LostPlace place, flt::LostKind kind) {
        return r.Lost[static_cast<int>(place)][static_cast<int>(kind)];
    };
    EXPECT_EQ(at(flt::LostPlace::BufferFull, flt::LostKind::Write), 2u);
    EXPECT_EQ(at(flt::LostPlace::SizeCheck, flt::LostKind::Read), 1u);
    EXPECT_EQ(at(flt::LostPlace::Unnamed, flt::LostKind::SetInformation), 1u);
    EXPECT_EQ(at(flt::LostPlace::DriverQueue, flt::LostKind::Create), 1u);
    EXPECT_EQ(at(flt::LostPlace::DriverQueue, flt::LostKind::SetInformation), 1u);
    EXPECT_EQ(at(flt::LostPlace::DriverQueue, flt::LostKind::Process), 1u);
    // The platform's 2 + 1 + 1 and the driver queue's 3 make 7.
    EXPECT_EQ(r.Extended.OperationsLost, 7u);
    EXPECT_EQ(stats.ReadExtended().OperationsLost, 7u) << "the 96-byte reply says the same total";
}

}  // namespace
