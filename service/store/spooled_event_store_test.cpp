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

// The server's store with a connection that can fail right after a batch's commit: the batch is
// in, but its sender hears of a broken connection (the acknowledgement was lost).
class TAckLosingStore final : public IEventStore {
  public:
    TAckLosingStore(std::unique_ptr<IEventStore> Inner, std::atomic<int>& LoseAcks)
        : FInner(std::move(Inner)), FLoseAcks(LoseAcks) {}

    void AddOperations(std::span<const TOperationRecord> Records,
                       const TIngestProgress& Progress) override {
        FInner->AddOperations(Records, Progress);
        if (FLoseAcks.fetch_sub(1) > 0) {
            throw EPostgresqlError("server closed the connection unexpectedly", true);
        }
        FLoseAcks.store(0);
    }
    TIngestProgress BeginIngest() override { return FInner->BeginIngest(); }
    void EndIngest(const TIngestProgress& Progress) override { FInner->EndIngest(Progress); }
    std::uint64_t OperationCount() override { return FInner->OperationCount(); }
    void Children(std::uint64_t ParentID, TFileTreeList& Files) override {
        FInner->Children(ParentID, Files);
    }
    void Events(std::uint64_t NodeID, const TFilterItem& Filter, TFileOperList& Events) override {
        FInner->Events(NodeID, Filter, Events);
    }
    void Chronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                       TChronologicalList& Rows) override {
        FInner->Chronological(Limit, Offset, Filter, Rows);
    }
    void FindFiles(const std::string& Pattern, TFileTreeList& Files) override {
        FInner->FindFiles(Pattern, Files);
    }
    void Users(TIdentifiedNameDict<std::uint64_t>& Users) override { FInner->Users(Users); }
    void Procs(TIdentifiedNameDict<std::uint64_t>& Procs) override { FInner->Procs(Procs); }
    void Purge() override { FInner->Purge(); }
    std::uint64_t DeleteOlderThan(TDateTime Cutoff) override {
        return FInner->DeleteOlderThan(Cutoff);
    }
    void AddLog(TLogItemSeverity Severity, const std::string& Message,
                TDateTime TimeStamp) override {
        FInner->AddLog(Severity, Message, TimeStamp);
    }
    void GetLog(TCommonLogList& Log) override { FInner->GetLog(Log); }
    void EraseLog() override { FInner->EraseLog(); }
    std::string LoadSettingsDocument() override { return FInner->LoadSettingsDocument(); }
    void SaveSettingsDocument(const std::string& Document) override {
        FInner->SaveSettingsDocument(Document);
    }
    void Reports(TCommonReportList& Reports) override { FInner->Reports(Reports); }
    std::uint64_t AddReport(const TCommonReportItem& Report) override {
        return FInner->AddReport(Report);
    }
    bool ModReport(const TCommonReportItem& Report) override { return FInner->ModReport(Report); }
    bool DelReport(std::uint64_t ID) override { return FInner->DelReport(ID); }
    TDateTime ReportLastRun(std::uint64_t ID) override { return FInner->ReportLastRun(ID); }
    void SetReportLastRun(std::uint64_t ID, TDateTime Time) override {
        FInner->SetReportLastRun(ID, Time);
    }
    bool ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) override {
        return FInner->ClaimReportRun(ID, Last, Now);
    }
    std::string Location() override { return FInner->Location(); }
    std::uint64_t SizeBytes() override { return FInner->SizeBytes(); }

  private:
    std::unique_ptr<IEventStore> FInner;
    std::atomic<int>& FLoseAcks;
};

// A batch committed by the server whose acknowledgement was lost is handed over again, once
// from the spool's forwarding and once from a direct write (which then goes to the spool): each
// is stored once. A later run of the service (another spool object on the same file) starts a
// new sequence that the server takes.
TEST_F(SpooledEventStore, ABatchWhoseAcknowledgementWasLostIsStoredOnce) {
    const std::string uri = testing::SharedPostgresqlServer().NewStore();
    std::atomic<bool> reachable{false};
    std::atomic<int> loseAcks{0};
    const auto connect = [&]() -> std::unique_ptr<IEventStore> {
        if (!reachable) {
            throw EPostgresqlError("Cannot connect to PostgreSQL: refused", true);
        }
        return std::make_unique<TAckLosingStore>(std::make_unique<TPostgresqlEventStore>(uri),
                                                 loseAcks);
    };
    constexpr std::uint64_t kBatch = 50;
    {
        TSpooledEventStore store(connect, FDir + "/spool.db", std::uint64_t{64} << 20,
                                 Collect());
        for (std::uint64_t b = 0; b < 3; ++b) {
            store.AddOperations(Batch(b * kBatch, kBatch));
        }
        // The first batch forwarded from the spool loses its acknowledgement twice.
        loseAcks = 2;
        reachable = true;
        ASSERT_TRUE(store.WaitUntilForwarded(60));
        EXPECT_EQ(loseAcks.load(), 0);
        // A direct write loses its acknowledgement: the batch goes to the spool and comes again.
        loseAcks = 1;
        store.AddOperations(Batch(3 * kBatch, kBatch));
        store.AddOperations(Batch(4 * kBatch, kBatch));
        ASSERT_TRUE(store.WaitUntilForwarded(60));
        // The next batch goes to the spool behind it, or straight to the server when the
        // forwarding was already done: both are sound, and which one is a matter of timing.
        EXPECT_GE(store.Counters().ForwardedOperations, 4 * kBatch);
        EXPECT_LE(store.Counters().ForwardedOperations, 5 * kBatch);
    }
    TSpooledEventStore store(connect, FDir + "/spool.db", std::uint64_t{64} << 20, Collect());
    store.AddOperations(Batch(5 * kBatch, kBatch));
    std::vector<std::uint64_t> expected(6 * kBatch);
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(Sequence(store), expected);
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
