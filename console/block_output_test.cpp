// Output in blocks: a lone line still reaches a reader promptly, a stream leaves in few large
// writes, whole and in order, and nothing held is lost at the end.
#include "block_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::console {
namespace {

// Remembers each write it receives.
class Recording final : public Output {
  public:
    void Write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(text);
    }
    std::vector<std::string> Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> writes_;
};

TEST(BlockOutput, ALoneLineReachesAReaderOnAPipeWithoutMoreFollowing) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    {
        DescriptorOutput descriptor(pipe[1]);
        BlockOutput output(descriptor);
        output.Write("{\"name\":\"one\"}\n");
        // The design says at most 100 ms; the bound here only has to tell "soon" from "never"
        // on a loaded machine.
        pollfd readable{pipe[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "the line is still held";
        char buffer[64];
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "{\"name\":\"one\"}\n");

        // Quiet again, then another line: it goes out by itself too.
        output.Write("two\n");
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        EXPECT_EQ(::read(pipe[0], buffer, sizeof buffer), 4);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(BlockOutput, AStreamLeavesInLargeBlocksWholeAndInOrder) {
    Recording below;
    constexpr int kLines = 20000;
    {
        BlockOutput output(below);
        auto writeLines = [&output](char who) {
            for (int i = 0; i < kLines; ++i) {
                output.Write(std::string(1, who) + std::to_string(i) + std::string(80, '.') + "\n");
            }
        };
        std::thread other(writeLines, 'b');
        writeLines('a');
        other.join();
    }  // what is still held leaves now

    const std::vector<std::string> writes = below.Writes();
    std::string all;
    for (const std::string& block : writes) {
        all += block;
    }
    // 3.7 MB: line by line that would be 40 000 writes; blocks of 64 KiB make about 60, and
    // the timer adds one only when the writers pause for tens of milliseconds.
    EXPECT_LT(writes.size(), 1000u);
    int next[2] = {0, 0};
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line cut at the end";
        const std::string line = all.substr(start, end - start);
        ASSERT_EQ(line.size(), 1 + std::to_string(std::stoi(line.substr(1))).size() + 80) << line;
        const int who = line[0] == 'a' ? 0 : 1;
        ASSERT_EQ(std::stoi(line.substr(1)), next[who]) << "lost or out of order";
        ++next[who];
        start = end + 1;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST(BlockOutput, FlushWritesWhatIsHeldAtOnce) {
    Recording below;
    BlockOutput output(below);
    output.Write("held\n");
    output.Flush();
    ASSERT_EQ(below.Writes(), std::vector<std::string>{"held\n"});
    output.Flush();
    EXPECT_EQ(below.Writes().size(), 1u) << "nothing held, nothing written";
}

}  // namespace
}  // namespace vesk::console
