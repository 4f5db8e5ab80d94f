// What only the PostgreSQL store does: its schema's version and upgrade, services of several
// machines sharing it, and retention by whole daily partitions.
#include "store/postgresql_event_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/service_settings.h"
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

// A batch's identity (its sender's run, its sequence) is kept per machine in the transaction
// that stores it: the same batch handed over again is stored once, across the ends and starts
// of the ingestion; another run's batch, or another machine's, is stored.
TEST_F(PostgresqlEventStore, ABatchHandedOverAgainIsStoredOnce) {
    TPostgresqlEventStore store(FUri);
    const auto identity = [](std::uint64_t Run, std::uint64_t Sequence) {
        TIngestProgress progress;
        progress.Received = Sequence;
        progress.Stored = Sequence;
        progress.Run = Run;
        progress.Sequence = Sequence;
        return progress;
    };
    const std::vector batch{Write("/d/a", 46000), Write("/d/b", 46000)};
    struct TCase {
        std::uint64_t Run;
        std::uint64_t Sequence;
        std::uint64_t Count;  // the operations stored afterwards
    };
    const TCase cases[] = {
        {7, 1, 2},  // new
        {7, 1, 2},  // again
        {7, 2, 4},  // the next one
        {7, 1, 4},  // an earlier one again
        {8, 1, 6},  // another run of the sender
        {0, 0, 8},  // no identity: always stored
        {8, 1, 8},  // the other run's batch again, after one without identity
    };
    for (const TCase& c : cases) {
        store.AddOperations(batch, identity(c.Run, c.Sequence));
        EXPECT_EQ(store.OperationCount(), c.Count) << c.Run << "/" << c.Sequence;
    }
    store.EndIngest({});
    store.BeginIngest();
    store.AddOperations(batch, identity(8, 1));
    EXPECT_EQ(store.OperationCount(), 8u);
    TPostgresqlEventStore other(FUri, TMachine{"key-other", "other", true});
    other.AddOperations(batch, identity(8, 1));
    EXPECT_EQ(store.OperationCount(), 10u);
}

TMachine Machine(const std::string& Name, bool Captures = true) {
    return TMachine{"key-" + Name, Name, Captures};
}

std::vector<std::string> Names(IEventStore& Store, std::uint64_t Parent) {
    TFileTreeList list;
    Store.Children(Parent, list);
    std::vector<std::string> names;
    for (const TFileTreeItem* item : list) {
        names.push_back(item->Name() + (item->Children() ? "+" : ""));
    }
    return names;
}

std::vector<std::string> Found(IEventStore& Store, const std::string& Pattern) {
    TFileTreeList list;
    Store.FindFiles(Pattern, list);
    std::vector<std::string> names;
    for (const TFileTreeItem* item : list) {
        names.push_back(item->Name());
    }
    return names;
}

std::vector<std::string> ChronologicalNames(IEventStore& Store) {
    TChronologicalList rows;
    Store.Chronological(1000, 0, {}, rows);
    std::vector<std::string> names;
    for (const TChronologicalItem* row : rows) {
        names.push_back(row->FileName());
    }
    return names;
}

