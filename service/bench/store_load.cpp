// The stores alone: how fast batches of operations go into SQLite or PostgreSQL (one writer, or
// several machines writing one PostgreSQL at once) while a reader pages through the chronology,
// and how long a page takes deep into a large store.
//
// Usage: nimbreld_store_load sqlite|postgresql|URI [operations] [writers] [--deep]
//   sqlite        an SQLite file in a temporary directory
//   postgresql    a server of its own (initdb in a temporary directory, durable settings)
//   URI           postgresql://... (an existing database; its tables are the store's)
//   operations    per writer (default 1 000 000); writers: machines writing at once (1)
//   --deep        after the load, page through everything in order and jump to deep offsets
// Prints the figures of docs/performance.md.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/postgresql_event_store.h"
#include "store/sqlite_event_store.h"
#include "testing/postgresql_test_server.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::service;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> Values, double P) {
    if (Values.empty()) {
        return 0;
    }
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1))];
}

double Ms(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "Usage: nimbreld_store_load sqlite|postgresql|URI [operations] [writers] "
                     "[--deep]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::uint64_t operations = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const int writers = argc > 3 ? std::atoi(argv[3]) : 1;
    bool deep = false;
    for (int i = 1; i < argc; ++i) {
        deep = deep || std::strcmp(argv[i], "--deep") == 0;
    }
    char pattern[] = "/tmp/nimbreld-store-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string root = pattern;
    std::unique_ptr<testing::TPostgresqlTestServer> server;
    std::string uri;
    if (kind == "postgresql") {
        server = testing::TPostgresqlTestServer::Create(false, true);
        uri = server->Uri();
    } else if (kind != "sqlite") {
        uri = kind;
    }
    const auto open = [&](int Writer) -> std::unique_ptr<IEventStore> {
        if (uri.empty()) {
            return std::make_unique<TSqliteEventStore>(root + "/events.db");
        }
        return std::make_unique<TPostgresqlEventStore>(
            uri, TMachine{"bench-" + std::to_string(Writer), "web-0" + std::to_string(Writer + 1)});
    };
    if (uri.empty() && writers != 1) {
        std::fprintf(stderr, "SQLite has one writer\n");
        return 2;
    }
    std::vector<std::unique_ptr<IEventStore>> stores;
    for (int w = 0; w < writers; ++w) {
        stores.push_back(open(w));
    }
    std::unique_ptr<IEventStore> reader = uri.empty() ? nullptr : open(0);
    IEventStore& query = reader ? *reader : *stores.front();

    // As the ingest queue hands them over: batches of what waited, here 5 000.
    constexpr std::uint64_t kBatch = 5000;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("/srv/data/project-" + std::string(1, static_cast<char>('a' + i % 26)) +
                        "/file-" + std::to_string(i) + ".dat");
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> stored{0};
    std::vector<double> pageLatencies;
    std::uint64_t shortPages = 0;
    std::thread viewer([&] {
        // The viewer's chronological window: pages of 1 000 in order from the start, again and
        // again while the load runs.
        std::int32_t offset = 0;
        while (!done.load()) {
            if (stored.load() < static_cast<std::uint64_t>(offset) + 1000) {
                if (offset > 0 && stored.load() < static_cast<std::uint64_t>(offset) + 1000) {
                    offset = 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            TChronologicalList page;
            const auto start = Clock::now();
            query.Chronological(1000, offset, {}, page);
            pageLatencies.push_back(Ms(start));
            shortPages += page.Count() == 1000 ? 0 : 1;
            offset += page.Count();
        }
    });
    const double base = 46000.25;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::vector<TOperationRecord> batch(kBatch);
            for (std::uint64_t first = 0; first < operations; first += kBatch) {
                const std::uint64_t count = std::min(kBatch, operations - first);
                batch.resize(count);
                for (std::uint64_t i = 0; i < count; ++i) {
                    TOperationRecord& record = batch[i];
                    const std::uint64_t n = first + i;
                    record.Path = names[n % names.size()];
                    record.Kind = okWrite;
                    record.User = "alice";
                    record.Process = "/usr/bin/dd";
                    // A day's worth of operations spread over the store's days.
                    record.TimeStamp = base + static_cast<double>(n) / 1e6 + w * 1e-9;
                    record.Info = std::uint64_t{4096};
                }
                stores[w]->AddOperations(batch);
                stored += count;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    viewer.join();
    const std::uint64_t total = operations * static_cast<std::uint64_t>(writers);
    const std::uint64_t counted = query.OperationCount();
    const double bytes = static_cast<double>(query.SizeBytes());
    std::printf("store %s, writers %d, operations %llu (counted %llu)\n",
                uri.empty() ? "SQLite" : "PostgreSQL", writers,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(counted));
    std::printf("ingestion %.2f s, %.0f operations/s; database %.1f MiB, %.1f MiB per million\n",
                seconds, static_cast<double>(total) / seconds, bytes / 1048576.0,
                bytes / 1048576.0 / (static_cast<double>(counted) / 1e6));
    std::printf("pages of 1000 in order during the load: %zu, p50 %.1f ms, p99 %.1f ms, short %llu\n",
                pageLatencies.size(), Percentile(pageLatencies, 0.5),
                Percentile(pageLatencies, 0.99), static_cast<unsigned long long>(shortPages));
    if (deep) {
        // Every page in order, as the window reads them after a jump to the end.
        std::vector<double> inOrder;
        std::int32_t offset = 0;
        for (;;) {
            TChronologicalList page;
            const auto pageStart = Clock::now();
            query.Chronological(1000, offset, {}, page);
            inOrder.push_back(Ms(pageStart));
            if (page.Count() < 1000) {
                break;
            }
            offset += page.Count();
        }
        std::printf("all %zu pages in order: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    inOrder.size(), Percentile(inOrder, 0.5), Percentile(inOrder, 0.99),
                    *std::max_element(inOrder.begin(), inOrder.end()));
        // Deep offsets no page ended at: the offset is walked.
        std::mt19937_64 random(7);
        std::vector<double> jumps;
        for (int i = 0; i < 5; ++i) {
            TChronologicalList page;
            const auto offsetAt = static_cast<std::int32_t>(random() % (counted - 1000));
            const auto jumpStart = Clock::now();
            query.Chronological(1000, offsetAt, {}, page);
            jumps.push_back(Ms(jumpStart));
        }
        std::printf("pages at 5 random offsets no page ended at: p50 %.0f ms, max %.0f ms\n",
                    Percentile(jumps, 0.5), *std::max_element(jumps.begin(), jumps.end()));
    }
    stores.clear();
    reader.reset();
    server.reset();
    std::filesystem::remove_all(root);
    return counted == total ? 0 : 1;
}
