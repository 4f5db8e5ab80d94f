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
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (block_.empty()) {
            wake_.wait(lock);
        } else if (wake_.wait_until(lock, due_) == std::cv_status::timeout ||
                   std::chrono::steady_clock::now() >= due_) {
            FlushLocked();
        }
    }
}

}  // namespace vesk::console
