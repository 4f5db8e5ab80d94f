/*
 * Tests EventQueue inside a driver harness with a simulated clock, a connected client and pool-tag
 * accounting. Most tests queue flush notifications through EnqueueFlush and read them back with
 * Receive. They check delivery order, ten-second re-offers, emptying on deactivation, name
 * releases, drains at DISPATCH_LEVEL, entry allocation failure, disconnects, stopping with a kept
 * message, and the byte bound under a stalled client.
 */
#include "event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/pool_tags.h"
#include "message/notification_builder.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool_accounting.h"
#include "testing/control_messages.h"
#include "testing/driver_harness.h"
#include "testing/printed_lines.h"
#include "testing/wire_reader.h"

namespace {

using namespace kernel;
using vesk::testing::MessageBuilder;
using vesk::testing::ParseReceived;
using vesk::testing::U16;
namespace wire = vesk::wire;

class EventQueueTest : public vesk::testing::DriverHarnessTest {
protected:
    // On a parse failure it records a failed expectation and returns an empty name, so the
    // caller's comparison fails instead of reading a missing value.
    std::u16string NameOf(const std::vector<std::uint8_t>& received) {
        auto parsed = ParseReceived(received);
        EXPECT_TRUE(parsed);
        return parsed ? parsed->name : u"";
    }

    template <typename Pred>
    bool WaitFor(Pred pred) {
        for (int i = 0; i < 5000 && !pred(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
};

TEST_F(EventQueueTest, DeliversInTheOrderQueued) {
    auto client = ConnectDefault();
    EnqueueFlush("\\Device\\V\\first");
    EnqueueFlush("\\Device\\V\\second");
    EnqueueFlush("\\Device\\V\\third");
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\first"));
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\second"));
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\third"));
    // The final Receive with argument 1 comes back empty: no fourth message was sent.
    EXPECT_TRUE(Receive(*client, 1).empty());
    EXPECT_EQ(driver_->queue.Counters().delivered, 3u);
}

TEST_F(EventQueueTest, AnUntakenMessageIsOfferedAgainEveryTenSeconds) {
    auto client = ConnectDefault();
    EnqueueFlush("\\Device\\V\\waiting");
    // offers reaching 1 shows that the first SendMessage has started its ten-second wait.
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().offers == 1; }));
    sim::SimClock::AdvanceSeconds(9);
    // A short real sleep gives the delivery thread time to react to the clock before the counters
    // are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver_->queue.Counters().timeouts, 0u) << "nine seconds are not enough";
    // The tenth simulated second reaches kOfferTimeout, so the offer times out and the kept
    // message is offered a second time.
    sim::SimClock::AdvanceSeconds(1);
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().offers == 2; }));
    EXPECT_EQ(driver_->queue.Counters().timeouts, 1u);
    // The queue keeps growing behind the message being offered.
    EnqueueFlush("\\Device\\V\\behind");
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\waiting"));
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\behind"));
    EXPECT_EQ(driver_->queue.Counters().delivered, 2u);
}

TEST_F(EventQueueTest, DeactivateEmptiesTheQueueAndKeepsTheStatistics) {
    auto client = ConnectDefault();
    ASSERT_EQ(Send(*client, MessageBuilder(wire::VeskCmdActivate).Build()), STATUS_SUCCESS);
    driver_->statistics.CountOperation(wire::VeskOpWrite, STATUS_SUCCESS, 42);
    EnqueueFlush("\\Device\\V\\offered");
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().offers == 1; }));
    EnqueueFlush("\\Device\\V\\queued1");
    EnqueueFlush("\\Device\\V\\queued2");
    ASSERT_EQ(Send(*client, MessageBuilder(wire::VeskCmdDeactivate).Build()), STATUS_SUCCESS);
    // The offered entry is held by the delivery thread outside the list, so the deactivation drain
    // could not free it; the two queued behind it were freed.
    EXPECT_EQ(QueryPoolTag(vesk::driver::kTagQueueEntry).Outstanding(), 1u)
        << "only the message being offered is left";
    // That one is still offered to the connected client; nothing queued behind it survived.
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\offered"));
    EXPECT_TRUE(Receive(*client, 1).empty());
    std::vector<std::uint8_t> stats(88);
    ASSERT_EQ(Send(*client, MessageBuilder(wire::VeskCmdGetStatistics).Build(), &stats),
              STATUS_SUCCESS);
    std::uint64_t written = 0;
    // The field read from the statistics reply must still equal the 42 counted before
    // deactivation.
    std::memcpy(&written, stats.data() + 56, 8);
    EXPECT_EQ(written, 42u);
}

