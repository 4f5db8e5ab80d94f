// What only the embedded store does: its file, and a writer killed in the middle of a batch.
// The behaviour both stores share is tested in event_store_test.cpp.
#include "store/sqlite_event_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


namespace nimbrel::service {
namespace {

TOperationRecord Op(std::string Path, TOperKind Kind, TDateTime Time, TOperInfo Info = {},
                    std::string User = "alice", std::string Process = "/usr/bin/cp",
                    std::uint32_t Attributes = 0) {
    TOperationRecord record;
    record.Path = std::move(Path);
    record.Kind = Kind;
    record.TimeStamp = Time;
    record.Info = std::move(Info);
    record.User = std::move(User);
    record.Process = std::move(Process);
    record.Attributes = Attributes;
    return record;
}

class SqliteEventStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbreld-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        Open();
    }
    void TearDown() override {
        FStore.reset();
        std::filesystem::remove_all(FDir);
    }
    void Open() {
        FStore.reset();
        FStore = std::make_unique<TSqliteEventStore>(FDir + "/events.db");
    }

    std::string FDir;
    std::unique_ptr<TSqliteEventStore> FStore;
};

TEST_F(SqliteEventStore, AForeignFileIsRefused) {
    FStore.reset();
    {
        std::FILE* file = std::fopen((FDir + "/events.db").c_str(), "w");
        std::fputs("not a database at all, but long enough to be read as one .......", file);
        std::fclose(file);
    }
    EXPECT_THROW(Open(), std::runtime_error);
}

// A service killed while it writes: the database opens intact and holds whole batches only.
TEST_F(SqliteEventStore, KilledWhileWritingLeavesWholeBatches) {
    constexpr int kBatch = 500;
    FStore.reset();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TSqliteEventStore store(FDir + "/events.db");
        std::vector<TOperationRecord> batch;
        for (int i = 0; i < kBatch; ++i) {
            batch.push_back(Op("/d/f" + std::to_string(i % 50), okWrite, i, std::uint64_t(i)));
        }
        for (;;) {
            store.AddOperations(batch);
        }
    }
    // Let it commit some batches, then kill it in the middle of whatever it does.
    usleep(300000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    Open();
    const std::uint64_t count = FStore->OperationCount();
    EXPECT_GT(count, 0u);
    EXPECT_EQ(count % kBatch, 0u);
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((FDir + "/events.db").c_str(), &database), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &check, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(database);
}

}  // namespace
}  // namespace nimbrel::service
