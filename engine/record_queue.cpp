/*
 * Implements the byte-bounded queue with one mutex and one condition variable. Every call that
 * changes state notifies all waiters, and each wait re-checks its own predicate under the mutex.
 * That is how the receiver's WaitForRoom and WaitForStop and the dispatcher's Wait share one
 * variable without losing a wake-up.
 */
#include "record_queue.h"

namespace vesk::engine {

void RecordQueue::Push(RecordBlock block, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    blocks_.push_back({std::move(block), bytes});
    bytes_ += bytes;
    queued_ = true;
    changed_.notify_all();
}

void RecordQueue::SetByteBound(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    byteBound_ = bytes;
    changed_.notify_all();
}

bool RecordQueue::WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || bytes_ < byteBound_; });
    return !stop_;
}

RecordBlock RecordQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) {
        return nullptr;
    }
    RecordBlock block = std::move(blocks_.front().block);
    bytes_ -= blocks_.front().bytes;
    blocks_.pop_front();
    // The receiver may be waiting for room.
    changed_.notify_all();
    return block;
}

void RecordQueue::SignalStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

RecordQueue::Wake RecordQueue::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || queued_; });
    if (stop_) {
        return Wake::kStop;
    }
    // Clearing the flag makes the signal auto-reset; several pushes before this wake are all still
    // in blocks_ for Pop.
    queued_ = false;
    return Wake::kQueued;
}

bool RecordQueue::WaitForStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return stop_; });
}

void RecordQueue::Clear() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        // The blocks are swapped out under the lock and freed when dropped leaves scope after the
        // lock is released, so free never runs under the mutex.
        dropped.swap(blocks_);
        bytes_ = 0;
        queued_ = false;
        changed_.notify_all();
    }
}

std::size_t RecordQueue::Size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace vesk::engine

namespace vesk::engine {

std::size_t RecordQueue::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace vesk::engine