TEST_F(EventQueueTest, NameReleasesNeverReachTheClient) {
    auto client = ConnectDefault();
    FileNameInformation* name = CreateFileNameInformation(u"\\Device\\V\\n", 11, 9);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(driver_->queue.EnqueueNameRelease(name), STATUS_SUCCESS);
    // Queued after the release entry, so it is the first thing the client receives; the release
    // itself is never sent.
    EnqueueFlush("\\Device\\V\\after");
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\after"));
    EXPECT_TRUE(WaitFor([] { return LiveFileNameInformationRecords() == 0; }));
}

TEST_F(EventQueueTest, DrainAtDispatchLevelDefersNameReleasesToTheDeliveryThread) {
    // No thread is started, so only Drain can empty this queue.
    vesk::driver::EventQueue queue;  // no delivery thread yet
    FileNameInformation* name = CreateFileNameInformation(u"\\Device\\V\\n", 11, 9);
    ASSERT_EQ(queue.EnqueueNameRelease(name), STATUS_SUCCESS);
    const KIRQL old = RaiseIrql(DISPATCH_LEVEL);
    // The budget counted one entry, so the re-queued release is not handled again within this
    // drain.
    queue.Drain();  // releasing here would be a bug check; it is queued again instead
    LowerIrql(old);
    EXPECT_EQ(LiveFileNameInformationRecords(), 1);
    // One record and one entry remain: the release was moved to a fresh entry, not performed.
    EXPECT_EQ(QueryPoolTag(vesk::driver::kTagQueueEntry).Outstanding(), 1u);
    queue.Drain();  // at passive level it is released
    EXPECT_EQ(LiveFileNameInformationRecords(), 0);
}

TEST_F(EventQueueTest, NoEntryMemoryLosesOnlyThatNotification) {
    auto client = ConnectDefault();
    // The first queue-entry allocation fails, so Insert fails for the next message only.
    FailNthPoolAllocation(vesk::driver::kTagQueueEntry, 1);
    std::u16string text = U16("\\Device\\V\\lost");
    UnicodeString counted{static_cast<std::uint16_t>(text.size() * 2),
                          static_cast<std::uint16_t>(text.size() * 2), text.data()};
    // Built by hand so the failing EnqueueMessage call and its status can be observed directly.
    vesk::driver::MessageParameters p;
    p.actingThread = testThread_;
    p.name = &counted;
    p.category = wire::VeskCategoryFileSystem;
    p.operation = wire::VeskOpFlush;
    vesk::driver::BuiltMessage built;
    ASSERT_EQ(vesk::driver::BuildMessage(p, &built), STATUS_SUCCESS);
    EXPECT_EQ(driver_->queue.EnqueueMessage(built.message, built.totalLength),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(driver_->queue.Counters().enqueueFailures, 1u);
    EnqueueFlush("\\Device\\V\\kept");
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\kept"));
}

TEST_F(EventQueueTest, MessagesForAClientThatLeftAreDroppedNotResent) {
    auto client = ConnectDefault();
    EnqueueFlush("\\Device\\V\\offered");
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().offers == 1; }));
    client.reset();
    // Once the client is gone, the pending offer ends in an error that is counted as dropped; the
    // message is freed, not kept for another offer.
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().dropped == 1; }));
    auto next = ConnectDefault();
    // The new client receives only the fresh message, not the dropped one.
    EnqueueFlush("\\Device\\V\\fresh");
    EXPECT_EQ(NameOf(Receive(*next)), U16("\\Device\\V\\fresh"));
}

