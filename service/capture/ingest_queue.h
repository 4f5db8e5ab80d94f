// Between the engine's dispatch thread and the database: records are queued and one writer
// thread stores them in batches, each batch one transaction, so that the database keeps up with
// the engine at full speed (everything waiting when the writer gets to it is one batch).
//
// The queue is bounded: when it is full, Push waits for room, so a burst waits in the engine's
// and the driver's queues instead of growing the service without limit. Records lost because a
// batch could not be stored are counted and logged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/service_log.h"
#include "store/event_store.h"

namespace nimbrel::service {

class TIngestQueue {
  public:
    struct TCounters {
        std::uint64_t Received = 0;
        std::uint64_t Stored = 0;
        std::uint64_t Lost = 0;  // in batches the store refused, or pushed after Stop
    };

    TIngestQueue(IEventStore& Store, TServiceLog& Log, std::size_t Capacity = 262144,
                 std::size_t BatchSize = 50000);
    ~TIngestQueue();

    TIngestQueue(const TIngestQueue&) = delete;
    TIngestQueue& operator=(const TIngestQueue&) = delete;

    // Called on the writer's thread with every batch once it is stored (the web console's live
    // view). Set before Start; it must not wait long, since the next batch waits for it.
    void SetStoredObserver(std::function<void(std::span<const TOperationRecord>)> Observer) {
        FStoredObserver = std::move(Observer);
    }

    void Start();
    // Stores what is queued, then ends the writer. Later pushes are counted as lost.
    void Stop();

    void Push(TOperationRecord&& Record);
    // Waits until every record pushed before the call is stored or counted as lost.
    void Flush();
    TCounters Counters() const;

  private:
    void Write();

    IEventStore& FStore;
    TServiceLog& FLog;
    const std::size_t FCapacity;
    const std::size_t FBatchSize;

    mutable std::mutex FLock;       // protects the queue, the flags and the counters
    std::condition_variable FWork;  // records arrived, or stop
    std::condition_variable FRoom;  // the writer took records
    std::condition_variable FDone;  // a batch was finished
    std::deque<TOperationRecord> FQueue;
    bool FStopping = false;
    bool FStopped = false;
    TCounters FCounters;
    std::thread FWriter;
    std::function<void(std::span<const TOperationRecord>)> FStoredObserver;
};

}  // namespace nimbrel::service
