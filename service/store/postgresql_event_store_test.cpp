// What only the PostgreSQL store does: its schema's version, services of several machines
// making it at once, and retention by whole daily partitions.
#include "store/postgresql_event_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/postgresql_test_server.h"

namespace nimbrel::service {
namespace {

TOperationRecord Write(std::string Path, TDateTime Time) {
    TOperationRecord record;
    record.Path = std::move(Path);
    record.Kind = okWrite;
    record.TimeStamp = Time;
    record.Info = std::uint64_t{1};
    record.User = "alice";
    record.Process = "/bin/sh";
    return record;
}

class PostgresqlEventStore : public ::testing::Test {
  protected:
    void SetUp() override { FUri = testing::SharedPostgresqlServer().NewStore(); }
    std::string FUri;
};

TEST_F(PostgresqlEventStore, SchemaIsMadeOnceAndANewerOneIsRefused) {
    {
        // Services of several machines starting at once against an empty database.
        std::vector<std::thread> starts;
        std::vector<std::string> errors(4);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            starts.emplace_back([this, i, &errors] {
                try {
                    TPostgresqlEventStore store(FUri);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        }
        for (std::thread& start : starts) {
            start.join();
        }
        for (const std::string& error : errors) {
            EXPECT_EQ(error, "");
        }
    }
    TPgConnection connection(FUri);
    TPgResult versions = connection.Query("SELECT version FROM schema_version");
    ASSERT_EQ(versions.Rows(), 1);
    EXPECT_EQ(versions.Int(0, 0), TPostgresqlEventStore::kSchemaVersion);

    connection.Exec("UPDATE schema_version SET version = 99");
    try {
        TPostgresqlEventStore store(FUri);
        ADD_FAILURE() << "a database of a newer schema was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
}

TEST_F(PostgresqlEventStore, RetentionDropsWholeDaysAndTrimsTheCutoffsDay) {
    TPostgresqlEventStore store(FUri);
    std::vector<TOperationRecord> batch;
    for (int day = 0; day < 3; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            batch.push_back(Write("/d/f", 46000 + day + hour / 24.0));
        }
    }
    store.AddOperations(batch);
    EXPECT_EQ(store.PartitionDays(), (std::vector<std::int64_t>{46000, 46001, 46002}));

    // Noon of the second day: the first day's partition goes, the second keeps its afternoon.
    EXPECT_EQ(store.DeleteOlderThan(46001.5), 36u);
    EXPECT_EQ(store.PartitionDays(), (std::vector<std::int64_t>{46001, 46002}));
    EXPECT_EQ(store.OperationCount(), 36u);

    // A day dropped by retention is made again when a late operation of it arrives.
    store.AddOperations(std::vector{Write("/d/f", 46000.25)});
    EXPECT_EQ(store.OperationCount(), 37u);
    EXPECT_EQ(store.PartitionDays(), (std::vector<std::int64_t>{46000, 46001, 46002}));
}

// A batch the database refuses leaves nothing behind, and the next one is stored whole.
TEST_F(PostgresqlEventStore, ARefusedBatchLeavesNothing) {
    TPostgresqlEventStore store(FUri);
    store.AddOperations(std::vector{Write("/d/a", 46000)});
    {
        TPgConnection connection(FUri);
        connection.Exec(
            "ALTER TABLE procs ADD CONSTRAINT no_cat CHECK (name <> '/bin/cat')");
    }
    std::vector<TOperationRecord> refused{Write("/d/new/b", 46000), Write("/d/a", 46000)};
    refused[1].Process = "/bin/cat";
    EXPECT_THROW(store.AddOperations(refused), EPostgresqlError);
    EXPECT_EQ(store.OperationCount(), 1u);
    TFileTreeList found;
    store.FindFiles("b", found);
    EXPECT_EQ(found.Count(), 0);
    refused[1].Process = "/bin/sh";
    store.AddOperations(refused);
    EXPECT_EQ(store.OperationCount(), 3u);
    found.Clear();
    store.FindFiles("b", found);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0]->Name(), "/d/new/b");
}

}  // namespace
}  // namespace nimbrel::service
