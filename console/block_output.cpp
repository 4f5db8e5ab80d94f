#include "block_output.h"

namespace vesk::console {

BlockOutput::BlockOutput(Output& below) : below_(below) {
    block_.reserve(kBlockBytes * 2);
    flusher_ = std::thread([this] { Run(); });
}

BlockOutput::~BlockOutput() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    flusher_.join();
    Flush();
}

void BlockOutput::Write(std::string_view text) {
    std::unique_lock lock(mutex_);
    const bool wasEmpty = block_.empty();
    block_.append(text);
    if (block_.size() >= kBlockBytes) {
        // The writer pays for a full block itself: a reader that does not keep up slows the
        // records down here, as it did line by line, instead of letting memory grow.
        FlushLocked();
    } else if (wasEmpty) {
        due_ = std::chrono::steady_clock::now() + kLatency;
        lock.unlock();
        wake_.notify_one();
    }
}

void BlockOutput::Flush() {
    std::lock_guard lock(mutex_);
    FlushLocked();
}

void BlockOutput::FlushLocked() {
    if (!block_.empty()) {
        below_.Write(block_);
        block_.clear();
    }
}

void BlockOutput::Run() {
    // The flusher sleeps until the oldest text is due rather than waiting on the condition with a
    // deadline: a timed wait on a condition variable is pthread_cond_clockwait underneath, which
    // ThreadSanitizer's runtimes here do not follow, and under it the wait was never seen to end.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (block_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const std::chrono::steady_clock::time_point due = due_;
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        // A full block may have gone out meanwhile and new text started a later deadline.
        if (!block_.empty() && std::chrono::steady_clock::now() >= due_) {
            FlushLocked();
        }
    }
}

}  // namespace vesk::console
