// The operations as they are stored, handed to every live view that watches.
//
// Each watcher has a queue of its own, bounded: a watcher that does not keep up (a slow network,
// a browser tab in the background) loses the oldest records beyond the bound and is told how
// many, instead of holding the ingestion up or growing the service. Publishing never waits for
// a watcher. The number of watchers is bounded too, since each holds one of the HTTP server's
// threads while it watches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "store/operation_record.h"

namespace nimbrel::service {

class TLiveFeed {
  public:
    static constexpr std::size_t kDefaultQueueBound = 2000;
    static constexpr std::size_t kDefaultMaxWatchers = 8;

    explicit TLiveFeed(std::size_t QueueBound = kDefaultQueueBound,
                       std::size_t MaxWatchers = kDefaultMaxWatchers)
        : FQueueBound(QueueBound), FMaxWatchers(MaxWatchers) {}

    class TWatcher;

    // What a watcher receives at once: the records that waited, oldest first, and how many
    // were dropped before them since the last take.
    struct TTake {
        std::vector<TOperationRecord> Records;
        std::uint64_t Missed = 0;
        bool Closed = false;  // the feed was closed: the watcher should end
    };

    // A new watcher, or null when kMaxWatchers already watch. It receives what is published
    // from now on; it stops watching when the pointer is released.
    std::shared_ptr<TWatcher> Watch();
    // Hands Records to every watcher.
    void Publish(std::span<const TOperationRecord> Records);
    // Wakes every watcher for good (the service is stopping).
    void Close();
    std::size_t Watchers();

    class TWatcher {
      public:
        // Waits up to Timeout for records (or the close), then takes what is there.
        TTake Take(std::chrono::milliseconds Timeout);

      private:
        friend class TLiveFeed;
        TLiveFeed* FFeed = nullptr;
        std::deque<TOperationRecord> FQueue;  // under the feed's lock
        std::uint64_t FMissed = 0;
    };

  private:
    const std::size_t FQueueBound;
    const std::size_t FMaxWatchers;
    std::mutex FLock;  // protects the watchers' queues, FWatchers and FClosed
    std::condition_variable FArrived;
    std::vector<TWatcher*> FWatchers;
    bool FClosed = false;
};

}  // namespace nimbrel::service
