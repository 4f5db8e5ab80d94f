// The pending-record queue's byte bound: the receiver waits for room before it takes the next
// record from the port, the dispatcher's taking a record makes room, and a stop ends the wait.
#include "record_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;

RecordBlock Block(std::size_t bytes) {
    return RecordBlock(static_cast<std::uint8_t*>(std::malloc(bytes)));
}

TEST(RecordQueue, AFullQueueWaitsForRoomUntilARecordIsTakenOrStopIsSignalled) {
    RecordQueue queue(1000);
    queue.Push(Block(600), 600);
    EXPECT_TRUE(queue.WaitForRoom()) << "below the bound";
    queue.Push(Block(600), 600);  // the one record past the bound
    EXPECT_EQ(queue.Bytes(), 1200u);

    std::atomic<int> answer{-1};
    std::thread receiver([&] { answer = queue.WaitForRoom() ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answer.load(), -1) << "a full queue gives no room";
    EXPECT_NE(queue.Pop(), nullptr);  // the dispatcher takes the oldest
    receiver.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(queue.Bytes(), 600u);

    queue.Push(Block(600), 600);
    answer = -1;
    std::thread stopped([&] { answer = queue.WaitForRoom() ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    queue.SignalStop();
    stopped.join();
    EXPECT_EQ(answer.load(), 0) << "a stop ends the wait without room";
    queue.Clear();
    EXPECT_EQ(queue.Bytes(), 0u);
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
}  // namespace vesk::engine
