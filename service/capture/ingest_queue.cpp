#include "capture/ingest_queue.h"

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
    if (!FWriter.joinable() && !FStopped) {
        FWriter = std::thread([this] { Write(); });
    }
}

void TIngestQueue::Stop() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWork.notify_all();
    FRoom.notify_all();
    if (FWriter.joinable()) {
        FWriter.join();
    }
    std::lock_guard lock(FLock);
    FStopped = true;
    // Without a writer nothing more is stored.
    FCounters.Lost += FQueue.size();
    FQueue.clear();
    FDone.notify_all();
}

void TIngestQueue::Push(TOperationRecord&& Record) {
    std::unique_lock lock(FLock);
    ++FCounters.Received;
    FRoom.wait(lock, [this] { return FQueue.size() < FCapacity || FStopping; });
    if (FStopping && !FWriter.joinable()) {
        ++FCounters.Lost;
        return;
    }
    FQueue.push_back(std::move(Record));
    if (FQueue.size() == 1) {
        FWork.notify_one();
    }
}

void TIngestQueue::Flush() {
    std::unique_lock lock(FLock);
    const std::uint64_t target = FCounters.Received;
    FDone.wait(lock, [&] {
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
        {
            std::unique_lock lock(FLock);
            FWork.wait(lock, [this] { return !FQueue.empty() || FStopping; });
            if (FQueue.empty()) {
                return;  // stopping, and everything is stored
            }
            const std::size_t take = std::min(FQueue.size(), FBatchSize);
            std::move(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(take),
                      std::back_inserter(batch));
            FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(take));
        }
        FRoom.notify_all();
        bool stored = false;
        // One retry: a database busy with a purge or a checkpoint is usually free again soon.
        for (int attempt = 0; attempt < 2 && !stored; ++attempt) {
            try {
                FStore.AddOperations(batch);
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
        {
            std::lock_guard lock(FLock);
            (stored ? FCounters.Stored : FCounters.Lost) += batch.size();
        }
        FDone.notify_all();
        batch.clear();
    }
}

}  // namespace nimbrel::service
