/*
 * Implements a first-in-first-out list of messages and deferred name releases, fed by producers
 * and emptied by one system thread. EnqueueMessage and EnqueueNameRelease wrap each item in an
 * Entry, append it under lock_ and signal event_. DeliveryLoop pops entries, releases names and
 * offers messages through SendMessage, holding a timed-out message outside the list so it is
 * offered again before anything newer. queuedBytes_ tracks held message bytes against byteBound_,
 * and full_ marks a spell of drops that is announced once when it begins and once when it ends.
 * StopDelivery sets stop_, wakes and joins the thread, then drains what is left.
 */
#include "event_queue.h"

#include <cstddef>
#include <cstdio>

#include "core/pool_tags.h"
#include "message/notification_builder.h"
#include "platform/kernel/debug_print.h"
#include "platform/kernel/delay.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace vesk::driver {

using namespace kernel;

// One list node. For kSendMessage it owns a message whose itemLength bytes are counted in
// queuedBytes_. For kReleaseName it owns a name reference and has length 0.
struct EventQueue::Entry {
    ListEntry links;  // first: the list hands back &links, which is the entry
    std::uint8_t kind;
    void* item;  // the message, or the name reference
    std::uint32_t itemLength;
};

// The list head is ready from construction, so Insert and Drain work before StartDelivery has run.
EventQueue::EventQueue(Statistics* losses) : losses_(losses) { InitializeListHead(&head_); }

NTSTATUS EventQueue::Insert(EntryKind kind, void* item, std::uint32_t length) {
    static_assert(offsetof(Entry, links) == 0, "the list's pointer is the entry's");
    auto* entry = static_cast<Entry*>(AllocatePool(PoolType::NonPaged, sizeof(Entry), kTagQueueEntry));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->kind = kind;
    entry->item = item;
    entry->itemLength = length;
    InterlockedInsertTailList(&head_, &entry->links, &lock_);
    // The entry is linked in before the signal, so a woken thread finds it.
    event_.Set();
    return STATUS_SUCCESS;
}

NTSTATUS EventQueue::EnqueueMessage(wire::NotificationHeader* message, std::uint32_t totalLength) {
    // The bytes are claimed before the message is queued, so producers racing at the bound
    // cannot together go past it.
    const std::uint64_t bound = byteBound_.load(std::memory_order_relaxed);
    // fetch_add returns the total before this message. Example: bound 16384, before 16300,
    // totalLength 200 gives 16500 > 16384, so the bytes are handed back and the message is
    // dropped.
    const std::uint64_t before = queuedBytes_.fetch_add(totalLength, std::memory_order_relaxed);
    // A bound of 0 turns the check off, and before == 0 lets an empty queue take a message larger
    // than the bound.
    if (bound != 0 && before != 0 && before + totalLength > bound) {
        queuedBytes_.fetch_sub(totalLength, std::memory_order_relaxed);
        CountOverBound(*message);
        FreeMessage(message);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = Insert(kSendMessage, message, totalLength);
    if (!NtSuccess(status)) {
        // The claimed bytes are given back, and the loss counts as an enqueue failure rather than
        // as over the bound.
        queuedBytes_.fetch_sub(totalLength, std::memory_order_relaxed);
        enqueueFailures_.fetch_add(1, std::memory_order_relaxed);
        if (losses_ != nullptr) {
            losses_->CountLostOperation(message->Category, message->Operation);
        }
        FreeMessage(message);
    }
    return status;
}

void EventQueue::CountOverBound(const wire::NotificationHeader& message) {
    // before is the drop count ahead of this one; storing it at the start of a spell lets
    // EndFullSpell report only the drops made during that spell.
    const std::uint64_t before = overBound_.fetch_add(1, std::memory_order_relaxed);
    if (losses_ != nullptr) {
        losses_->CountLostOperation(message.Category, message.Operation);
    }
    // The plain load skips the exchange on each drop while already full; the exchange lets exactly
    // one racing thread start the spell and print.
    if (!full_.load(std::memory_order_relaxed) && !full_.exchange(true)) {
        overBoundAtFull_.store(before);
        const std::uint64_t bound = byteBound_.load();
        // Example: a bound of 16384 is below 1 MiB, so it prints 16384 >> 10 = 16 KiB; the default
        // 256 MiB prints as 256 MiB.
        const bool mebibytes = bound >= (1u << 20);
        char line[160];
        std::snprintf(line, sizeof line,
                      "vesk: the event queue holds its bound of %llu %s: the client does not keep "
                      "up, new records are dropped and counted as lost",
                      static_cast<unsigned long long>(mebibytes ? bound >> 20 : bound >> 10),
                      mebibytes ? "MiB" : "KiB");
        DebugPrint(line);
    }
}

// Called by the delivery thread after a message left the queue.
void EventQueue::EndFullSpell() {
    // Ends the spell only once held bytes fall to half the bound (8192 for 16384), so a queue
    // hovering at the bound does not print on every message. The exchange lets only one caller
    // print.
    if (full_.load(std::memory_order_relaxed) &&
        queuedBytes_.load(std::memory_order_relaxed) <= byteBound_.load() / 2 &&
        full_.exchange(false)) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "vesk: the event queue has room again; %llu records were dropped while it "
                      "was full",
                      static_cast<unsigned long long>(overBound_.load() - overBoundAtFull_.load()));
        DebugPrint(line);
    }
}

NTSTATUS EventQueue::EnqueueNameRelease(FileNameInformation* name) {
    // A length of 0 keeps name releases out of queuedBytes_ and the bound.
    return Insert(kReleaseName, name, 0);
}