TEST_F(EventQueueTest, StoppingWhileAMessageWaitsForItsRetryFreesIt) {
    auto client = ConnectDefault();
    EnqueueFlush("\\Device\\V\\kept-by-the-thread");
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().offers == 1; }));
    sim::SimClock::AdvanceSeconds(10);
    // The timed-out message now sits in the thread's kept slot. The stop path in DeliveryLoop must
    // free it when the fixture stops delivery.
    ASSERT_TRUE(WaitFor([&] { return driver_->queue.Counters().timeouts == 1; }));
    // The fixture stops delivery now; the message kept for its next offer must not leak.
}

}  // namespace

namespace {

// A client that stops reading while notifications keep coming: the queue never holds more than
// its bound, the producers never wait, and every notification is either delivered or dropped and
// counted as lost.
TEST_F(EventQueueTest, AStalledClientMeetsTheBoundAndLosesCountedNotifications) {
    // Captures the debug output so the spell announcements can be compared line by line.
    vesk::testing::PrintedLines printed;
    auto client = ConnectDefault();
    constexpr std::uint64_t kBound = 16 * 1024;
    // A 16 KiB bound fills after a few dozen small records, well before 2000 are sent.
    driver_->queue.SetByteBound(kBound);
    constexpr int kSent = 2000;
    std::uint64_t mostHeld = 0;
    for (int i = 0; i < kSent; ++i) {
        const std::string name = "\\Device\\V\\stalled-" + std::to_string(i);
        const std::u16string text = U16(name.c_str());
        UnicodeString counted{static_cast<std::uint16_t>(text.size() * 2),
                              static_cast<std::uint16_t>(text.size() * 2),
                              const_cast<char16_t*>(text.data())};
        vesk::driver::MessageParameters p;
        p.actingThread = testThread_;
        p.name = &counted;
        p.category = wire::VeskCategoryFileSystem;
        p.operation = wire::VeskOpFlush;
        vesk::driver::BuiltMessage built;
        ASSERT_EQ(vesk::driver::BuildMessage(p, &built), STATUS_SUCCESS);
        (void)driver_->queue.EnqueueMessage(built.message, built.totalLength);
        // Sampled after every enqueue, so any moment above the bound would be caught; the message
        // being offered is included in the total.
        mostHeld = std::max(mostHeld, driver_->queue.Counters().queuedBytes);
    }
    const vesk::driver::DeliveryCounters stalled = driver_->queue.Counters();
    EXPECT_LE(mostHeld, kBound);
    EXPECT_GT(stalled.overBound, 0u);
    // Each drop over the bound must also appear once among the lost operations in the statistics.
    EXPECT_EQ(driver_->statistics.ReadExtended().OperationsLost, stalled.overBound)
        << "every drop is a lost operation in the statistics";
    const wire::LossStatisticsReply losses = driver_->statistics.ReadLosses();
    // The losses are recorded at the driver-queue place, under the kind used for flushes.
    EXPECT_EQ(losses.Lost[static_cast<int>(flt::LostPlace::DriverQueue)]
                         [static_cast<int>(flt::LostKind::Other)],
              stalled.overBound)
        << "counted where they were lost, as what they were (flushes)";

    // The client reads again: it gets everything that was not dropped, in order.
    std::uint64_t received = 0;
    // Reading frees each delivered message, which lowers the held bytes until the spell ends at
    // half the bound.
    while (!Receive(*client, 1).empty()) {
        ++received;
    }
    // No notification vanished unaccounted: each was either received or counted as over the bound.
    EXPECT_EQ(received + driver_->queue.Counters().overBound, static_cast<std::uint64_t>(kSent));
    EXPECT_EQ(driver_->queue.Counters().queuedBytes, 0u);
    // One line when the spell began and one when it ended, with the count; none per drop.
    const std::vector<std::string> expected = {
        "vesk: the event queue holds its bound of 16 KiB: the client does not keep up, new records "
        "are dropped and counted as lost",
        "vesk: the event queue has room again; " + std::to_string(stalled.overBound) +
            " records were dropped while it was full"};
    EXPECT_EQ(printed.Lines(), expected);
    // Once the spell has ended and the queue is empty, a new flush is accepted and delivered.
    EnqueueFlush("\\Device\\V\\after");
    EXPECT_EQ(NameOf(Receive(*client)), U16("\\Device\\V\\after")) << "below the bound again";
}

}  // namespace
