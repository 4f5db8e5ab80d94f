// Where the program's text goes. Every piece of text is written whole, under one lock, so a block
// the printer writes from the library's dispatch thread never interleaves with a line of the main
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::console {

class Output {
  public:
    virtual ~Output() = default;
    virtual void Write(std::string_view text) = 0;

    // What a stop does to an output nobody reads (a full pipe): from now on a write waits for it
    // at most until `grace` has passed; what it cannot write by then is dropped and counted. Any
    // thread may call it, also while another thread waits in a write.
    virtual void StopWaiting(std::chrono::milliseconds grace) { (void)grace; }
    // A descriptor that turns readable when a stop is asked for (the stop signals, an engine
    // error): a write the output does not take gives up as soon as it is.
    virtual void GiveUpWhenReadable(int descriptor) { (void)descriptor; }
    struct Dropped {
        std::uint64_t writes = 0;
        std::uint64_t bytes = 0;
    };
    virtual Dropped DroppedSoFar() const { return {}; }
    // Whatever the output still holds, written now (an output that holds nothing has no work).
    virtual void Flush() {}

    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A file descriptor (standard output in the program). Failed writes are dropped (and counted): a
// console that went away (a closed pipe, a hung-up terminal) must not stop the cleanup that
// follows. A write never blocks in the kernel: it waits in poll for room, then writes at most
// PIPE_BUF bytes (which a pipe with room takes whole), so a stop can always end the wait.
class DescriptorOutput final : public Output {
  public:
    explicit DescriptorOutput(int descriptor);
    ~DescriptorOutput() override;
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    void Write(std::string_view text) override;
    void StopWaiting(std::chrono::milliseconds grace) override;
    void GiveUpWhenReadable(int descriptor) override;
    Dropped DroppedSoFar() const override;

  private:
    void Drop(std::size_t bytes);  // under mutex_

    std::mutex mutex_;
    int descriptor_;
    int wake_ = -1;  // eventfd: the deadline changed
    // Nanoseconds of the steady clock after which a write waits no more; 0 while none is set.
    std::atomic<std::int64_t> deadline_{0};
    std::atomic<int> stopDescriptors_[2] = {-1, -1};
    std::atomic<std::uint64_t> droppedWrites_{0};
    std::atomic<std::uint64_t> droppedBytes_{0};
};

// Collects everything written, for tests.
class StringOutput final : public Output {
  public:
    void Write(std::string_view text) override;
    std::string Text();
    void Clear();

  private:
    std::mutex mutex_;
    std::string text_;
};

// printf formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vesk::console
