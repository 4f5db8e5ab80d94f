/*
 * Decouples callers of Push from the store: records go into a bounded deque under FLock, and the
 * single writer thread started by Start takes up to FBatchSize of them at a time and hands each
 * batch, with the progress it implies, to AddOperations. Three condition variables link the sides:
 * FWork wakes the writer, FRoom wakes pushers blocked on a full queue, and FDone wakes Flush.
 * Start marks the ingest as begun in the store. Stop drains the writer, counts leftovers as lost
 * and records the end; once stopped, the queue never starts again.
 */
#include "capture/ingest_queue.h"

#include <algorithm>
#include <chrono>

namespace nimbrel::service {

TIngestQueue::TIngestQueue(IEventStore& Store, TServiceLog& Log, std::size_t Capacity,
                           std::size_t BatchSize)
    : FStore(Store), FLog(Log), FCapacity(Capacity), FBatchSize(BatchSize) {}

TIngestQueue::~TIngestQueue() {
    Stop();
}

void TIngestQueue::Start() {
    std::lock_guard lock(FLock);
    // A running writer or an earlier Stop makes this a no-op, so the writer starts at most once.
    if (FWriter.joinable() || FStopped) {
        return;
    }
    try {
        const TIngestProgress before = FStore.BeginIngest();
        if (before.Running) {
            // The min keeps the count from wrapping when the stored figure is ahead: Received 120
            // and Stored 100 report 20, Received 90 and Stored 100 report 0.
            FLog.Warning(
                "The previous run ended without stopping (killed or crashed): " +
                std::to_string(before.Received - std::min(before.Received, before.Stored)) +
                " operations it had received were not yet stored at its last commit, "
                "and any received after that commit are lost too");
        }
    } catch (const std::exception& e) {
        // A failed BeginIngest is only logged; the writer still starts.
        FLog.Error(std::string("The ingestion's progress cannot be kept: ") + e.what());
    }
    FWriter = std::thread([this] { Write(); });
}

void TIngestQueue::Stop() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWork.notify_all();
    FRoom.notify_all();
    if (FWriter.joinable()) {
        // The writer returns only once the queue is empty, so joining here stores everything
        // queued before it ends.
        FWriter.join();
    }
    TIngestProgress progress;
    {
        std::lock_guard lock(FLock);
        // Only the first Stop goes on to count losses and call EndIngest, so the destructor's call
        // after an explicit Stop does nothing more.
        if (FStopped) {
            return;
        }
        FStopped = true;
        // Without a writer nothing more is stored.
        FCounters.Lost += FQueue.size();
        FQueue.clear();
        progress.Received = FCounters.Received;
        progress.Stored = FCounters.Stored;
    }
    FDone.notify_all();
    try {
        FStore.EndIngest(progress);
    } catch (const std::exception& e) {
        FLog.Error(std::string("The ingestion's end cannot be kept: ") + e.what());
    }
}

void TIngestQueue::Push(TOperationRecord&& Record) {
    std::unique_lock lock(FLock);
    // Counted before waiting for room, so a Flush started while this push is blocked also waits
    // for this record.
    ++FCounters.Received;
    // Stopping releases waiters even on a full queue, so while the writer still drains, the queue
    // may grow past FCapacity.
    FRoom.wait(lock, [this] { return FQueue.size() < FCapacity || FStopping; });
    // Once the writer has been joined, nothing would store the record, so it is counted as lost
    // instead.
    if (FStopping && !FWriter.joinable()) {
        ++FCounters.Lost;
        return;
    }
    FQueue.push_back(std::move(Record));
    // The writer waits only on an empty queue, so only the push that ends the emptiness needs to
    // wake it.
    if (FQueue.size() == 1) {
        FWork.notify_one();
    }
}

void TIngestQueue::Flush() {
    std::unique_lock lock(FLock);
    const std::uint64_t target = FCounters.Received;
    FDone.wait(lock, [&] {
        // Also ends once stopped, or when no writer runs and nothing is queued, such as a Flush
        // called before Start.
        return FCounters.Stored + FCounters.Lost >= target || FStopped ||
               (!FWriter.joinable() && FQueue.empty());
    });
}

TIngestQueue::TCounters TIngestQueue::Counters() const {
    std::lock_guard lock(FLock);
    return FCounters;
}

void TIngestQueue::Write() {
    std::vector<TOperationRecord> batch;
    batch.reserve(FBatchSize);
    for (;;) {
        TIngestProgress progress;
        {
            std::unique_lock lock(FLock);
            FWork.wait(lock, [this] { return !FQueue.empty() || FStopping; });
            if (FQueue.empty()) {
                return;  // stopping, and everything is stored
            }
            // With 120000 queued and FBatchSize 50000, this takes 50000 and leaves 70000 for the
            // next rounds.
            const std::size_t take = std::min(FQueue.size(), FBatchSize);
            std::move(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(take),
                      std::back_inserter(batch));
            FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(take));
            // Kept with the batch: what was received so far, and stored once it commits.
            progress.Received = FCounters.Received;
            // Counts the batch as already stored, so the figure committed with it is right exactly
            // when it commits: Stored 100000 and a batch of 50000 give 150000.
            progress.Stored = FCounters.Stored + batch.size();
        }
        // Pushers blocked on a full queue can continue while the batch is being written.
        FRoom.notify_all();
        bool stored = false;
        // One retry: a database busy with a purge or a checkpoint is usually free again soon.
        for (int attempt = 0; attempt < 2 && !stored; ++attempt) {
            try {
                FStore.AddOperations(batch, progress);
                stored = true;
            } catch (const std::exception& e) {
                if (attempt == 1) {
                    FLog.Error("Lost " + std::to_string(batch.size()) +
                               " operations that could not be stored: " + e.what());
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
        // The observer runs without the lock, so pushers keep filling the queue meanwhile; it sees
        // only batches that committed.
        if (stored && FStoredObserver) {
            FStoredObserver(batch);
        }
        {
            std::lock_guard lock(FLock);
            (stored ? FCounters.Stored : FCounters.Lost) += batch.size();
        }
        FDone.notify_all();
        // clear keeps the reserved capacity for the next batch.
        batch.clear();
    }
}

}  // namespace nimbrel::service
