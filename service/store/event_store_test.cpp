// The behaviour every store shares, run against each: the embedded SQLite store and the
// PostgreSQL store on the test server (testing/postgresql_test_server.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/postgresql_event_store.h"
#include "store/sqlite_event_store.h"
#include "testing/postgresql_test_server.h"
#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

// Both stores share one log cap, so a single constant serves every parameter; the static_assert
// stops the two from drifting apart.
constexpr int kMaxLogEntries = TSqliteEventStore::kMaxLogEntries;
static_assert(kMaxLogEntries == TPostgresqlEventStore::kMaxLogEntries);

// Builds one record. User, process and attributes default to fixed values, so the cases set only
// what they check.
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

// The kind of store a case runs against.
enum class TStoreKind { Sqlite, Postgresql };

// GoogleTest uses this to print the parameter in failure messages.
void PrintTo(TStoreKind Kind, std::ostream* Out) {
    *Out << (Kind == TStoreKind::Sqlite ? "SQLite" : "PostgreSQL");
}

class EventStore : public ::testing::TestWithParam<TStoreKind> {
  protected:
    // SQLite gets a fresh directory from mkdtemp, which replaces the XXXXXX, with the database
    // file inside it. PostgreSQL gets a new store from the shared test server. FDir stays empty
    // for it, so TearDown removes no directory.
    void SetUp() override {
        if (GetParam() == TStoreKind::Sqlite) {
            char pattern[] = "/tmp/nimbreld-store-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            FDir = pattern;
            FLocation = FDir + "/events.db";
        } else {
            FLocation = testing::SharedPostgresqlServer().NewStore();
        }
        Open();
    }
    void TearDown() override {
        // The store is closed before its directory is deleted.
        FStore.reset();
        if (!FDir.empty()) {
            std::filesystem::remove_all(FDir);
        }
    }
    // Opens the store again, as a service's restart does.
    void Open() {
        // The old store is destroyed before the new one opens the same location, so only one is
        // open at a time.
        FStore.reset();
        if (GetParam() == TStoreKind::Sqlite) {
            FStore = std::make_unique<TSqliteEventStore>(FLocation);
        } else {
            FStore = std::make_unique<TPostgresqlEventStore>(FLocation);
        }
    }

    // The names below a node, "+" marking those with children.
    std::vector<std::string> Names(std::uint64_t Parent) {
        // Names come in the order Children returns them.
        TFileTreeList list;
        FStore->Children(Parent, list);
        std::vector<std::string> names;
        for (const TFileTreeItem* item : list) {
            names.push_back(item->Name() + (item->Children() ? "+" : ""));
        }
        return names;
    }
    // A missing name records a failure and returns 0, the parent ID of the top level, so NodeOf
    // goes on from there.
    std::uint64_t Child(std::uint64_t Parent, const std::string& Name) {
        TFileTreeList list;
        FStore->Children(Parent, list);
        for (const TFileTreeItem* item : list) {
            if (item->Name() == Name) {
                return item->ID();
            }
        }
        ADD_FAILURE() << "no " << Name;
        return 0;
    }
    // Walks from the top level (parent 0) one name per level: {"/", "srv", "data"} yields the node
    // of /srv/data.
    std::uint64_t NodeOf(const std::vector<std::string>& Names) {
        std::uint64_t node = 0;
        for (const std::string& name : Names) {
            node = Child(node, name);
        }
        return node;
    }

    std::string FDir;
    std::string FLocation;
    std::unique_ptr<IEventStore> FStore;
};

// The generator names the cases Stores/EventStore.Name/Sqlite and .../Postgresql.
INSTANTIATE_TEST_SUITE_P(Stores, EventStore,
                         ::testing::Values(TStoreKind::Sqlite, TStoreKind::Postgresql),
                         [](const ::testing::TestParamInfo<TStoreKind>& Info) {
                             return Info.param == TStoreKind::Sqlite ? "Sqlite" : "Postgresql";
                         });