// Message entries give back their bytes. Name references are released only at passive level;
// otherwise they are appended again as a new entry for a later passive-level pass.
void EventQueue::FreeEntry(Entry* entry, bool atPassiveLevel) {
    if (entry->kind == kSendMessage) {
        queuedBytes_.fetch_sub(entry->itemLength, std::memory_order_relaxed);
        FreeMessage(static_cast<wire::NotificationHeader*>(entry->item));
    } else if (entry->item != nullptr) {
        auto* name = static_cast<FileNameInformation*>(entry->item);
        entry->item = nullptr;
        if (atPassiveLevel) {
            ReleaseFileNameInformation(name);
        } else if (!NtSuccess(EnqueueNameRelease(name))) {
            // Nowhere to defer it: the reference stays unreleased, which keeps the name record
            // alive but never frees it twice.
        }
    }
    FreePool(entry, kTagQueueEntry);
}

std::uint64_t EventQueue::Drain() {
    // The IRQL is sampled once, so a whole drain either releases names or re-defers them all.
    const bool passive = CurrentIrql() < DISPATCH_LEVEL;
    // Re-deferred releases land at the tail; stop at what was queued when the drain began so a
    // drain at DISPATCH_LEVEL cannot chase its own re-queued entries forever.
    std::uint64_t budget = 0;
    {
        SpinLockGuard guard(lock_);
        for (ListEntry* e = head_.flink; e != &head_; e = e->flink) {
            ++budget;
        }
    }
    std::uint64_t messages = 0;
    for (; budget != 0; --budget) {
        ListEntry* links = InterlockedRemoveHeadList(&head_, &lock_);
        if (links == nullptr) {
            break;
        }
        auto* entry = reinterpret_cast<Entry*>(links);
        // Only message entries count toward the result; name entries do not.
        messages += entry->kind == kSendMessage ? 1 : 0;
        FreeEntry(entry, passive);
    }
    return messages;
}

NTSTATUS EventQueue::StartDelivery(ClientPortSlot* clientPortSlot) {
    // stop_ is cleared before the thread exists, so a previous StopDelivery cannot end the new
    // thread at once.
    clientPortSlot_ = clientPortSlot;
    stop_.store(0);
    return CreateSystemThread(&EventQueue::DeliveryRoutine, this, &thread_);
}

void EventQueue::StopDelivery() {
    // Without a running thread (never started, or already stopped) this only drains.
    if (thread_ != nullptr) {
        stop_.store(1);
        // The signal wakes a thread sleeping on the event so it sees stop_. The wait and drain
        // come after, so the drain never races the thread for entries.
        event_.Set();
        WaitForThread(thread_);
        DereferenceObject(thread_);
        thread_ = nullptr;
    }
    Drain();
}

void EventQueue::DeliveryRoutine(void* context) { static_cast<EventQueue*>(context)->DeliveryLoop(); }

// Runs on the system thread until stop_ is set. It sleeps on event_ when the last pass found
// nothing, or pauses kGatherDelay after a pass that sent, then pops entries until the list is
// empty.
void EventQueue::DeliveryLoop() {
    Entry* kept = nullptr;  // the message offered last time, whose offer timed out
    bool delivering = false;  // the last look found messages: pause and look again
    for (;;) {
        if (delivering) {
            DelayExecution(kGatherDelay);
        } else {
            event_.Wait();
        }
        delivering = false;
        for (;;) {
            // Checked before each entry, so a stop takes effect between offers and never cuts one
            // short.
            if (stop_.load() != 0) {
                // The message still being offered belongs to nobody else: free it here.
                if (kept != nullptr) {
                    FreeEntry(kept, true);
                }
                return;
            }
            // A kept entry goes before the list head, so a re-offered message keeps its place
            // ahead of newer ones.
            Entry* entry = kept;
            kept = nullptr;
            if (entry == nullptr) {
                ListEntry* links = InterlockedRemoveHeadList(&head_, &lock_);
                if (links == nullptr) {
                    break;  // empty: wait for the next insertion
                }
                entry = reinterpret_cast<Entry*>(links);
            }
            if (entry->kind == kReleaseName) {
                FreeEntry(entry, true);
                continue;
            }
            offers_.fetch_add(1, std::memory_order_relaxed);
            delivering = true;
            const std::int64_t timeout = kOfferTimeout;
            const NTSTATUS status = SendMessage(clientPortSlot_, entry->item, entry->itemLength, &timeout);
            // The send itself waited kOfferTimeout, so each re-offer of a kept message comes ten
            // seconds after the previous one.
            if (status == STATUS_TIMEOUT) {
                timeouts_.fetch_add(1, std::memory_order_relaxed);
                kept = entry;
                continue;
            }
            (NtSuccess(status) ? delivered_ : dropped_).fetch_add(1, std::memory_order_relaxed);
            FreeEntry(entry, true);
            // Called after FreeEntry has subtracted the message's bytes, so the half-bound test
            // sees the lower total.
            EndFullSpell();
            if (status == STATUS_PORT_DISCONNECTED) {
                break;  // the rest waits for the next insertion (a disconnect drains it anyway)
            }
        }
    }
}

DeliveryCounters EventQueue::Counters() const {
    // Each counter is loaded on its own, so the values are not one consistent snapshot while
    // threads run.
    DeliveryCounters c;
    c.offers = offers_.load();
    c.delivered = delivered_.load();
    c.timeouts = timeouts_.load();
    c.dropped = dropped_.load();
    c.enqueueFailures = enqueueFailures_.load();
    c.overBound = overBound_.load();
    c.queuedBytes = queuedBytes_.load();
    return c;
}

}  // namespace vesk::driver
