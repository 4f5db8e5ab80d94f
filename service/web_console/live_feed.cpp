/*
 * Fans published records out to per-watcher queues, all guarded by one mutex, while FArrived wakes
 * watchers blocked in Take. Watch registers a raw pointer and returns it in a shared_ptr whose
 * deleter unregisters it under the lock, so the feed must outlive every watcher it handed out.
 * Publish trims each queue to FQueueBound and counts what it dropped in FMissed. Take hands over
 * the queue and the count and resets both.
 */
#include "web_console/live_feed.h"

#include <algorithm>

namespace nimbrel::service {

std::shared_ptr<TLiveFeed::TWatcher> TLiveFeed::Watch() {
    std::lock_guard lock(FLock);
    // After Close no watcher is added, and at FMaxWatchers the caller gets null at once rather
    // than waiting.
    if (FClosed || FWatchers.size() >= FMaxWatchers) {
        return nullptr;
    }
    auto* watcher = new TWatcher;
    watcher->FFeed = this;
    FWatchers.push_back(watcher);
    // Unregistering happens in the deleter, so releasing the last pointer also frees the slot that
    // counts against FMaxWatchers.
    return std::shared_ptr<TWatcher>(watcher, [this](TWatcher* Gone) {
        {
            std::lock_guard lock(FLock);
            std::erase(FWatchers, Gone);
        }
        delete Gone;
    });
}

void TLiveFeed::Publish(std::span<const TOperationRecord> Records) {
    if (Records.empty()) {
        return;
    }
    {
        std::lock_guard lock(FLock);
        if (FWatchers.empty()) {
            return;
        }
        // Only the newest FQueueBound of a batch can be kept by anyone: the rest are missed
        // without being copied.
        const std::size_t skipped = Records.size() > FQueueBound ? Records.size() - FQueueBound : 0;
        const auto kept = Records.subspan(skipped);
        for (TWatcher* watcher : FWatchers) {
            watcher->FMissed += skipped;
            const std::size_t room = FQueueBound - std::min(FQueueBound, watcher->FQueue.size());
            if (kept.size() > room) {
                const std::size_t drop = std::min(watcher->FQueue.size(), kept.size() - room);
                watcher->FQueue.erase(watcher->FQueue.begin(),
                                      watcher->FQueue.begin() + static_cast<std::ptrdiff_t>(drop));
                watcher->FMissed += drop;
            }
            watcher->FQueue.insert(watcher->FQueue.end(), kept.begin(), kept.end());
        }
    }
    // Runs after the lock is released, and only when at least one watcher received records.
    FArrived.notify_all();
}

void TLiveFeed::Close() {
    {
        std::lock_guard lock(FLock);
        FClosed = true;
    }
    FArrived.notify_all();
}

std::size_t TLiveFeed::Watchers() {
    std::lock_guard lock(FLock);
    return FWatchers.size();
}

TLiveFeed::TTake TLiveFeed::TWatcher::Take(std::chrono::milliseconds Timeout) {
    std::unique_lock lock(FFeed->FLock);
    // The predicate guards against spurious wakeups, and a pending missed count alone also ends
    // the wait, so losses are reported even when the queue is empty; on timeout the take may be
    // empty.
    FFeed->FArrived.wait_for(lock, Timeout,
                             [&] { return FFeed->FClosed || !FQueue.empty() || FMissed != 0; });
    TTake take;
    take.Closed = FFeed->FClosed;
    take.Missed = FMissed;
    FMissed = 0;
    take.Records.assign(std::make_move_iterator(FQueue.begin()),
                        std::make_move_iterator(FQueue.end()));
    FQueue.clear();
    return take;
}

}  // namespace nimbrel::service
