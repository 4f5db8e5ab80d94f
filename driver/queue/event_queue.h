// The event queue and its delivery thread.
//
// Notifications are produced inside file-system and process callbacks, where the driver must not
// wait for user mode; they are appended here and one system thread sends them to the client in
// the order they were queued. The queue also carries name references that were dropped where
// releasing them was not allowed, so that the delivery thread releases them at passive level.
//
// Producers run at up to DISPATCH_LEVEL: enqueuing is one allocation, one insertion under the
// queue spin lock and one event signal. The only consumer is the delivery thread (plus whoever
// drains). The entry being offered is outside the list, so a drain cannot free it under the
// thread's feet.
//
// The queue is bounded by the bytes of the messages it holds (the one being offered included): a
// client that stops reading never makes the driver grow without limit. Past the bound a new
// message is dropped and counted (in the counters and, when given, as a lost operation in the
// statistics); the producer never waits. An empty queue takes any message, however large. The
// first drop of a full spell is announced on the debug output (the host's log), and the end of the
// spell, once the client has taken the queue down to half its bound, with the number dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/event.h"
#include "platform/kernel/file_name_information.h"
#include "platform/kernel/list.h"
#include "platform/kernel/port.h"
#include "platform/kernel/process.h"
#include "platform/kernel/spin_lock.h"
#include "stats/statistics.h"
#include "wire/port_wire.h"

namespace vesk::driver {

// Counters of what the delivery thread did, for diagnostics and tests.
struct DeliveryCounters {
    std::uint64_t offers = 0;     // sends started
    std::uint64_t delivered = 0;  // sends the client took
    std::uint64_t timeouts = 0;   // sends that timed out (the message is offered again)
    std::uint64_t dropped = 0;    // messages given up after a send error
    std::uint64_t enqueueFailures = 0;  // notifications lost for want of an entry
    std::uint64_t overBound = 0;        // notifications dropped: the queue held its bound
    std::uint64_t queuedBytes = 0;      // bytes of the messages held now
};

class EventQueue {
public:
    // How long one offer waits for the client: ten seconds.
    static constexpr std::int64_t kOfferTimeout = -100'000'000;

    // After the queue ran empty, how long the delivery thread waits before it looks again instead
    // of sleeping until the next insertion: half a millisecond. Records that trickle in one per
    // request (an interposed volume's workers) would otherwise wake it, and behind it the port and
    // the client, once per record; while it is not asleep on the event an insertion wakes nobody.
    // A look that finds nothing sends it back to sleep on the event.
    static constexpr std::int64_t kGatherDelay = -5'000;

    // 256 MiB: about 800 000 small records, or the largest transfer the driver reports in
    // pieces (each notification carries at most 64 MiB of data) with room to spare.
    static constexpr std::uint64_t kDefaultByteBound = 256ull << 20;

    // losses: where dropped notifications are counted as lost operations (may be nullptr).
    explicit EventQueue(Statistics* losses = nullptr);
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Takes ownership of the message in every case: on failure (no entry memory, or the queue
    // holds its bound) it is freed, counted as lost and STATUS_INSUFFICIENT_RESOURCES returned.
    kernel::NTSTATUS EnqueueMessage(wire::NotificationHeader* message, std::uint32_t totalLength);

    // Queues a name reference for release on the delivery thread. On failure the reference stays
    // with the caller, unreleased, and STATUS_INSUFFICIENT_RESOURCES is returned.
    kernel::NTSTATUS EnqueueNameRelease(kernel::FileNameInformation* name);

    // Removes every entry: messages are freed, name references released (or, when the caller runs
    // at DISPATCH_LEVEL or above, queued again for the delivery thread). Returns the number of
    // messages freed undelivered.
    std::uint64_t Drain();

    // Starts the delivery thread, which sends to the client in *clientPortSlot.
    kernel::NTSTATUS StartDelivery(kernel::ClientPortSlot* clientPortSlot);
    // Stops the delivery thread (waiting for it; an offer in progress ends with its time-out or the
    // client's answer first), then drains.
    void StopDelivery();

    DeliveryCounters Counters() const;

    // The most bytes of messages held at once (0: no bound).
    void SetByteBound(std::uint64_t bytes) { byteBound_.store(bytes); }
    std::uint64_t ByteBound() const { return byteBound_.load(); }

private:
    struct Entry;
    enum EntryKind : std::uint8_t { kSendMessage = 0, kReleaseName = 1 };

    kernel::NTSTATUS Insert(EntryKind kind, void* item, std::uint32_t length);
    void CountOverBound(const wire::NotificationHeader& message);
    void EndFullSpell();
    void FreeEntry(Entry* entry, bool atPassiveLevel);
    static void DeliveryRoutine(void* context);
    void DeliveryLoop();

    kernel::ListEntry head_;
    kernel::SpinLock lock_;  // guards head_ and the list
    kernel::Event event_{kernel::EventType::Synchronization, false};
    kernel::Thread* thread_ = nullptr;  // referenced while the thread exists
    std::atomic<std::uint8_t> stop_{0};
    kernel::ClientPortSlot* clientPortSlot_ = nullptr;

    std::atomic<std::uint64_t> offers_{0};
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> timeouts_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> enqueueFailures_{0};
    std::atomic<std::uint64_t> overBound_{0};
    std::atomic<std::uint64_t> queuedBytes_{0};
    std::atomic<std::uint64_t> byteBound_{kDefaultByteBound};
    std::atomic<bool> full_{false};            // a full spell is going on
    std::atomic<std::uint64_t> overBoundAtFull_{0};  // overBound_ when it began
    Statistics* losses_ = nullptr;
};

}  // namespace vesk::driver
