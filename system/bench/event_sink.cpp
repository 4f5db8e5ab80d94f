// A client of the engine library that takes every event and does nothing with it but count: the
// consumer of the filter's overhead benchmark and of the soak. Prints "ready" once activated and,
// at the end of its input, "events <n>", then "accounting <received> <counted> <lost>": the
// creates, reads and writes it received, the same the driver's statistics counted as reported,
// and the operations lost on the way (kernel buffer, driver queue). An input line "stall" makes it
// stop taking events (its callback waits, so the engine stops reading the port) until a line
// "resume": a client that does not keep up, for the bounded-queue tests. Creates of names that
// end in "/order-<n>" are checked to come in increasing n: "order <seen> <out of order>" follows.
//   vesk_event_sink [--no-data]
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk/vesklib.h"

namespace {

std::atomic<unsigned long long> events{0};
std::atomic<unsigned long long> counted{0};  // creates, reads and writes, as the statistics count
std::mutex stallLock;
std::condition_variable stallEnded;
std::atomic<bool> stalled{false};
// Only the dispatch thread writes these while events arrive.
unsigned long long ordered = 0;
unsigned long long outOfOrder = 0;
long long lastOrder = -1;

// n of a name ending in "/order-<n>", or -1.
long long OrderOf(const VeskChar* name) {
    std::string text;
    for (; name != nullptr && *name != 0; ++name) {
        text.push_back(*name < 0x80 ? static_cast<char>(*name) : '?');
    }
    const std::size_t at = text.rfind("/order-");
    if (at == std::string::npos || at + 7 >= text.size()) {
        return -1;
    }
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str() + at + 7, &end, 10);
    return *end == '\0' ? n : -1;
}

void OnEvent(void*, const VeskNotification* notification, const VeskOperationData*) {
    if (stalled.load(std::memory_order_relaxed)) {
        std::unique_lock lock(stallLock);
        stallEnded.wait(lock, [] { return !stalled.load(); });
    }
    events.fetch_add(1, std::memory_order_relaxed);
    if (notification->Category == VeskCategoryFileSystem &&
        (notification->Operation == VeskOpCreate || notification->Operation == VeskOpRead ||
         notification->Operation == VeskOpWrite)) {
        counted.fetch_add(1, std::memory_order_relaxed);
    }
    if (notification->Category == VeskCategoryFileSystem &&
        notification->Operation == VeskOpCreate) {
        if (const long long n = OrderOf(notification->Name); n >= 0) {
            ++ordered;
            outOfOrder += n < lastOrder ? 1 : 0;
            lastOrder = n;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool noData = argc > 1 && std::strcmp(argv[1], "--no-data") == 0;
    if (!VeskInitialize(noData ? VeskModeNoData : 0, nullptr, &OnEvent, &OnEvent, nullptr)) {
        std::fprintf(stderr, "vesk_event_sink: cannot connect (error %u)\n", VeskGetErrorCode());
        return 1;
    }
    if (!VeskActivate()) {
        std::fprintf(stderr, "vesk_event_sink: cannot activate (error %u)\n", VeskGetErrorCode());
        VeskUninitialize();
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const bool stall = std::strcmp(line, "stall\n") == 0;
        if (stall || std::strcmp(line, "resume\n") == 0) {
            {
                std::lock_guard lock(stallLock);
                stalled.store(stall);
            }
            stallEnded.notify_all();
            std::printf("%s\n", stall ? "stalled" : "resumed");
            std::fflush(stdout);
        }
    }
    {
        std::lock_guard lock(stallLock);
        stalled.store(false);
    }
    stallEnded.notify_all();
    // Read before deactivating: the statistics and the losses are since activation.
    VeskStatistics statistics{};
    std::uint64_t lost = 0;
    const bool known = VeskGetStatistics(&statistics) && VeskGetLostOperations(&lost);
    VeskDeactivate();
    VeskUninitialize();
    std::printf("events %llu\n", events.load());
    if (known) {
        const std::uint64_t reported = statistics.CreatesSucceeded + statistics.CreatesFailed +
                                       statistics.ReadsSucceeded + statistics.ReadsFailed +
                                       statistics.WritesSucceeded + statistics.WritesFailed;
        std::printf("accounting %llu %llu %llu\n", counted.load(),
                    static_cast<unsigned long long>(reported), static_cast<unsigned long long>(lost));
    }
    std::printf("order %llu %llu\n", ordered, outOfOrder);
    return 0;
}
