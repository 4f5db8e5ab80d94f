#include "store/sqlite_event_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "server/name_wildcard.h"
#include "store/stored_paths.h"
#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

// Version 1: the tables below. A database of another version is not opened.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
    id INTEGER PRIMARY KEY,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    attributes INTEGER NOT NULL DEFAULT 0,
    last_kind INTEGER NOT NULL DEFAULT 0,
    UNIQUE (parent, name));
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS procs (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS operations (
    id INTEGER PRIMARY KEY,
    node INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    user INTEGER NOT NULL,
    proc INTEGER NOT NULL,
    time REAL NOT NULL,
    data);
CREATE INDEX IF NOT EXISTS operations_by_time ON operations (time);
CREATE INDEX IF NOT EXISTS operations_by_node ON operations (node, time);
CREATE TABLE IF NOT EXISTS log (
    id INTEGER PRIMARY KEY,
    time REAL NOT NULL,
    severity INTEGER NOT NULL,
    msg TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    frequency INTEGER NOT NULL,
    file_format INTEGER NOT NULL,
    target_type INTEGER NOT NULL,
    target_value TEXT NOT NULL,
    last_run REAL NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS ingest (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    received INTEGER NOT NULL,
    stored INTEGER NOT NULL,
    running INTEGER NOT NULL);
)sql";

std::string_view LastComponent(const std::string& Path) {
    if (Path == "/") {
        return Path;
    }
    const auto slash = Path.rfind('/');
    return slash == std::string::npos ? std::string_view(Path)
                                      : std::string_view(Path).substr(slash + 1);
}

}  // namespace

