// The engine client end to end: records the simulated driver queues cross a real socket, pass the
// engine library and the client, and end up as stored operations.
#include "capture/engine_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "capture/capture_filter.h"
#include "capture/engine_rules.h"
#include "core/clock.h"
#include "sim_clock.h"
#include "rules/rule_table.h"
#include "store/sqlite_event_store.h"
#include "testing/engine_fixture.h"
#include "wire/port_wire.h"

namespace nimbrel::service {
namespace {

using vesk::testing::RecordSpec;
namespace wire = vesk::wire;

// Copies a payload struct's object bytes as they are, sizeof Value of them; this is how the
// records below carry their payloads.
template <class T>
std::vector<std::uint8_t> Bytes(const T& Value) {
    std::vector<std::uint8_t> bytes(sizeof Value);
    std::memcpy(bytes.data(), &Value, sizeof Value);
    return bytes;
}

// The length field counts bytes, two per UTF-16 unit, and the zero-filled buffer keeps two spare
// bytes after the text. For example, u"/srv/data/b.txt" has 15 units, so the field is 30 and the
// buffer is the header plus 32 bytes.
std::vector<std::uint8_t> LinkPayload(const std::u16string& Target) {
    const wire::LinkPayloadHeader header{0, static_cast<std::uint16_t>(Target.size() * 2), 0};
    std::vector<std::uint8_t> bytes(sizeof header + Target.size() * 2 + 2, 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, Target.data(), Target.size() * 2);
    return bytes;
}

// Always returns the same instant, so a time the service took from this clock could not pass for
// the driver's stamp that the first test compares against.
class FixedClock final : public IClock {
  public:
    TDateTime Now() override { return 45000.25; }
};

class EngineClient : public vesk::testing::EngineTest {
  protected:
    // A driver with a real rule table, for the tests of the engine's rules.
    virtual bool WithRuleTable() const { return false; }

    // The rule table must hang on the driver before the client starts, because Start installs the
    // filter's rules. The queue must run before records arrive. The process creation record primes
    // the client's image cache, so later file records name /usr/bin/cp.
    void SetUp() override {
        EngineTest::SetUp();
        if (WithRuleTable()) {
            FTable = std::make_unique<vesk::driver::RuleTable>();
            driver_->rules = FTable.get();
        }
        FStore = std::make_unique<TSqliteEventStore>(root_ + "/events.db");
        FLog = std::make_unique<TServiceLog>(*FStore, FClock, false);
        FQueue = std::make_unique<TIngestQueue>(*FStore, *FLog, 4096, 512);
        FQueue->Start();
        FClient = std::make_unique<TEngineClient>(*FQueue, *FLog, FClock);
        ASSERT_TRUE(FClient->Start());
        // The acting process's image comes with its creation record.
        Enqueue(wire::VeskCategoryProcess, wire::VeskOpProcessCreate, "/usr/bin/cp",
                Bytes(wire::ProcessPayload{kTestProcessId, 1}));
    }
    // Undoes SetUp in reverse, client first, so it stops and removes its rules while the queue,
    // log and store still exist. The table is emptied before the driver's teardown but destroyed
    // only after it, since the driver points at it.
    void TearDown() override {
        FClient.reset();
        FQueue.reset();
        FLog.reset();
        FStore.reset();
        if (FTable) {
            FTable->FreeTable();  // as the driver's unload does
        }
        EngineTest::TearDown();
        FTable.reset();
    }

    // Queues one file record from the test process. A nonzero Status marks the operation as
    // failed, and every field not set here keeps RecordSpec's default.
    void File(std::uint32_t Operation, const std::string& Name,
              std::vector<std::uint8_t> Payload = {}, std::uint32_t Status = 0) {
        RecordSpec spec;
        spec.operation = Operation;
        spec.name = Name;
        spec.payload = std::move(Payload);
        spec.status = Status;
        Enqueue(spec);
    }

    // Waits until the queue has stored at least Count records, then requires exactly Count in the
    // store, so an extra stored record also fails. The process record from SetUp is not stored as
    // an operation.
    bool Stored(std::uint64_t Count) {
        return Eventually([&] { return FQueue->Counters().Stored >= Count; }) &&
               FStore->OperationCount() == Count;
    }

    // Walks down from node 0, whose child is "/", looking up each name among the current node's
    // children. A missing name fails the test, and the walk carries on from node 0.
    std::uint64_t NodeOf(const std::vector<std::string>& Names) {
        std::uint64_t node = 0;
        for (const std::string& name : Names) {
            TFileTreeList list;
            FStore->Children(node, list);
            std::uint64_t found = 0;
            for (const TFileTreeItem* item : list) {
                found = item->Name() == name ? item->ID() : found;
            }
            EXPECT_NE(found, 0u) << name;
            node = found;
        }
        return node;
    }