// Two machines writing one store: each one's own view stays as a store of its own until the
// second arrives; then the machines are the tree's top and every full path names its machine.
TEST_F(PostgresqlEventStore, MachinesShareOneStore) {
    TPostgresqlEventStore web1(FUri, Machine("web-01"));
    web1.AddOperations(std::vector{Write("/etc/hosts", 46000.1)});
    EXPECT_EQ(Names(web1, 0), std::vector<std::string>{"/+"});
    EXPECT_EQ(Found(web1, "hosts"), std::vector<std::string>{"/etc/hosts"});

    TPostgresqlEventStore web2(FUri, Machine("web-02"));
    web2.AddOperations(std::vector{Write("/etc/nginx/nginx.conf", 46000.2)});
    web1.AddOperations(std::vector{Write("/etc/hosts", 46000.3)});
    web1.AddLog(isInfo, "one", 1);
    web2.AddLog(isInfo, "two", 2);

    for (IEventStore* store : {static_cast<IEventStore*>(&web1), static_cast<IEventStore*>(&web2)}) {
        EXPECT_EQ(Names(*store, 0), (std::vector<std::string>{"web-01+", "web-02+"}));
        EXPECT_EQ(Names(*store, kMachineNodeBase + web2.MachineID()),
                  std::vector<std::string>{"/+"});
        EXPECT_EQ(Found(*store, "*.conf"),
                  std::vector<std::string>{"web-02:/etc/nginx/nginx.conf"});
        EXPECT_EQ(ChronologicalNames(*store),
                  (std::vector<std::string>{"web-01:/etc/hosts", "web-02:/etc/nginx/nginx.conf",
                                            "web-01:/etc/hosts"}));
        TIdentifiedNameDict<std::uint64_t> users;
        store->Users(users);
        std::vector<std::string> userNames;
        for (const auto& [id, name] : users) {
            userNames.push_back(name);
        }
        std::sort(userNames.begin(), userNames.end());
        EXPECT_EQ(userNames, (std::vector<std::string>{"web-01:alice", "web-02:alice"}));
        TCommonLogList log;
        store->GetLog(log);
        ASSERT_EQ(log.Count(), 2);
        EXPECT_EQ(log[1]->Msg(), "web-02: two");
    }
    TFileOperList events;
    EXPECT_NO_THROW(web1.Events(kMachineNodeBase + web1.MachineID(), {}, events));
    EXPECT_EQ(events.Count(), 0);

    // A machine's progress is its own.
    web1.BeginIngest();
    web1.EndIngest({7, 7, false});
    EXPECT_EQ(web2.BeginIngest().Received, 0u);

    // A service purges its machine; a front end the store.
    web1.Purge();
    EXPECT_EQ(Names(web2, 0), std::vector<std::string>{"/+"});
    EXPECT_EQ(web2.OperationCount(), 1u);
    web1.AddOperations(std::vector{Write("/etc/hosts", 46000.4)});
    EXPECT_EQ(web2.OperationCount(), 2u);
    TPostgresqlEventStore front(FUri, Machine("central", false));
    front.Purge();
    EXPECT_EQ(web2.OperationCount(), 0u);
    EXPECT_TRUE(Names(web2, 0).empty());
    // Recording goes on after the purge, with the nodes made again.
    web2.AddOperations(std::vector{Write("/etc/nginx/nginx.conf", 46000.5)});
    EXPECT_EQ(ChronologicalNames(front), std::vector<std::string>{"/etc/nginx/nginx.conf"});
}

// The settings are the store's: a change through one service reaches another when it reads them
// again, its password file included.
TEST_F(PostgresqlEventStore, SettingsChangedThroughOneServiceReachTheOthers) {
    char pattern[] = "/tmp/nimbreld-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    TPostgresqlEventStore web1(FUri, Machine("web-01"));
    TPostgresqlEventStore web2(FUri, Machine("web-02"));
    TServiceSettings first(web1, dir + "/password-1");
    TServiceSettings second(web2, dir + "/password-2");
    const auto file = [&](const std::string& Name) {
        std::string text;
        std::getline(std::ifstream(dir + "/" + Name), text);
        return text;
    };
    EXPECT_EQ(second.Password(), first.Password());
    EXPECT_EQ(file("password-2"), first.Password());
    EXPECT_FALSE(second.Reload());

    TCommonSettings changed = first.Get();
    changed.SetUserPassword("the fleet's secret");
    changed.SetDBKeepRecords(krOneWeek);
    first.Set(changed);
    TCommonSettings seen;
    second.SetObserver([&seen](const TCommonSettings& Settings) { seen = Settings; });
    EXPECT_TRUE(second.Reload());
    EXPECT_EQ(second.Password(), "the fleet's secret");
    EXPECT_EQ(seen.DBKeepRecords(), krOneWeek);
    EXPECT_EQ(file("password-2"), "the fleet's secret");
    EXPECT_FALSE(second.Reload());
    EXPECT_FALSE(first.Reload());
    std::filesystem::remove_all(dir);
}

// A report due on a shared store runs on one of the services only.
TEST_F(PostgresqlEventStore, OneServiceClaimsAReportsRun) {
    TPostgresqlEventStore web1(FUri, Machine("web-01"));
    TPostgresqlEventStore web2(FUri, Machine("web-02"));
    TCommonReportItem report;
    report.SetName("Daily");
    const std::uint64_t id = web1.AddReport(report);
    web1.SetReportLastRun(id, 100);
    EXPECT_TRUE(web1.ClaimReportRun(id, 100, 101));
    EXPECT_FALSE(web2.ClaimReportRun(id, 100, 101));
    EXPECT_DOUBLE_EQ(web2.ReportLastRun(id), 101);
}