// A prepared statement, finalised on every path.
class TSqliteEventStore::TStatement {
  public:
    TStatement(sqlite3* Database, std::string_view Sql) : FDatabase(Database) {
        if (sqlite3_prepare_v2(Database, Sql.data(), static_cast<int>(Sql.size()), &FStatement,
                               nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("Database error: ") + sqlite3_errmsg(Database));
        }
    }
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int Index, std::int64_t Value) {
        Check(sqlite3_bind_int64(FStatement, Index, Value));
        return *this;
    }
    TStatement& Bind(int Index, double Value) {
        Check(sqlite3_bind_double(FStatement, Index, Value));
        return *this;
    }
    TStatement& Bind(int Index, std::string_view Value) {
        Check(sqlite3_bind_text(FStatement, Index, Value.data(), static_cast<int>(Value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& BindNull(int Index) {
        Check(sqlite3_bind_null(FStatement, Index));
        return *this;
    }
    // True while a row is there.
    bool Step() {
        const int result = sqlite3_step(FStatement);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result != SQLITE_DONE) {
            Check(result);
        }
        return false;
    }
    void Reset() {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    std::int64_t Int(int Column) const { return sqlite3_column_int64(FStatement, Column); }
    double Real(int Column) const { return sqlite3_column_double(FStatement, Column); }
    std::string Text(int Column) const {
        const auto* text = sqlite3_column_text(FStatement, Column);
        return text == nullptr
                   ? std::string()
                   : std::string(
                         reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(FStatement, Column)));
    }

  private:
    void Check(int Result) const {
        if (Result != SQLITE_OK) {
            throw std::runtime_error(std::string("Database error: ") + sqlite3_errmsg(FDatabase));
        }
    }
    sqlite3* FDatabase;
    sqlite3_stmt* FStatement = nullptr;
};

TSqliteEventStore::TSqliteEventStore(std::string Path) : FPath(std::move(Path)) {
    if (sqlite3_open_v2(FPath.c_str(), &FDatabase,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message = FDatabase != nullptr ? sqlite3_errmsg(FDatabase) : "no memory";
        sqlite3_close(FDatabase);
        throw std::runtime_error("Cannot open the database " + FPath + ": " + message);
    }
    try {
        sqlite3_busy_timeout(FDatabase, 5000);
        // Write-ahead log: readers never wait for the writer, and a killed service leaves at most
        // its open transaction behind, which the next open rolls back. NORMAL synchronisation
        // keeps every committed batch through a crash of the service (not of the machine).
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        // Queries that follow one another without a pause keep the log from being reset while a
        // burst is written; once it is, the file shrinks back to this size.
        Exec("PRAGMA journal_size_limit=67108864");
        // A batch touches the last leaf of every file's run in the index by file: with the
        // default page cache (2 MiB) those pages are written out and read back within the batch,
        // and the profile of a burst was a quarter reads and writes of the file. The pages are
        // read through a mapping instead of a read call each, and the log is copied back into
        // the file every 16 MiB instead of 4, so that a page changed by batch after batch is
        // copied back once.
        Exec("PRAGMA cache_size=-65536");
        Exec("PRAGMA mmap_size=1073741824");
        Exec("PRAGMA wal_autocheckpoint=4096");
        TStatement version(FDatabase, "PRAGMA user_version");
        version.Step();
        const std::int64_t found = version.Int(0);
        if (found != 0 && found != kSchemaVersion) {
            throw std::runtime_error("The database " + FPath + " has schema version " +
                                     std::to_string(found) + ", this service knows " +
                                     std::to_string(kSchemaVersion));
        }
        Exec("BEGIN");
        Exec(kSchema);
        Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        Exec("COMMIT");
        LoadCaches();
        // Queries read through a connection of their own: in write-ahead-log mode it sees the
        // last committed batch and never waits for the one being written.
        if (sqlite3_open_v2(FPath.c_str(), &FReader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            throw std::runtime_error("Cannot open the database " + FPath + " for reading");
        }
        sqlite3_busy_timeout(FReader, 5000);
        if (sqlite3_exec(FReader, "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-16384", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("Cannot set up the database " + FPath + " for reading");
        }
    } catch (...) {
        sqlite3_close(FReader);
        sqlite3_close(FDatabase);
        throw;
    }
}

TSqliteEventStore::~TSqliteEventStore() {
    sqlite3_close(FReader);
    sqlite3_close(FDatabase);
}

void TSqliteEventStore::Exec(const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDatabase, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(FDatabase);
        sqlite3_free(error);
        throw std::runtime_error("Database error: " + message);
    }
}

void TSqliteEventStore::LoadCaches() {
    std::unique_lock cache(FCacheLock);
    FNodeIds.clear();
    FNodes.clear();
    FUserIds.clear();
    FProcIds.clear();
    // Parents before children: a node is always inserted after its parent, so IDs ascend.
    TStatement nodes(FDatabase, "SELECT id, parent, name FROM nodes ORDER BY id");
    while (nodes.Step()) {
        const auto id = static_cast<std::uint64_t>(nodes.Int(0));
        const auto parent = static_cast<std::uint64_t>(nodes.Int(1));
        const auto parentNode = FNodes.find(parent);
        const std::string path = JoinPath(
            parentNode == FNodes.end() ? std::string() : *parentNode->second.Path, nodes.Text(2));
        const auto key = FNodeIds.emplace(path, id).first;
        FNodes[id] = TNode{&key->first, parent};
    }
    TStatement users(FDatabase, "SELECT id, name FROM users");
    while (users.Step()) {
        FUserIds[users.Text(1)] = static_cast<std::uint64_t>(users.Int(0));
    }
    TStatement procs(FDatabase, "SELECT id, name FROM procs");
    while (procs.Step()) {
        FProcIds[procs.Text(1)] = static_cast<std::uint64_t>(procs.Int(0));
    }
}

// The node of Path, created with its missing ancestors; every node created or found is added to
// Touched (the caller updates their summary once per batch). 0 for a path without components.
std::uint64_t TSqliteEventStore::NodeOf(const std::string& Path,
                                        std::vector<std::uint64_t>& Touched) {
    if (const auto found = FNodeIds.find(Path); found != FNodeIds.end()) {
        return found->second;
    }
    std::uint64_t parent = 0;
    std::string path;
    for (const std::string_view name : PathComponents(Path)) {
        path = JoinPath(path, name);
        const auto found = FNodeIds.find(path);
        if (found != FNodeIds.end()) {
            parent = found->second;
            continue;
        }
        TStatement insert(FDatabase, "INSERT INTO nodes (parent, name) VALUES (?, ?)");
        insert.Bind(1, static_cast<std::int64_t>(parent)).Bind(2, name).Step();
        const auto id = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(FDatabase));
        {
            std::unique_lock cache(FCacheLock);
            const auto key = FNodeIds.emplace(path, id).first;
            FNodes[id] = TNode{&key->first, parent};
        }
        Touched.push_back(id);
        parent = id;
    }
    return parent;
}

std::uint64_t TSqliteEventStore::NameID(std::unordered_map<std::string, std::uint64_t>& Cache,
                                        const char* Table, const std::string& Name) {
    if (const auto found = Cache.find(Name); found != Cache.end()) {
        return found->second;
    }
    TStatement insert(FDatabase, std::string("INSERT INTO ") + Table + " (name) VALUES (?)");
    insert.Bind(1, Name).Step();
    const auto id = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(FDatabase));
    std::unique_lock cache(FCacheLock);
    Cache.emplace(Name, id);
    return id;
}

void TSqliteEventStore::SaveProgress(const TIngestProgress& Progress, bool Running) {
    TStatement upsert(FDatabase,
                      "INSERT INTO ingest (id, received, stored, running) VALUES (1, ?1, ?2, ?3) "
                      "ON CONFLICT (id) DO UPDATE SET received = ?1, stored = ?2, running = ?3");
    upsert.Bind(1, static_cast<std::int64_t>(Progress.Received))
        .Bind(2, static_cast<std::int64_t>(Progress.Stored))
        .Bind(3, std::int64_t{Running ? 1 : 0})
        .Step();
}

TIngestProgress TSqliteEventStore::BeginIngest() {
    std::lock_guard lock(FWriteLock);
    TIngestProgress before;
    {
        TStatement row(FDatabase, "SELECT received, stored, running FROM ingest WHERE id = 1");
        if (row.Step()) {
            before.Received = static_cast<std::uint64_t>(row.Int(0));
            before.Stored = static_cast<std::uint64_t>(row.Int(1));
            before.Running = row.Int(2) != 0;
        }
    }
    SaveProgress({}, true);
    return before;
}

void TSqliteEventStore::EndIngest(const TIngestProgress& Progress) {
    std::lock_guard lock(FWriteLock);
    SaveProgress(Progress, false);
}

void TSqliteEventStore::AddOperations(std::span<const TOperationRecord> Records,
                                      const TIngestProgress& Progress) {
    std::lock_guard lock(FWriteLock);
    // Nodes created in this batch, to forget when the transaction fails.
    std::vector<std::uint64_t> created;
    struct TSummary {
        TOperKind LastKind = okNone;
        std::uint32_t Attributes = 0;
    };
    std::unordered_map<std::uint64_t, TSummary> summaries;
    const auto usersBefore = FUserIds.size();
    const auto procsBefore = FProcIds.size();
    Exec("BEGIN");
    try {
        TStatement insert(FDatabase,
                          "INSERT INTO operations (node, kind, user, proc, time, data) "
                          "VALUES (?, ?, ?, ?, ?, ?)");
        for (const TOperationRecord& record : Records) {
            const std::size_t createdBefore = created.size();
            const std::uint64_t node = NodeOf(record.Path, created);
            if (node == 0) {
                continue;
            }
            // The ancestors made here are folders.
            for (std::size_t i = createdBefore; i + 1 < created.size(); ++i) {
                summaries[created[i]].Attributes = 0x10;
            }
            insert.Bind(1, static_cast<std::int64_t>(node))
                .Bind(2, static_cast<std::int64_t>(record.Kind))
                .Bind(3, static_cast<std::int64_t>(NameID(FUserIds, "users", record.User)))
                .Bind(4, static_cast<std::int64_t>(NameID(FProcIds, "procs", record.Process)))
                .Bind(5, record.TimeStamp);
            std::visit(
                [&insert](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        insert.BindNull(6);
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        insert.Bind(6, std::string_view(value));
                    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                        // Counts beyond the signed range keep their value as text.
                        if (value >
                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                            insert.Bind(6, std::string_view(std::to_string(value)));
                        } else {
                            insert.Bind(6, static_cast<std::int64_t>(value));
                        }
                    } else {
                        insert.Bind(6, static_cast<std::int64_t>(value));
                    }
                },
                record.Info);
            insert.Step();
            insert.Reset();
            TSummary& summary = summaries[node];
            summary.LastKind = record.Kind;
            if (record.Attributes != 0) {
                summary.Attributes = record.Attributes;
            }
        }
        TStatement update(FDatabase,
                          "UPDATE nodes SET last_kind = CASE WHEN ?2 = 0 THEN last_kind ELSE ?2 "
                          "END, attributes = CASE WHEN ?3 = 0 THEN attributes ELSE ?3 END "
                          "WHERE id = ?1");
        for (const auto& [node, summary] : summaries) {
            update.Bind(1, static_cast<std::int64_t>(node))
                .Bind(2, static_cast<std::int64_t>(summary.LastKind))
                .Bind(3, static_cast<std::int64_t>(summary.Attributes))
                .Step();
            update.Reset();
        }
        if (Progress.Received != 0) {
            SaveProgress(Progress, true);
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(FDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
        // The caches must not name rows the rollback removed.
        if (!created.empty() || FUserIds.size() != usersBefore || FProcIds.size() != procsBefore) {
            LoadCaches();
        }
        throw;
    }
}

std::uint64_t TSqliteEventStore::OperationCount() {
    std::lock_guard lock(FReadLock);
    // The largest rowid would be cheaper, but deletions by retention leave gaps.
    TStatement count(FReader, "SELECT count(*) FROM operations");
    count.Step();
    return static_cast<std::uint64_t>(count.Int(0));
}

void TSqliteEventStore::FillTreeItem(std::uint64_t ID, TFileTreeItem& Item) {
    TStatement node(FReader,
                    "SELECT attributes, last_kind, "
                    "EXISTS (SELECT 1 FROM nodes c WHERE c.parent = n.id) FROM nodes n "
                    "WHERE n.id = ?");
    node.Bind(1, static_cast<std::int64_t>(ID));
    Item.SetID(ID);
    if (node.Step()) {
        Item.SetAttributes(static_cast<std::uint32_t>(node.Int(0)));
        Item.SetLastKind(static_cast<TOperKind>(node.Int(1)));
        Item.SetChildren(node.Int(2) != 0);
    }
}

void TSqliteEventStore::Children(std::uint64_t ParentID, TFileTreeList& Files) {
    std::lock_guard lock(FReadLock);
    std::shared_lock cache(FCacheLock);
    if (ParentID != 0 && FNodes.count(ParentID) == 0) {
        throw ESoftException("Unknown file node " + std::to_string(ParentID));
    }
    TStatement children(FReader,
                        "SELECT id, name, attributes, last_kind, "
                        "EXISTS (SELECT 1 FROM nodes c WHERE c.parent = n.id) "
                        "FROM nodes n WHERE parent = ? ORDER BY name");
    children.Bind(1, static_cast<std::int64_t>(ParentID));
    while (children.Step()) {
        auto* item = Files.Add(new TFileTreeItem);
        item->SetID(static_cast<std::uint64_t>(children.Int(0)));
        item->SetName(children.Text(1));
        item->SetAttributes(static_cast<std::uint32_t>(children.Int(2)));
        item->SetLastKind(static_cast<TOperKind>(children.Int(3)));
        item->SetChildren(children.Int(4) != 0);
    }
}

// The conditions of Filter on the columns of "operations" (bound as ?11 to ?14).
std::string TSqliteEventStore::FilterClause(const TFilterItem& Filter) const {
    std::string clause;
    if (Filter.Kind() != okNone) {
        clause += " AND kind = ?11";
    }
    if (Filter.UserID() != 0) {
        clause += " AND user = ?12";
    }
    if (Filter.ProcID() != 0) {
        clause += " AND proc = ?13";
    }
    if (Filter.PastDate() != 0) {
        clause += " AND time >= ?14";
    }
    return clause;
}

namespace {

void BindFilter(auto& Statement, const TFilterItem& Filter) {
    if (Filter.Kind() != okNone) {
        Statement.Bind(11, static_cast<std::int64_t>(Filter.Kind()));
    }
    if (Filter.UserID() != 0) {
        Statement.Bind(12, static_cast<std::int64_t>(Filter.UserID()));
    }
    if (Filter.ProcID() != 0) {
        Statement.Bind(13, static_cast<std::int64_t>(Filter.ProcID()));
    }
    if (Filter.PastDate() != 0) {
        Statement.Bind(14, Filter.PastDate());
    }
}

// Columns 0 to 5 of an operations row: id, kind, user, proc, time, data.
void FillOperation(const auto& Row, TFileOperItem& Item) {
    Item.SetID(static_cast<std::uint64_t>(Row.Int(0)));
    Item.SetKind(static_cast<TOperKind>(Row.Int(1)));
    Item.SetUserID(static_cast<std::uint64_t>(Row.Int(2)));
    Item.SetProcID(static_cast<std::uint64_t>(Row.Int(3)));
    Item.SetTimeStamp(Row.Real(4));
    Item.SetOperData(Row.Text(5));
}

}  // namespace

void TSqliteEventStore::Events(std::uint64_t NodeID, const TFilterItem& Filter,
                               TFileOperList& Events) {
    std::lock_guard lock(FReadLock);
    std::shared_lock cache(FCacheLock);
    if (FNodes.count(NodeID) == 0) {
        throw ESoftException("Unknown file node " + std::to_string(NodeID));
    }
    TStatement rows(FReader,
                    "SELECT id, kind, user, proc, time, data FROM operations "
                    "WHERE node = ?1" +
                        FilterClause(Filter) + " ORDER BY time, id LIMIT ?2");
    rows.Bind(1, static_cast<std::int64_t>(NodeID)).Bind(2, std::int64_t{kMaxReplyRows});
    BindFilter(rows, Filter);
    while (rows.Step()) {
        FillOperation(rows, *Events.Add(new TFileOperItem));
    }
}

namespace {

// The chronological rows of Source (all operations, or those after or before a position), with
// their columns as AddChronologicalRow reads them.
std::string ChronologicalSelect(std::string_view Source = "operations") {
    return "SELECT o.id, o.kind, o.user, o.proc, o.time, o.data, o.node, n.attributes FROM " +
           std::string(Source) + " o JOIN nodes n ON n.id = o.node WHERE 1";
}

// The first Limit (?1) operations passing Filter (its clause) after the position whose time and
// ID are bound as TimeParameter and the next one (Before: the last Limit before it). The index by
// time holds the row ID after the time, but SQLite seeks it by the time alone for a row value or
// "time >= ? AND (time > ? OR id > ?)": where many operations share one time, that walked all of
// them (a tenth of a second for a page after 900 000 operations of one time, seconds with a
// filter). Each half below seeks the index by both and stops after Limit rows; the page is the
// first Limit of the two.
std::string PositionSource(bool Before, int TimeParameter, const std::string& Filter) {
    const std::string time = "?" + std::to_string(TimeParameter);
    const std::string id = "?" + std::to_string(TimeParameter + 1);
    const char* beyond = Before ? " < " : " > ";
    const char* order =
        Before ? " ORDER BY time DESC, id DESC LIMIT ?1)" : " ORDER BY time, id LIMIT ?1)";
    return "(SELECT * FROM (SELECT * FROM operations WHERE time = " + time + " AND id" + beyond +
           id + Filter + order + " UNION ALL SELECT * FROM (SELECT * FROM operations WHERE time" +
           beyond + time + Filter + order + ")";
}

}  // namespace

void TSqliteEventStore::AddChronologicalRow(const TStatement& Row, TChronologicalList& Rows) {
    auto* row = Rows.Add(new TChronologicalItem);
    FillOperation(Row, *row);
    const auto node = FNodes.find(static_cast<std::uint64_t>(Row.Int(6)));
    if (node != FNodes.end()) {
        row->SetFileName(*node->second.Path);
    }
    row->SetAttributes(static_cast<std::uint32_t>(Row.Int(7)));
}

void TSqliteEventStore::Chronological(std::int32_t Limit, std::int32_t Offset,
                                      const TFilterItem& Filter, TChronologicalList& Rows) {
    std::lock_guard lock(FReadLock);
    std::shared_lock cache(FCacheLock);
    Offset = std::max(Offset, 0);
    // The viewer reads its pages in order: a page that starts where the last one of the same
    // filter ended continues after that one's last row instead of walking the offset again.
    const std::string key = FilterClause(Filter) + "|" + std::to_string(Filter.Kind()) + "|" +
                            std::to_string(Filter.UserID()) + "|" +
                            std::to_string(Filter.ProcID()) + "|" +
                            std::to_string(Filter.PastDate());
    const TPageEnd* end = FPageEnds.Find(key, Offset);
    std::optional<TPageEnd> before;
    const int held = Rows.Count();
    // One snapshot for the look-up of the position and the page.
    const auto finish = [this](const char* Sql) {
        sqlite3_exec(FReader, Sql, nullptr, nullptr, nullptr);
    };
    finish("BEGIN");
    try {
        if (end == nullptr && Offset > 0 && Filter.Kind() == okNone && Filter.UserID() == 0 &&
            Filter.ProcID() == 0) {
            // A jump to an offset no page ended at: the row before it is found by walking the
            // index by time alone, which holds every column that takes (time, ID), instead of
            // walking the operations with their files (about six times as fast); the page then
            // continues after that row.
            TStatement position(FReader, "SELECT time, id FROM operations WHERE 1" +
                                             FilterClause(Filter) +
                                             " ORDER BY time, id LIMIT 1 OFFSET ?1");
            position.Bind(1, std::int64_t{Offset - 1});
            BindFilter(position, Filter);
            if (!position.Step()) {
                finish("COMMIT");
                return;  // beyond the end
            }
            before = TPageEnd{key, Offset, position.Real(0),
                              static_cast<std::uint64_t>(position.Int(1))};
            end = &*before;
        }
        TStatement rows(
            FReader,
            (end != nullptr ? ChronologicalSelect(PositionSource(false, 3, FilterClause(Filter)))
                            : ChronologicalSelect() + FilterClause(Filter)) +
                " ORDER BY o.time, o.id LIMIT ?1 OFFSET ?2");
        rows.Bind(1, std::int64_t{std::clamp(Limit, 0, kMaxReplyRows)})
            .Bind(2, std::int64_t{end != nullptr ? 0 : Offset});
        if (end != nullptr) {
            rows.Bind(3, end->Time).Bind(4, static_cast<std::int64_t>(end->ID));
        }
        BindFilter(rows, Filter);
        while (rows.Step()) {
            AddChronologicalRow(rows, Rows);
        }
    } catch (...) {
        finish("ROLLBACK");
        throw;
    }
    finish("COMMIT");
    const auto count = static_cast<std::int32_t>(Rows.Count() - held);
    if (count > 0) {
        const TChronologicalItem& last = *Rows[Rows.Count() - 1];
        FPageEnds.Remember(key, Offset + count, last.TimeStamp(), last.ID());
    }
}

bool TSqliteEventStore::ChronologicalPage(const TChronologicalKey* From, bool Backward,
                                          std::int32_t Limit, const TFilterItem& Filter,
                                          TChronologicalList& Rows) {
    std::lock_guard lock(FReadLock);
    std::shared_lock cache(FCacheLock);
    // The index by time (whose entries end with the row ID, so its order is the list's) is
    // walked from the position on.
    TStatement rows(
        FReader,
        (From != nullptr ? ChronologicalSelect(PositionSource(Backward, 2, FilterClause(Filter)))
                         : ChronologicalSelect() + FilterClause(Filter)) +
            (Backward ? " ORDER BY o.time DESC, o.id DESC LIMIT ?1"
                      : " ORDER BY o.time, o.id LIMIT ?1"));
    rows.Bind(1, std::int64_t{std::clamp(Limit, 0, kMaxReplyRows)});
    if (From != nullptr) {
        rows.Bind(2, From->Time).Bind(3, static_cast<std::int64_t>(From->ID));
    }
    BindFilter(rows, Filter);
    TChronologicalList found;
    while (rows.Step()) {
        AddChronologicalRow(rows, found);
    }
    if (Backward) {
        found.Reverse();
    }
    Rows.TakeOver(found);
    return true;
}

void TSqliteEventStore::FindFiles(const std::string& Pattern, TFileTreeList& Files) {
    std::lock_guard lock(FReadLock);
    std::shared_lock cache(FCacheLock);
    std::vector<std::pair<const std::string*, std::uint64_t>> found;
    for (const auto& [path, id] : FNodeIds) {
        if (MatchesWildcard(LastComponent(path), Pattern)) {
            found.emplace_back(&path, id);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    if (found.size() > static_cast<std::size_t>(kMaxReplyRows)) {
        found.resize(kMaxReplyRows);
    }
    for (const auto& [path, id] : found) {
        auto* item = Files.Add(new TFileTreeItem);
        FillTreeItem(id, *item);
        item->SetName(*path);
    }
}

void TSqliteEventStore::Users(TIdentifiedNameDict<std::uint64_t>& Users) {
    std::shared_lock cache(FCacheLock);
    for (const auto& [name, id] : FUserIds) {
        Users.Add(id, name);
    }
}

void TSqliteEventStore::Procs(TIdentifiedNameDict<std::uint64_t>& Procs) {
    std::shared_lock cache(FCacheLock);
    for (const auto& [name, id] : FProcIds) {
        Procs.Add(id, name);
    }
}

void TSqliteEventStore::Purge() {
    std::lock_guard lock(FWriteLock);
    Exec("BEGIN");
    try {
        Exec("DELETE FROM operations; DELETE FROM nodes; DELETE FROM users; DELETE FROM procs;");
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(FDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    {
        std::unique_lock cache(FCacheLock);
        FNodeIds.clear();
        FNodes.clear();
        FUserIds.clear();
        FProcIds.clear();
    }
    {
        std::lock_guard read(FReadLock);
        FPageEnds.Clear();
    }
    // Give the space back, so that the size the viewer shows afterwards is the empty database's.
    // The purge itself is done: when a query holds the database meanwhile, the freed pages stay
    // in the file and later inserts reuse them.
    sqlite3_exec(FDatabase, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_exec(FDatabase, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

std::uint64_t TSqliteEventStore::DeleteOlderThan(TDateTime Cutoff) {
    std::uint64_t deleted = 0;
    {
        std::lock_guard lock(FWriteLock);
        TStatement erase(FDatabase, "DELETE FROM operations WHERE time < ?");
        erase.Bind(1, Cutoff).Step();
        deleted = static_cast<std::uint64_t>(sqlite3_changes(FDatabase));
    }
    if (deleted > 0) {
        // The offsets of the pages read so far moved.
        std::lock_guard read(FReadLock);
        FPageEnds.Clear();
    }
    return deleted;
}

void TSqliteEventStore::AddLog(TLogItemSeverity Severity, const std::string& Message,
                               TDateTime TimeStamp) {
    std::lock_guard lock(FWriteLock);
    TStatement insert(FDatabase, "INSERT INTO log (time, severity, msg) VALUES (?, ?, ?)");
    insert.Bind(1, TimeStamp).Bind(2, std::int64_t{Severity}).Bind(3, Message).Step();
    const auto id = sqlite3_last_insert_rowid(FDatabase);
    if (id > kMaxLogEntries) {
        TStatement trim(FDatabase, "DELETE FROM log WHERE id <= ?");
        trim.Bind(1, std::int64_t{id - kMaxLogEntries}).Step();
    }
}

void TSqliteEventStore::GetLog(TCommonLogList& Log) {
    std::lock_guard lock(FReadLock);
    TStatement rows(FReader, "SELECT id, time, severity, msg FROM log ORDER BY id");
    while (rows.Step()) {
        auto* item = Log.Add(new TCommonLogItem);
        item->SetID(static_cast<std::uint64_t>(rows.Int(0)));
        item->SetTimeStamp(rows.Real(1));
        item->SetSeverity(static_cast<TLogItemSeverity>(rows.Int(2)));
        item->SetMsg(rows.Text(3));
    }
}

void TSqliteEventStore::EraseLog() {
    std::lock_guard lock(FWriteLock);
    Exec("DELETE FROM log");
}

std::string TSqliteEventStore::LoadSettingsDocument() {
    std::lock_guard lock(FReadLock);
    TStatement row(FReader, "SELECT value FROM settings WHERE name = 'service'");
    return row.Step() ? row.Text(0) : std::string();
}

void TSqliteEventStore::SaveSettingsDocument(const std::string& Document) {
    std::lock_guard lock(FWriteLock);
    TStatement upsert(FDatabase,
                      "INSERT INTO settings (name, value) VALUES ('service', ?) "
                      "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    upsert.Bind(1, Document).Step();
}

void TSqliteEventStore::Reports(TCommonReportList& Reports) {
    std::lock_guard lock(FReadLock);
    TStatement rows(FReader,
                    "SELECT id, name, frequency, file_format, target_type, target_value "
                    "FROM reports ORDER BY id");
    while (rows.Step()) {
        auto* item = Reports.Add(new TCommonReportItem);
        item->SetID(static_cast<std::uint64_t>(rows.Int(0)));
        item->SetName(rows.Text(1));
        item->SetFrequency(static_cast<TReportFrequency>(rows.Int(2)));
        item->SetFileFormat(static_cast<TReportFileFormat>(rows.Int(3)));
        item->SetTargetType(static_cast<TReportTargetType>(rows.Int(4)));
        item->SetTargetValue(rows.Text(5));
    }
}

std::uint64_t TSqliteEventStore::AddReport(const TCommonReportItem& Report) {
    std::lock_guard lock(FWriteLock);
    TStatement insert(FDatabase,
                      "INSERT INTO reports (name, frequency, file_format, target_type, "
                      "target_value) VALUES (?, ?, ?, ?, ?)");
    insert.Bind(1, Report.Name())
        .Bind(2, std::int64_t{Report.Frequency()})
        .Bind(3, std::int64_t{Report.FileFormat()})
        .Bind(4, std::int64_t{Report.TargetType()})
        .Bind(5, Report.TargetValue())
        .Step();
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(FDatabase));
}

bool TSqliteEventStore::ModReport(const TCommonReportItem& Report) {
    std::lock_guard lock(FWriteLock);
    TStatement update(FDatabase,
                      "UPDATE reports SET name = ?2, frequency = ?3, file_format = ?4, "
                      "target_type = ?5, target_value = ?6 WHERE id = ?1");
    update.Bind(1, static_cast<std::int64_t>(Report.ID()))
        .Bind(2, Report.Name())
        .Bind(3, std::int64_t{Report.Frequency()})
        .Bind(4, std::int64_t{Report.FileFormat()})
        .Bind(5, std::int64_t{Report.TargetType()})
        .Bind(6, Report.TargetValue())
        .Step();
    return sqlite3_changes(FDatabase) > 0;
}

bool TSqliteEventStore::DelReport(std::uint64_t ID) {
    std::lock_guard lock(FWriteLock);
    TStatement erase(FDatabase, "DELETE FROM reports WHERE id = ?");
    erase.Bind(1, static_cast<std::int64_t>(ID)).Step();
    return sqlite3_changes(FDatabase) > 0;
}

TDateTime TSqliteEventStore::ReportLastRun(std::uint64_t ID) {
    std::lock_guard lock(FReadLock);
    TStatement row(FReader, "SELECT last_run FROM reports WHERE id = ?");
    row.Bind(1, static_cast<std::int64_t>(ID));
    return row.Step() ? row.Real(0) : 0;
}

void TSqliteEventStore::SetReportLastRun(std::uint64_t ID, TDateTime Time) {
    std::lock_guard lock(FWriteLock);
    TStatement update(FDatabase, "UPDATE reports SET last_run = ? WHERE id = ?");
    update.Bind(1, Time).Bind(2, static_cast<std::int64_t>(ID)).Step();
}

bool TSqliteEventStore::ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) {
    std::lock_guard lock(FWriteLock);
    TStatement update(FDatabase, "UPDATE reports SET last_run = ? WHERE id = ? AND last_run = ?");
    update.Bind(1, Now).Bind(2, static_cast<std::int64_t>(ID)).Bind(3, Last).Step();
    return sqlite3_changes(FDatabase) > 0;
}

std::uint64_t TSqliteEventStore::SizeBytes() {
    std::uint64_t size = 0;
    for (const std::string& file : {FPath, FPath + "-wal"}) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            size += static_cast<std::uint64_t>(status.st_size);
        }
    }
    return size;
}

}  // namespace nimbrel::service