TEST_P(EventStore, TreeByPathComponents) {
    const TOperationRecord batch[] = {
        Op("/srv/data/a.txt", okCreate, 10, std::uint32_t{0}, "alice", "/bin/cp", 0x20),
        Op("/srv/data/sub/b.txt", okWrite, 11, std::uint64_t{5000}),
        Op("/srv/data/a.txt", okDelete, 12),
        Op("", okWrite, 13),  // no path: nothing to store it under
    };
    FStore->AddOperations(batch);
    EXPECT_EQ(FStore->OperationCount(), 3u);
    // The top level holds only "/", marked "+" because it has children.
    EXPECT_EQ(Names(0), std::vector<std::string>{"/+"});
    const std::uint64_t data = NodeOf({"/", "srv", "data"});
    // a.txt stays a node after its deletion, and sub is marked as having children.
    EXPECT_EQ(Names(data), (std::vector<std::string>{"a.txt", "sub+"}));

    TFileTreeList files;
    FStore->Children(data, files);
    // a.txt's last operation is the delete at time 12, and its attributes come from its create.
    EXPECT_EQ(files[0]->LastKind(), okDelete);
    EXPECT_EQ(files[0]->Attributes(), 0x20u);
    EXPECT_EQ(files[1]->Attributes(), 0x10u);  // a folder made on the way

    // An ID no node has raises for both queries.
    EXPECT_THROW(FStore->Children(987654, files), ESoftException);
    TFileOperList events;
    EXPECT_THROW(FStore->Events(987654, {}, events), ESoftException);
}

TEST_P(EventStore, EventsOfANodeThroughTheFilter) {
    const TOperationRecord batch[] = {
        Op("/d/f", okCreate, 100.5, std::uint32_t{1}, "alice", "/bin/a"),
        Op("/d/f", okWrite, 101.5, std::uint64_t{1} << 40, "bob", "/bin/b"),
        Op("/d/f", okMove, 102.5, std::string("/d/g"), "alice", "/bin/b"),
        Op("/d/other", okRead, 101.0, std::uint64_t{7}),
    };
    FStore->AddOperations(batch);
    TIdentifiedNameDict<std::uint64_t> users;
    FStore->Users(users);
    std::uint64_t bob = 0;
    // The dictionary maps IDs to names, so bob's ID is found by name.
    for (const auto& [id, name] : users) {
        if (name == "bob") {
            bob = id;
        }
    }
    ASSERT_NE(bob, 0u);
    const std::uint64_t file = NodeOf({"/", "d", "f"});

    struct Case {
        const char* what;
        TOperKind kind;
        std::uint64_t user;
        // A past date of 101 passes the operations at 101.5 and 102.5 and drops the one at 100.5.
        TDate pastDate;
        std::vector<TOperKind> expected;
    };
    const Case cases[] = {
        {"no filter", okNone, 0, 0, {okCreate, okWrite, okMove}},
        {"kind", okWrite, 0, 0, {okWrite}},
        {"user", okNone, bob, 0, {okWrite}},
        {"date", okNone, 0, 101, {okWrite, okMove}},
        {"nothing passes", okDelete, 0, 0, {}},
    };
    for (const Case& c : cases) {
        TFilterItem filter;
        filter.SetKind(c.kind);
        filter.SetUserID(c.user);
        filter.SetPastDate(c.pastDate);
        TFileOperList events;
        FStore->Events(file, filter, events);
        std::vector<TOperKind> kinds;
        for (const TFileOperItem* event : events) {
            kinds.push_back(event->Kind());
        }
        EXPECT_EQ(kinds, c.expected) << c.what;
    }
    TFileOperList events;
    FStore->Events(file, {}, events);
    ASSERT_EQ(events.Count(), 3);
    // Each kind of OperInfo round-trips: a 32-bit value, a 64-bit one beyond 32 bits (1 << 40) and
    // a string.
    EXPECT_EQ(events[0]->OperInfo(), TOperInfo(std::uint32_t{1}));
    EXPECT_EQ(events[1]->OperInfo(), TOperInfo(std::uint64_t{1} << 40));
    EXPECT_EQ(events[2]->OperInfo(), TOperInfo(std::string("/d/g")));
    EXPECT_EQ(events[1]->UserID(), bob);
    EXPECT_DOUBLE_EQ(events[1]->TimeStamp(), 101.5);
}