// A database as version 1 of the service left it (its schema frozen here as it was): the
// upgrade gives what it held to the machine of the service that upgrades it.
TEST_F(PostgresqlEventStore, AVersionOneDatabaseIsUpgraded) {
    {
        TPgConnection connection(FUri);
        connection.Exec(R"sql(
CREATE TABLE schema_version (version integer NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE nodes (id bigserial PRIMARY KEY, parent bigint NOT NULL, name text NOT NULL,
    path text NOT NULL, attributes bigint NOT NULL DEFAULT 0,
    last_kind integer NOT NULL DEFAULT 0, UNIQUE (parent, name));
CREATE TABLE users (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE procs (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE operations (id bigserial NOT NULL, node bigint NOT NULL, kind integer NOT NULL,
    user_id bigint NOT NULL, proc bigint NOT NULL, time double precision NOT NULL, data text)
    PARTITION BY RANGE (time);
CREATE INDEX operations_by_time ON operations (time, id);
CREATE INDEX operations_by_node ON operations (node, time);
CREATE TABLE log (id bigserial PRIMARY KEY, time double precision NOT NULL,
    severity integer NOT NULL, msg text NOT NULL);
CREATE TABLE settings (name text PRIMARY KEY, value text NOT NULL);
CREATE TABLE reports (id bigserial PRIMARY KEY, name text NOT NULL, frequency integer NOT NULL,
    file_format integer NOT NULL, target_type integer NOT NULL, target_value text NOT NULL,
    last_run double precision NOT NULL DEFAULT 0);
CREATE TABLE ingest (id integer PRIMARY KEY CHECK (id = 1), received bigint NOT NULL,
    stored bigint NOT NULL, running boolean NOT NULL);
CREATE TABLE operations_d46000 PARTITION OF operations FOR VALUES FROM (46000) TO (46001);
INSERT INTO nodes (id, parent, name, path, attributes) VALUES (1, 0, '/', '/', 16),
    (2, 1, 'etc', '/etc', 16), (3, 2, 'hosts', '/etc/hosts', 0);
SELECT setval('nodes_id_seq', 3);
INSERT INTO users (id, name) VALUES (1, 'alice');
SELECT setval('users_id_seq', 1);
INSERT INTO procs (id, name) VALUES (1, '/bin/sh');
SELECT setval('procs_id_seq', 1);
INSERT INTO operations (node, kind, user_id, proc, time, data) VALUES (3, 4, 1, 1, 46000.5, '9');
INSERT INTO log (time, severity, msg) VALUES (46000.5, 0, 'before');
INSERT INTO ingest VALUES (1, 5, 5, false);
)sql");
    }
    TPostgresqlEventStore store(FUri, Machine("web-01"));
    EXPECT_EQ(TPgConnection(FUri).Query("SELECT version FROM schema_version").Int(0, 0),
              TPostgresqlEventStore::kSchemaVersion);
    EXPECT_EQ(Names(store, 0), std::vector<std::string>{"/+"});
    EXPECT_EQ(ChronologicalNames(store), std::vector<std::string>{"/etc/hosts"});
    EXPECT_EQ(store.BeginIngest().Received, 5u);
    // The old names are the upgrading machine's: its new operations reuse them.
    store.AddOperations(std::vector{Write("/etc/hosts", 46000.6)});
    TIdentifiedNameDict<std::uint64_t> users;
    store.Users(users);
    EXPECT_EQ(users.Count(), 1);
    TFileTreeList files;
    store.FindFiles("hosts", files);
    ASSERT_EQ(files.Count(), 1);
    EXPECT_EQ(files[0]->ID(), 3u);

    TPostgresqlEventStore other(FUri, Machine("web-02"));
    other.AddOperations(std::vector{Write("/etc/hosts", 46000.7)});
    EXPECT_EQ(Names(store, 0), (std::vector<std::string>{"web-01+", "web-02+"}));
}

}  // namespace
}  // namespace nimbrel::service
