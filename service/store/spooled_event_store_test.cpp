// The spool in front of the PostgreSQL store: a server stopped in the middle of a burst, a
// bound exceeded, a restart with a spool that still holds batches.
#include "store/spooled_event_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/postgresql_event_store.h"
#include "testing/postgresql_test_server.h"

namespace nimbrel::service {
namespace {

// Operation I of a burst: its sequence number is its data, so that order and count can be read
// back.
TOperationRecord Numbered(std::uint64_t I) {
    TOperationRecord record;
    record.Path = "/burst/f" + std::to_string(I % 7);
    record.Kind = okWrite;
    record.TimeStamp = 46000 + static_cast<double>(I) / 1e6;
    record.Info = I;
    record.User = "alice";
    record.Process = "/bin/dd";
    return record;
}

std::vector<TOperationRecord> Batch(std::uint64_t First, std::uint64_t Count) {
    std::vector<TOperationRecord> batch;
    for (std::uint64_t i = First; i < First + Count; ++i) {
        batch.push_back(Numbered(i));
    }
    return batch;
}

// Every operation's sequence number, in the store's chronological order.
std::vector<std::uint64_t> Sequence(IEventStore& Store) {
    std::vector<std::uint64_t> numbers;
    for (std::int32_t offset = 0;; offset += 10000) {
        TChronologicalList page;
        Store.Chronological(10000, offset, {}, page);
        for (const TChronologicalItem* row : page) {
            numbers.push_back(std::get<std::uint64_t>(row->OperInfo()));
        }
        if (page.Count() < 10000) {
            return numbers;
        }
    }
}

class SpooledEventStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbreld-spool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    TSpooledEventStore::TReport Collect() {
        return [this](TLogItemSeverity, const std::string& Message) {
            std::lock_guard lock(FLock);
            FReports.push_back(Message);
        };
    }
    bool Reported(const std::string& Part) {
        std::lock_guard lock(FLock);
        for (const std::string& report : FReports) {
            if (report.find(Part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string FDir;
    std::mutex FLock;
    std::vector<std::string> FReports;
};

// The server stopped in the middle of a burst and started again: the service kept taking
// operations, and every one arrives once and in order.
TEST_F(SpooledEventStore, AnOutageInTheMiddleOfABurstLosesNothing) {
    // A server of this test's own: it is stopped, which the shared one must not be.
    const auto server = testing::TPostgresqlTestServer::Create(false);
    const std::string uri = server->NewStore();
    TSpooledEventStore store([&uri] { return std::make_unique<TPostgresqlEventStore>(uri); },
                             FDir + "/spool.db", std::uint64_t{64} << 20, Collect());
    constexpr std::uint64_t kBatch = 500;
    constexpr std::uint64_t kBatches = 60;
    for (std::uint64_t b = 0; b < kBatches; ++b) {
        if (b == 20) {
            server->Stop();
        }
        if (b == 40) {
            server->Start();
        }
        store.AddOperations(Batch(b * kBatch, kBatch));
    }
    ASSERT_TRUE(store.WaitUntilForwarded(60));
    const auto counters = store.Counters();
    EXPECT_GE(counters.SpooledOperations, 20 * kBatch);
    EXPECT_EQ(counters.ForwardedOperations, counters.SpooledOperations);
    EXPECT_EQ(counters.DroppedOperations, 0u);

    std::vector<std::uint64_t> expected(kBatch * kBatches);
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(Sequence(store), expected);
    EXPECT_TRUE(Reported("The database went away"));
    EXPECT_TRUE(Reported("The database is back: " + std::to_string(counters.SpooledOperations) +
                         " operations forwarded"));
}

// Beyond its bound the spool drops whole batches and counts them; the count survives a restart
// of the service and arrives as a gap record after the spooled batches, which come first.
TEST_F(SpooledEventStore, ABoundExceededGivesAGapRecordWithTheExactCount) {
    const std::string uri = testing::SharedPostgresqlServer().NewStore();
    std::atomic<bool> reachable{false};
    const auto connect = [&]() -> std::unique_ptr<IEventStore> {
        if (!reachable) {
            throw EPostgresqlError("Cannot connect to PostgreSQL: refused", true);
        }
        return std::make_unique<TPostgresqlEventStore>(uri);
    };
    constexpr std::uint64_t kBatch = 100;
    const std::uint64_t batchBytes = EncodeOperations(Batch(0, kBatch)).size();
    // Room for three batches of the ten.
    const std::uint64_t bound = batchBytes * 3 + batchBytes / 2;
    {
        TSpooledEventStore store(connect, FDir + "/spool.db", bound, Collect());
        for (std::uint64_t b = 0; b < 10; ++b) {
            store.AddOperations(Batch(b * kBatch, kBatch));
        }
        EXPECT_EQ(store.Counters().SpooledOperations, 3 * kBatch);
        EXPECT_EQ(store.Counters().DroppedOperations, 7 * kBatch);
        EXPECT_TRUE(Reported("is full"));
    }
    reachable = true;
    // Room now for the batch that comes while the spool is forwarded.
    TSpooledEventStore store(connect, FDir + "/spool.db", bound * 2, Collect());
    EXPECT_TRUE(Reported("forwarded first"));
    store.AddOperations(Batch(10 * kBatch, kBatch));  // after the spooled ones
    ASSERT_TRUE(store.WaitUntilForwarded(60));

    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < 3 * kBatch; ++i) {
        expected.push_back(i);
    }
    for (std::uint64_t i = 10 * kBatch; i < 11 * kBatch; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(Sequence(store), expected);
    TCommonLogList log;
    store.GetLog(log);
    int gaps = 0;
    for (const TCommonLogItem* entry : log) {
        if (entry->Msg().find("operations were lost") != std::string::npos) {
            ++gaps;
            EXPECT_EQ(entry->Msg().substr(0, entry->Msg().find(' ')), std::to_string(7 * kBatch));
            EXPECT_EQ(entry->Severity(), isError);
        }
    }
    EXPECT_EQ(gaps, 1);
}

TEST(SpoolEncoding, EveryKindOfDataComesBackAsItWent) {
    std::vector<TOperationRecord> records(4, Numbered(1));
    records[0].Info = std::monostate();
    records[1].Info = std::uint32_t{0xFFFFFFFF};
    records[2].Info = std::uint64_t{1} << 63;
    records[3].Info = std::string("/a\tb\nc\\d");
    records[3].Path = "/ünï/çödé";
    records[3].Attributes = 0x10;
    const std::vector<TOperationRecord> back = DecodeOperations(EncodeOperations(records));
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(back[i].Info, records[i].Info) << i;
        EXPECT_EQ(back[i].Path, records[i].Path) << i;
        EXPECT_EQ(back[i].TimeStamp, records[i].TimeStamp) << i;
        EXPECT_EQ(back[i].Attributes, records[i].Attributes) << i;
    }
    const std::string cut = EncodeOperations(records).substr(0, 30);
    EXPECT_THROW(DecodeOperations(cut), std::runtime_error);
}

}  // namespace
}  // namespace nimbrel::service