TEST_P(EventStore, ChronologyPagesInTimeOrderWithFullNames) {
    std::vector<TOperationRecord> batch;
    // Out of time order on purpose, and more than one page.
    for (int i = 0; i < 25; ++i) {
        // Times run backwards (1000 - i), so i = 24 at 976 is the earliest; odd i are reads, and
        // names cycle through f0 to f4.
        batch.push_back(Op("/v/f" + std::to_string(i % 5), i % 2 ? okRead : okWrite, 1000.0 - i,
                           std::uint64_t(i)));
    }
    FStore->AddOperations(batch);
    std::vector<double> times;
    std::vector<std::string> names;
    for (int offset = 0; offset < 30; offset += 10) {
        TChronologicalList page;
        FStore->Chronological(10, offset, {}, page);
        // 25 rows in pages of 10 come as 10, 10 and 5.
        EXPECT_EQ(page.Count(), offset < 20 ? 10 : 5);
        for (const TChronologicalItem* row : page) {
            times.push_back(row->TimeStamp());
            names.push_back(row->FileName());
        }
    }
    ASSERT_EQ(times.size(), 25u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // 24 % 5 = 4, hence /v/f4.
    EXPECT_EQ(names.front(), "/v/f4");  // i = 24, the earliest

    TFilterItem reads;
    reads.SetKind(okRead);
    TChronologicalList page;
    FStore->Chronological(1000, 0, reads, page);
    // The odd i from 0 to 24 give 12 reads.
    EXPECT_EQ(page.Count(), 12);
    page.Clear();
    // An offset past the end gives an empty page, not an error.
    FStore->Chronological(1000, 100, {}, page);
    EXPECT_EQ(page.Count(), 0);
}

// Pages read in order continue after the last row of the page before, also among rows of one
// time, and give what one long page gives; a jump to another offset walks it as before.
TEST_P(EventStore, PagesInOrderEqualOneLongPage) {
    std::vector<TOperationRecord> batch;
    for (int i = 0; i < 45; ++i) {
        // Only three times, 15 operations each, so pages of 10 split runs of equal time.
        batch.push_back(Op("/t/f" + std::to_string(i), okWrite, 46000.5 + (i % 3), std::uint64_t(i)));
    }
    FStore->AddOperations(batch);
    const auto ids = [](const TChronologicalList& Rows) {
        std::vector<std::uint64_t> result;
        for (const TChronologicalItem* row : Rows) {
            // OperInfo holds i, which serves as each row's identity.
            result.push_back(std::get<std::uint64_t>(row->OperInfo()));
        }
        return result;
    };
    TChronologicalList all;
    FStore->Chronological(1000, 0, {}, all);
    ASSERT_EQ(all.Count(), 45);
    std::vector<std::uint64_t> paged;
    for (int offset = 0; offset < 50; offset += 10) {
        TChronologicalList page;
        FStore->Chronological(10, offset, {}, page);
        const auto got = ids(page);
        paged.insert(paged.end(), got.begin(), got.end());
    }
    const std::vector<std::uint64_t> order = ids(all);
    EXPECT_EQ(paged, order);
    TChronologicalList jump;
    FStore->Chronological(5, 33, {}, jump);
    // A jump to offset 33 gives rows 33 to 37 of the long page.
    EXPECT_EQ(ids(jump), std::vector<std::uint64_t>(order.begin() + 33, order.begin() + 38));
    TChronologicalList beyond;
    FStore->Chronological(5, 50, {}, beyond);
    EXPECT_EQ(beyond.Count(), 0);
    // A jump with a time filter: the offset counts the operations since that time.
    TFilterItem since;
    // 30 rows pass, so the filter keeps the operations at exactly 46001.5 along with those at
    // 46002.5.
    since.SetPastDate(46001.5);
    TChronologicalList recent;
    FStore->Chronological(1000, 0, since, recent);
    ASSERT_EQ(recent.Count(), 30);
    const std::vector<std::uint64_t> recentOrder = ids(recent);
    TChronologicalList recentJump;
    FStore->Chronological(5, 7, since, recentJump);
    EXPECT_EQ(ids(recentJump),
              std::vector<std::uint64_t>(recentOrder.begin() + 7, recentOrder.begin() + 12));

    // Retention moves the offsets: a page asked for afterwards counts from the rows that stay.
    EXPECT_EQ(FStore->DeleteOlderThan(46001), 15u);
    TChronologicalList after;
    FStore->Chronological(10, 10, {}, after);
    EXPECT_EQ(ids(after), std::vector<std::uint64_t>(order.begin() + 25, order.begin() + 35));
}

// Pages by position (after or before an operation's time and ID) give exactly the pages by
// offset, in both directions and with a filter, also where operations share one time.
TEST_P(EventStore, PagesByPositionEqualPagesByOffset) {
    std::vector<TOperationRecord> batch;
    for (int i = 0; i < 95; ++i) {
        // Four operations share each time ((i / 4) / 1e4 days), 24 times in all, the last with
        // three; i % 3 == 0 are reads, so 63 of 95 are writes.
        batch.push_back(Op("/p/f" + std::to_string(i % 7), i % 3 == 0 ? okRead : okWrite,
                           46000 + (i / 4) / 1e4, std::uint64_t(i)));
    }
    FStore->AddOperations(batch);
    // okNone sets no kind filter; okWrite checks that paging by position honours the filter.
    for (const TOperKind kind : {okNone, okWrite}) {
        TFilterItem filter;
        filter.SetKind(kind);
        TChronologicalList all;
        FStore->Chronological(1000, 0, filter, all);
        std::vector<std::uint64_t> expected;
        for (const TChronologicalItem* row : all) {
            expected.push_back(row->ID());
        }
        for (const bool backward : {false, true}) {
            std::vector<std::uint64_t> paged;
            std::optional<TChronologicalKey> key;
            for (;;) {
                TChronologicalList page;
                // Both stores page by position, so false fails the case.
                ASSERT_TRUE(
                    FStore->ChronologicalPage(key ? &*key : nullptr, backward, 10, filter, page));
                std::vector<std::uint64_t> ids;
                for (const TChronologicalItem* row : page) {
                    ids.push_back(row->ID());
                }
                // Backward pages walk from the end but each comes in time order, so they go in
                // front of what came before.
                paged.insert(backward ? paged.begin() : paged.end(), ids.begin(), ids.end());
                // A short page is the last. A full last page leads to one more call, which returns
                // an empty page.
                if (page.Count() < 10) {
                    break;
                }
                // The next key is the page's edge: its last row going forward, its first going
                // backward.
                const TChronologicalItem& edge = *page[backward ? 0 : 9];
                key = TChronologicalKey{edge.TimeStamp(), edge.ID()};
            }
            EXPECT_EQ(paged, expected) << kind << (backward ? " backward" : " forward");
        }
    }
}

// Linux names are bytes: a name that is not UTF-8 (or holds characters COPY escapes) is stored
// with its batch, never making the batch fail.
TEST_P(EventStore, OddNamesAreStoredWithTheirBatch) {
    // Byte E9 alone is not valid UTF-8.
    const std::string latin1 = "/d/caf\xE9.txt";  // ISO 8859-1, not UTF-8
    // Tab, backslash and newline.
    const std::string escapes = "/d/tab\there\\back\nline";
    const TOperationRecord batch[] = {
        Op(latin1, okCreate, 46000.1),
        Op(escapes, okMove, 46000.2, std::string("new\tname\\x"), "b\xFF" "b", "/bin/\xC3"),
        Op("/d/ok", okDelete, 46000.3),
    };
    FStore->AddOperations(batch);
    // All three are stored; the odd names do not fail the batch.
    EXPECT_EQ(FStore->OperationCount(), 3u);
    TChronologicalList rows;
    FStore->Chronological(10, 0, {}, rows);
    ASSERT_EQ(rows.Count(), 3);
    // Rows come in time order, so index 1 is the record at 46000.2.
    EXPECT_EQ(rows[1]->FileName(), escapes);
    EXPECT_EQ(rows[1]->OperInfo(), TOperInfo(std::string("new\tname\\x")));
    EXPECT_EQ(rows[2]->FileName(), "/d/ok");
    // The embedded store keeps the bytes; the server's text holds U+FFFD for each odd byte.
    EXPECT_TRUE(rows[0]->FileName() == latin1 || rows[0]->FileName() == "/d/caf\uFFFD.txt")
        << rows[0]->FileName();
}

TEST_P(EventStore, FindFilesByNameWithWildcards) {
    const TOperationRecord batch[] = {Op("/d/a.txt", okCreate, 1), Op("/d/sub/B.TXT", okCreate, 1),
                                      Op("/d/c.doc", okCreate, 1), Op("/txt", okCreate, 1)};
    FStore->AddOperations(batch);
    const auto find = [this](const std::string& pattern) {
        TFileTreeList list;
        FStore->FindFiles(pattern, list);
        std::vector<std::string> names;
        for (const TFileTreeItem* item : list) {
            names.push_back(item->Name());
        }
        return names;
    };
    // The match ignores case (B.TXT), returns full paths, and leaves out /txt, which has no ".txt"
    // ending.
    EXPECT_EQ(find("*.txt"), (std::vector<std::string>{"/d/a.txt", "/d/sub/B.TXT"}));
    EXPECT_EQ(find("?.doc"), std::vector<std::string>{"/d/c.doc"});
    // A folder's name matches as a file's does.
    EXPECT_EQ(find("sub"), std::vector<std::string>{"/d/sub"});
    EXPECT_TRUE(find("zzz*").empty());
}

TEST_P(EventStore, ReopenKeepsEverythingAndReusesNodesAndNames) {
    // Also stores a user, a process, a log entry, a report and settings before the reopen, so
    // every kind of data is checked afterwards.
    FStore->AddOperations(std::vector{Op("/d/f", okWrite, 1, std::uint64_t{1})});
    FStore->AddLog(isWarning, "hello", 2);
    TCommonReportItem report;
    report.SetName("Daily");
    report.SetTargetValue("/tmp/x.csv");
    const std::uint64_t reportID = FStore->AddReport(report);
    FStore->SaveSettingsDocument("<root/>");
    const std::uint64_t file = NodeOf({"/", "d", "f"});
    Open();
    FStore->AddOperations(std::vector{Op("/d/f", okRead, 3, std::uint64_t{2})});
    // The path gets the same node after the reopen, not a new one.
    EXPECT_EQ(NodeOf({"/", "d", "f"}), file);
    TFileOperList events;
    FStore->Events(file, {}, events);
    ASSERT_EQ(events.Count(), 2);
    // Both operations name alice, so the reopened store reuses her ID rather than adding the name
    // again.
    EXPECT_EQ(events[0]->UserID(), events[1]->UserID());
    TIdentifiedNameDict<std::uint64_t> procs;
    FStore->Procs(procs);
    // /usr/bin/cp, from both batches, is one process.
    EXPECT_EQ(procs.Count(), 1);
    TCommonLogList log;
    FStore->GetLog(log);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log[0]->Severity(), isWarning);
    TCommonReportList reports;
    FStore->Reports(reports);
    ASSERT_EQ(reports.Count(), 1);
    EXPECT_EQ(reports[0]->ID(), reportID);
    EXPECT_EQ(FStore->LoadSettingsDocument(), "<root/>");
}

