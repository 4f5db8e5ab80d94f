// The pending-record queue between the receiver thread and the dispatch thread, with the two
// wake-ups of the dispatch thread: "a record was queued" (auto-reset) and "stop" (manual-reset).
//
// One mutex guards the list and both signals; it is held only to link or unlink one block or to
// look at a signal, never while a callback runs.
//
// The queue is bounded by bytes: the receiver waits for room before it takes the next record
// from the port (WaitForRoom), so a client that does not keep up leaves the rest with the port
// and the driver's queue instead of growing here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

namespace vesk::engine {

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};
// A private copy of one record, exactly its TotalLength bytes.
using RecordBlock = std::unique_ptr<std::uint8_t, FreeBlock>;

class RecordQueue {
  public:
    enum class Wake { kStop, kQueued };

    explicit RecordQueue(std::size_t byteBound = SIZE_MAX) : byteBound_(byteBound) {}

    void Push(RecordBlock block, std::size_t bytes);  // bytes: the block's size; signals "queued"
    RecordBlock Pop();                                // nullptr when empty
    void SetByteBound(std::size_t bytes);

    // Waits until the queue holds less than its bound or stop is signalled; true when there is
    // room (the one record that follows may overshoot the bound by its own size).
    bool WaitForRoom();

    void SignalStop();
    // Waits for stop or for the queued signal (which it clears). Stop wins when both are set.
    Wake Wait();
    // Waits up to the duration for stop; true when stop was signalled.
    bool WaitForStop(std::chrono::milliseconds duration);

    // Frees every queued block without delivering it.
    void Clear();
    std::size_t Size() const;
    std::size_t Bytes() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Entry {
        RecordBlock block;
        std::size_t bytes;
    };
    std::deque<Entry> blocks_;        // protected by mutex_
    std::size_t bytes_ = 0;           // protected by mutex_
    std::size_t byteBound_;           // protected by mutex_
    bool queued_ = false;             // protected by mutex_
    bool stop_ = false;               // protected by mutex_
};

}  // namespace vesk::engine
