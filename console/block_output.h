// Output in large blocks for a stream of records: what is written collects in memory and goes to
// the output beneath when a block is full, and otherwise at most kLatency after it was written, so
// that a reader of a quiet monitor still sees each record promptly. One write(2) per block instead
// of one per record is most of what a program reading at a million records a second needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "output.h"

namespace vesk::console {

class BlockOutput final : public Output {
  public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kLatency{50};

    // below must outlive this object; what is still held is written when it is destroyed.
    explicit BlockOutput(Output& below);
    ~BlockOutput() override;
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    void Write(std::string_view text) override;
    // Everything written so far, to the output beneath now.
    void Flush() override;
    // A stop, and what could not be written, are the output beneath's.
    void StopWaiting(std::chrono::milliseconds grace) override { below_.StopWaiting(grace); }
    void GiveUpWhenReadable(int descriptor) override { below_.GiveUpWhenReadable(descriptor); }
    Dropped DroppedSoFar() const override { return below_.DroppedSoFar(); }

  private:
    void FlushLocked();
    void Run();

    Output& below_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string block_;
    std::chrono::steady_clock::time_point due_;  // when the oldest text held must be out
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace vesk::console