TEST_P(EventStore, PurgeAndRetention) {
    std::vector<TOperationRecord> batch;
    // Twenty days, a hundred operations a day; the cutoff falls inside a day.
    constexpr TDateTime kFirstDay = 46000;
    // Operation i is at kFirstDay + i / 100 days, so each day holds a hundred.
    for (int i = 0; i < 2000; ++i) {
        batch.push_back(
            Op("/d/f" + std::to_string(i), okWrite, kFirstDay + i / 100.0, std::uint64_t(i)));
    }
    FStore->AddOperations(batch);
    FStore->AddLog(isInfo, "kept", 1);
    // Operations 0 to 499 lie at or before day 4.99, so 500 are older than 4.995; operation 500 at
    // day 5 stays.
    EXPECT_EQ(FStore->DeleteOlderThan(kFirstDay + 4.995), 500u);
    TChronologicalList first;
    FStore->Chronological(1, 0, {}, first);
    ASSERT_EQ(first.Count(), 1);
    EXPECT_EQ(first[0]->FileName(), "/d/f500");
    EXPECT_EQ(FStore->OperationCount(), 1500u);
    // The size before the purge, to show the purge gives space back.
    const std::uint64_t before = FStore->SizeBytes();

    FStore->Purge();
    EXPECT_EQ(FStore->OperationCount(), 0u);
    EXPECT_TRUE(Names(0).empty());
    TIdentifiedNameDict<std::uint64_t> users;
    FStore->Users(users);
    EXPECT_EQ(users.Count(), 0);
    EXPECT_LT(FStore->SizeBytes(), before);
    TCommonLogList log;
    FStore->GetLog(log);
    // The purge keeps the log entry.
    EXPECT_EQ(log.Count(), 1);
    // Recording goes on afterwards, from a fresh tree.
    FStore->AddOperations(std::vector{Op("/d/f1", okWrite, kFirstDay, std::uint64_t{1})});
    EXPECT_EQ(Names(0), std::vector<std::string>{"/+"});
    EXPECT_EQ(FStore->OperationCount(), 1u);
}