    std::unique_ptr<vesk::driver::RuleTable> FTable;
    FixedClock FClock;
    std::unique_ptr<TSqliteEventStore> FStore;
    std::unique_ptr<TServiceLog> FLog;
    std::unique_ptr<TIngestQueue> FQueue;
    std::unique_ptr<TEngineClient> FClient;
};

// Eleven file records go in. The second create (Result 2), the failed write and the close are not
// stored, which leaves eight operations: seven on a.txt and the delete on b.txt.
TEST_F(EngineClient, FileActivityBecomesStoredOperations) {
    wire::CreatePayload created{};
    created.Kind = wire::VeskCreateOpen;
    created.Result = 1;
    created.Attributes = 0x4;  // archive
    wire::CreatePayload opened = created;
    opened.Result = 2;
    wire::TransferPayload written{0, 5000, 0, 5000, wire::VeskTransferRequest, 0};
    // The stored amount is the fourth field: this read asks for 4096 and appears below as Read
    // 100.
    wire::TransferPayload read{0, 4096, 0, 100, wire::VeskTransferRequest, 0};
    wire::BasicPayload hidden{};
    hidden.Attributes = 0x10;

    File(wire::VeskOpCreate, "/srv/data/a.txt", Bytes(created));
    File(wire::VeskOpCreate, "/srv/data/a.txt", Bytes(opened));  // not stored
    File(wire::VeskOpWrite, "/srv/data/a.txt", Bytes(written));
    File(wire::VeskOpRead, "/srv/data/a.txt", Bytes(read));
    File(wire::VeskOpWrite, "/srv/data/a.txt", Bytes(written), 0xC000007F);    // failed
    File(wire::VeskOpClose, "/srv/data/a.txt", Bytes(wire::ClosePayload{1}));  // not stored
    File(wire::VeskOpSecurity, "/srv/data/a.txt", Bytes(wire::SecurityPayloadHeader{0, 4, 0}));
    File(wire::VeskOpBasic, "/srv/data/a.txt", Bytes(hidden));
    // Link and rename payloads carry a target path, and the operation stored under a.txt keeps
    // that path as its data.
    File(wire::VeskOpLink, "/srv/data/a.txt", LinkPayload(u"/srv/data/hard"));
    File(wire::VeskOpRename, "/srv/data/a.txt", LinkPayload(u"/srv/data/b.txt"));
    File(wire::VeskOpDelete, "/srv/data/b.txt");
    ASSERT_TRUE(Stored(8));

    TFileOperList events;
    FStore->Events(NodeOf({"/", "srv", "data", "a.txt"}), {}, events);
    std::vector<std::string> seen;
    for (const TFileOperItem* event : events) {
        seen.push_back(std::string(OperKindName(event->Kind())) + " " + event->OperData());
    }
    // The basic record's attribute value 0x10 shows up as Attributes 2, and the security record
    // stores empty data.
    EXPECT_EQ(seen, (std::vector<std::string>{"Create 0", "Write 5000", "Read 100", "Security ",
                                              "Attributes 2", "Link /srv/data/hard",
                                              "Move /srv/data/b.txt"}));
    TIdentifiedNameDict<std::uint64_t> users, procs;
    FStore->Users(users);
    FStore->Procs(procs);
    std::string user, process;
    ASSERT_TRUE(users.TryGetValue(events[0]->UserID(), user));
    ASSERT_TRUE(procs.TryGetValue(events[0]->ProcID(), process));
    // The test thread's account is unknown here, so its SID names it.
    EXPECT_EQ(user, "S-1-5-21-1000-2000-3000-1001");
    EXPECT_EQ(process, "/usr/bin/cp");
    // The time the driver stamped on the record (the simulated kernel's clock), not the time the
    // service took it.
    EXPECT_DOUBLE_EQ(events[0]->TimeStamp(),
                     LocalDateTime(std::chrono::system_clock::time_point(std::chrono::microseconds(
                         (sim::SimClock::Now() - 116'444'736'000'000'000LL) / 10))));

    TFileTreeList files;
    FStore->Children(NodeOf({"/", "srv", "data"}), files);
    // Only a.txt and b.txt appear here; the link's target does not become a node of its own. a.txt
    // keeps the rename as its last kind because that was its last stored record.
    ASSERT_EQ(files.Count(), 2);
    EXPECT_EQ(files[0]->Name(), "a.txt");
    EXPECT_EQ(files[0]->LastKind(), okMove);
    EXPECT_EQ(files[0]->Attributes(), 0x2u);  // hidden, as last set
    EXPECT_EQ(files[1]->Name(), "b.txt");
    EXPECT_EQ(files[1]->LastKind(), okDelete);
}

// Names the engine hands on from a Linux file system: control characters, a path as long as the
// kernel takes (4 095 characters). Each is stored whole.
TEST_F(EngineClient, LongAndAwkwardNamesAreStoredWhole) {
    wire::CreatePayload created{};
    created.Kind = wire::VeskCreateOpen;
    created.Result = 1;  // created: what the service stores of a create
    std::string longPath = "/srv/long";
    std::vector<std::string> components = {"/", "srv", "long"};
    // Adds 250-character folders while there is still room for another. Sixteen of them give 9 +
    // 16 × 251 = 4025 characters, and a last name of 69 characters plus its slash brings the path
    // to exactly 4095.
    while (longPath.size() + 256 < 4095) {
        components.push_back(std::string(250, 'd'));
        longPath += "/" + components.back();
    }
    components.push_back(std::string(4095 - longPath.size() - 1, 'f'));
    longPath += "/" + components.back();
    ASSERT_EQ(longPath.size(), 4095u);
    File(wire::VeskOpCreate, "/srv/data/bell\x07esc\x1b.txt", Bytes(created));
    File(wire::VeskOpCreate, longPath, Bytes(created));
    ASSERT_TRUE(Stored(2)) << FStore->OperationCount() << " stored, " << FQueue->Counters().Lost
                           << " lost";
    TFileOperList events;
    FStore->Events(NodeOf({"/", "srv", "data", "bell\x07esc\x1b.txt"}), {}, events);
    EXPECT_EQ(events.Count(), 1);
    TFileOperList deep;
    FStore->Events(NodeOf(components), {}, deep);
    EXPECT_EQ(deep.Count(), 1);
}

// Only deletes outside /srv/tmp are kept. The delete under /srv/tmp fails on its path and the
// write fails on its kind, so one record is stored and two are counted as filtered out.
TEST_F(EngineClient, TheFilterOfTheSettingsKeepsRecordsOut) {
    TFilter filter;
    filter.SetOperKinds({okDelete});
    filter.SetPathType(ftExclusive);
    filter.PathNames() = {"/srv/tmp"};
    FClient->SetFilter(filter);
    File(wire::VeskOpDelete, "/srv/tmp/x");
    File(wire::VeskOpDelete, "/srv/data/y");
    File(wire::VeskOpWrite, "/srv/data/y", Bytes(wire::TransferPayload{0, 1, 0, 1, 1, 0}));
    ASSERT_TRUE(Stored(1));
    ASSERT_TRUE(Eventually([&] { return FClient->FilteredOut() == 2; }));
    TFileTreeList found;
    FStore->FindFiles("y", found);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0]->Name(), "/srv/data/y");
}

TEST_F(EngineClient, ABurstIsStoredCompletely) {
    constexpr int kRecords = 20000;
    const auto payload = Bytes(wire::TransferPayload{0, 512, 0, 512, 1, 0});
    for (int i = 0; i < kRecords; ++i) {
        File(wire::VeskOpWrite, "/srv/data/f" + std::to_string(i % 100), payload);
    }
    ASSERT_TRUE(Stored(kRecords));
    EXPECT_EQ(FQueue->Counters().Lost, 0u);
}

class EngineRulesInTheDriver : public EngineClient {
  protected:
    bool WithRuleTable() const override { return true; }

    // Asks the driver's rule table directly whether it would send a record of this class, for this
    // path, from the test process. Each character is widened as it stands, so paths must be ASCII,
    // and both length fields count bytes.
    bool Reported(const std::string& Path, std::uint32_t Class) {
        const std::u16string name(Path.begin(), Path.end());
        kernel::UnicodeString text{static_cast<std::uint16_t>(name.size() * 2),
                                   static_cast<std::uint16_t>(name.size() * 2),
                                   const_cast<char16_t*>(name.data())};
        return FTable->Check(kTestProcessId, &text, VeskCategoryFileSystem, Class);
    }
};

// Whatever the filter, the driver never keeps back a record the service would store: the rules
// are at most broader than the filter (the service checks every record it gets).
TEST_F(EngineRulesInTheDriver, NeverKeepBackWhatTheFilterStores) {
    struct Kind {
        TOperKind kind;
        std::uint32_t cls;
    };
    const Kind kinds[] = {{okCreate, VeskOpCreate}, {okWrite, VeskOpWrite}, {okDelete, VeskOpDelete},
                          {okMove, VeskOpRename},   {okAttributes, VeskOpBasic}};
    // Near misses are the point here: a sibling whose name begins with the folder's name, a name
    // that differs only in case, a longer extension, and names outside every folder.
    const std::vector<std::string> paths = {"/srv/data",        "/srv/data/a.txt", "/srv/data/x/B.TXT",
                                            "/srv/database/a.txt", "/srv/Data/a.txt", "/home/u/a.c",
                                            "/a.txt",           "/srv/data/a.txt.bak"};
    struct Setting {
        TFilterType paths;
        std::vector<std::string> pathNames;
        TFilterType masks;
        std::vector<std::string> maskNames;
        std::int32_t kinds;
    };
    const Setting settings[] = {
        {ftInclusive, {}, ftInclusive, {}, 0x1FE},
        {ftInclusive, {"/srv/data"}, ftInclusive, {}, 0x1FE},
        {ftInclusive, {"/srv/data/"}, ftInclusive, {"*.txt"}, (1 << okWrite) | (1 << okCreate)},
        {ftInclusive, {}, ftInclusive, {"a.?", "data"}, 0x1FE},
        {ftExclusive, {"/srv/data"}, ftInclusive, {"*.txt"}, 1 << okDelete},
        {ftInclusive, {"/srv/data", "/home"}, ftExclusive, {"*.bak"}, 0x1FE},
        {ftInclusive, {"/"}, ftInclusive, {"*.c"}, 0x1FE},
    };
    // For each setting the client installs its rules, and an identical TCaptureFilter serves as
    // the reference. Only one direction is checked: whatever that filter passes must be reported,
    // while extra reports are allowed.
    for (const Setting& setting : settings) {
        TFilter filter;
        filter.SetPathType(setting.paths);
        filter.PathNames() = setting.pathNames;
        filter.SetMaskType(setting.masks);
        filter.MaskNames() = setting.maskNames;
        filter.SetOperKinds(TOperKinds::FromMask(setting.kinds));
        FClient->SetFilter(filter);
        const TCaptureFilter check(filter);
        for (const std::string& path : paths) {
            for (const Kind& kind : kinds) {
                if (check.Passes(path, "/usr/bin/cp", kind.kind)) {
                    EXPECT_TRUE(Reported(path, kind.cls))
                        << path << " kind " << kind.kind << " filter " << setting.kinds;
                }
            }
        }
    }
    // And the rules do keep back what no setting stores: closes, and kinds left out.
    TFilter writes;
    writes.SetOperKinds({okWrite});
    FClient->SetFilter(writes);
    EXPECT_TRUE(Reported("/srv/data/a.txt", VeskOpWrite));
    // No kind maps to close, and delete is not among the kinds here.
    EXPECT_FALSE(Reported("/srv/data/a.txt", VeskOpClose));
    EXPECT_FALSE(Reported("/srv/data/a.txt", VeskOpDelete));
}

// The table is shared: the service adds its rules after what is there and, when it stops, takes
// away exactly its own; an administrator's rule stays, and so does its effect.
TEST_F(EngineRulesInTheDriver, TheServiceRemovesOnlyItsOwnRules) {
    // The client is stopped first so the administrator's rule is added before the service's rules
    // and sits ahead of them in the table.
    FClient->Stop();
    VeskGuid id{};
    ASSERT_TRUE(VeskCreateId(&id, 1));
    // Class mask 0 admits every class and 0xFFFFFFFF any process; this is the same call form
    // Install uses.
    ASSERT_TRUE(VeskAddRule(id, u"/srv/*", VeskCategoryFileSystem, 0, 0xFFFFFFFF, 0))
        << VeskGetErrorCode();
    ASSERT_TRUE(FClient->Start());
    TFilter homes;
    homes.SetOperKinds(TOperKinds::FromMask(0x1FE));
    homes.PathNames() = {"/home"};
    FClient->SetFilter(homes);
    EXPECT_TRUE(Reported("/home/u/a", VeskOpWrite)) << "the service's rule";
    EXPECT_TRUE(Reported("/srv/a", VeskOpClose)) << "the administrator's rule";
    EXPECT_FALSE(Reported("/etc/passwd", VeskOpWrite));
    FClient->Stop();
    EXPECT_FALSE(Reported("/home/u/a", VeskOpWrite)) << "the service's rule went with it";
    EXPECT_TRUE(Reported("/srv/a", VeskOpClose)) << "the administrator's stayed";
    // Empties the shared table's memory rules so the next test starts with none.
    ASSERT_TRUE(VeskClearRules(VeskRuleStoreMemory));
}

}  // namespace
}  // namespace nimbrel::service