TEST_P(EventStore, LogKeepsTheNewestEntries) {
    // Five entries over the cap; the oldest five are dropped.
    for (int i = 0; i < kMaxLogEntries + 5; ++i) {
        FStore->AddLog(isInfo, "entry " + std::to_string(i), i);
    }
    TCommonLogList log;
    FStore->GetLog(log);
    ASSERT_EQ(log.Count(), kMaxLogEntries);
    // The log lists oldest first, so entry 5 leads.
    EXPECT_EQ(log[0]->Msg(), "entry 5");
    FStore->EraseLog();
    log.Clear();
    FStore->GetLog(log);
    EXPECT_EQ(log.Count(), 0);
}

TEST_P(EventStore, ReportsAreChangedAndDeletedByID) {
    TCommonReportItem report;
    report.SetName("Weekly");
    const std::uint64_t id = FStore->AddReport(report);
    // ModReport finds the report by the ID on the item, so it is set from AddReport's result.
    report.SetID(id);
    report.SetFileFormat(ffHTML);
    EXPECT_TRUE(FStore->ModReport(report));
    FStore->SetReportLastRun(id, 42.5);
    EXPECT_DOUBLE_EQ(FStore->ReportLastRun(id), 42.5);
    TCommonReportList reports;
    FStore->Reports(reports);
    EXPECT_EQ(reports[0]->FileFormat(), ffHTML);
    EXPECT_TRUE(FStore->DelReport(id));
    // A second delete of the same ID finds nothing.
    EXPECT_FALSE(FStore->DelReport(id));
    report.SetID(id);
    // Changing a deleted report also returns false.
    EXPECT_FALSE(FStore->ModReport(report));
}

TEST_P(EventStore, IngestionProgressTellsAKilledRunFromAStoppedOne) {
    // A fresh store has no earlier run, so the run before is not running.
    EXPECT_FALSE(FStore->BeginIngest().Running);
    // The progress travels with the batch and is stored in its transaction, since Received is not
    // 0.
    FStore->AddOperations(std::vector{Op("/a", okDelete, 1)}, TIngestProgress{10, 5, true});
    Open();  // as after a kill: the run never ended
    const TIngestProgress killed = FStore->BeginIngest();
    // After a reopen without EndIngest, the run still reads as running: it was killed.
    EXPECT_TRUE(killed.Running);
    EXPECT_EQ(killed.Received, 10u);
    EXPECT_EQ(killed.Stored, 5u);
    // Ending the run stores its final progress with Running false.
    FStore->EndIngest({3, 3, false});
    Open();
    const TIngestProgress stopped = FStore->BeginIngest();
    EXPECT_FALSE(stopped.Running);
    // After a clean end, the next start sees the stopped run's final counts.
    EXPECT_EQ(stopped.Received, 3u);
}

}  // namespace
}  // namespace nimbrel::service
