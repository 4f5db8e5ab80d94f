/*
 * Keeps file operations, the file tree, accounts, programs, log, settings and reports of one or
 * more machines in a PostgreSQL database that several services share. The constructor opens a
 * writer and a reader connection, makes or upgrades the schema under an advisory lock and reads
 * the day partitions; writes then run on the writer under FWriteLock, reads on the reader under
 * FReadLock. Writes resolve paths, accounts and programs through caches of IDs and of known
 * partitions, which a failed batch, a purge, or another service's purge seen through the purges
 * generation empties in part or whole. A batch goes in as one COPY per transaction, skipped when
 * its run and sequence are stored already.
 */
#include "store/postgresql_event_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <variant>

#include "server/name_wildcard.h"
#include "store/stored_paths.h"
#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

// Taken (per transaction) by whoever makes the schema or adds or drops partitions, so that the
// services sharing the database do not collide.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7021826)";

// Operations have no key constraint and are split by range of time, one partition per day that
// EnsurePartitions adds; nodes form a tree through parent, unique per (parent, name), each with
// its full path.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE nodes (
    id bigserial PRIMARY KEY,
    parent bigint NOT NULL,
    name text NOT NULL,
    path text NOT NULL,
    attributes bigint NOT NULL DEFAULT 0,
    last_kind integer NOT NULL DEFAULT 0,
    UNIQUE (parent, name));
CREATE TABLE users (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE procs (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE operations (
    id bigserial NOT NULL,
    node bigint NOT NULL,
    kind integer NOT NULL,
    user_id bigint NOT NULL,
    proc bigint NOT NULL,
    time double precision NOT NULL,
    data text) PARTITION BY RANGE (time);
CREATE INDEX operations_by_time ON operations (time, id);
CREATE INDEX operations_by_node ON operations (node, time);
CREATE TABLE log (
    id bigserial PRIMARY KEY,
    time double precision NOT NULL,
    severity integer NOT NULL,
    msg text NOT NULL);
CREATE TABLE settings (name text PRIMARY KEY, value text NOT NULL);
CREATE TABLE reports (
    id bigserial PRIMARY KEY,
    name text NOT NULL,
    frequency integer NOT NULL,
    file_format integer NOT NULL,
    target_type integer NOT NULL,
    target_value text NOT NULL,
    last_run double precision NOT NULL DEFAULT 0);
CREATE TABLE ingest (
    id integer PRIMARY KEY,
    received bigint NOT NULL,
    stored bigint NOT NULL,
    running boolean NOT NULL);
)sql";

// Version 2: machines. Every node, user, process and log entry belongs to one; a machine's "/"
// hangs below its machine node (kMachineNodeBase + its ID), the ingestion's progress is kept per
// machine. A purge counts itself in "purges", so that every writer knows its cached IDs of
// nodes, users and processes may name deleted rows. What a database of version 1 held belongs to the machine of the service that
// upgrades it ($1 in these statements).
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE machines (id bigserial PRIMARY KEY, key text NOT NULL UNIQUE, name text NOT NULL);
ALTER TABLE nodes ADD COLUMN machine bigint;
ALTER TABLE users ADD COLUMN machine bigint;
ALTER TABLE procs ADD COLUMN machine bigint;
ALTER TABLE log ADD COLUMN machine bigint;
ALTER TABLE users DROP CONSTRAINT users_name_key;
ALTER TABLE procs DROP CONSTRAINT procs_name_key;
CREATE TABLE purges (generation bigint NOT NULL);
INSERT INTO purges VALUES (0);
)sql";

// Version 3: the last batch stored of each machine's sender (its run and sequence) in the
// machine's progress row, so that a batch handed over again after its acknowledgement was lost
// is known there and not stored twice.
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE ingest ADD COLUMN batch_run bigint NOT NULL DEFAULT 0,
    ADD COLUMN batch_sequence bigint NOT NULL DEFAULT 0;
)sql";

// Decimal text of an ID or number, as the statements take their parameters.
std::string Text(std::uint64_t Value) { return std::to_string(Value); }
std::string Text(std::int64_t Value) { return std::to_string(Value); }

// A minus sign cannot stand in an unquoted table name, so a day before zero takes the letter m:
// day 45000 is operations_d45000, day -3 operations_m3. PartitionDays and LoadPartitionsLocked
// read the number back after the 12 characters of the prefix.
std::string PartitionName(std::int64_t Day) {
    return Day < 0 ? "operations_m" + std::to_string(-Day) : "operations_d" + std::to_string(Day);
}

// A time counts days, so its partition is the floor of it: 45000.75 falls in day 45000, -0.25 in
// day -1, whose range is [-1, 0).
std::int64_t DayOf(TDateTime Time) { return static_cast<std::int64_t>(std::floor(Time)); }

// The conditions of Filter on the operations "o", their values appended to Params.
std::string FilterClause(const TFilterItem& Filter, std::vector<TPgParam>& Params) {
    // Each value is appended first, so its placeholder number is the count of parameters so far:
    // with two already there, a kind and a user give " AND o.kind = $3 AND o.user_id = $4". A zero
    // value or okNone adds no condition; PastDate keeps rows at or after it.
    std::string clause;
    const auto add = [&](const char* Column, const char* Op, std::string Value) {
        Params.emplace_back(std::move(Value));
        clause += std::string(" AND o.") + Column + Op + "$" + std::to_string(Params.size());
    };
    if (Filter.Kind() != okNone) {
        add("kind", " = ", Text(std::int64_t{Filter.Kind()}));
    }
    if (Filter.UserID() != 0) {
        add("user_id", " = ", Text(Filter.UserID()));
    }
    if (Filter.ProcID() != 0) {
        add("proc", " = ", Text(Filter.ProcID()));
    }
    if (Filter.PastDate() != 0) {
        add("time", " >= ", RealText(Filter.PastDate()));
    }
    return clause;
}

// Columns 0 to 5 of an operations row: id, kind, user, proc, time, data.
void FillOperation(const TPgResult& Rows, int Row, TFileOperItem& Item) {
    // A NULL data column becomes empty operation data.
    Item.SetID(static_cast<std::uint64_t>(Rows.Int(Row, 0)));
    Item.SetKind(static_cast<TOperKind>(Rows.Int(Row, 1)));
    Item.SetUserID(static_cast<std::uint64_t>(Rows.Int(Row, 2)));
    Item.SetProcID(static_cast<std::uint64_t>(Rows.Int(Row, 3)));
    Item.SetTimeStamp(Rows.Real(Row, 4));
    Item.SetOperData(Rows.Null(Row, 5) ? std::string() : std::string(Rows.Text(Row, 5)));
}

// Columns 0 to 4 of a nodes row: id, name or path, attributes, last kind, has children.
void FillTreeItem(const TPgResult& Rows, int Row, TFileTreeItem& Item) {
    Item.SetID(static_cast<std::uint64_t>(Rows.Int(Row, 0)));
    Item.SetName(std::string(Rows.Text(Row, 1)));
    Item.SetAttributes(static_cast<std::uint32_t>(Rows.Int(Row, 2)));
    Item.SetLastKind(static_cast<TOperKind>(Rows.Int(Row, 3)));
    // PostgreSQL gives a boolean's text as "t" or "f".
    Item.SetChildren(Rows.Text(Row, 4) == "t");
}

// WHERE true lets FilterClause and the paging conditions append their " AND ..." directly; columns
// 6 to 8 are the node's path, its attributes and its machine's name.
constexpr const char* kChronologicalColumns =
    "SELECT o.id, o.kind, o.user_id, o.proc, o.time, o.data, n.path, n.attributes, m.name "
    "FROM operations o JOIN nodes n ON n.id = o.node JOIN machines m ON m.id = n.machine "
    "WHERE true";

// A row of kChronologicalColumns; with Several machines in the store its path names its machine.
void FillChronologicalRow(const TPgResult& Rows, int Row, bool Several, TChronologicalItem& Item) {
    FillOperation(Rows, Row, Item);
    // With machine "build" and path "/etc/hosts" the name is "build:/etc/hosts"; with one machine
    // it is the path alone.
    Item.SetFileName(Several ? std::string(Rows.Text(Row, 8)) + ":" + std::string(Rows.Text(Row, 6))
                             : std::string(Rows.Text(Row, 6)));
    Item.SetAttributes(static_cast<std::uint32_t>(Rows.Int(Row, 7)));
}

// The find command's pattern as an ILIKE pattern that matches at least what it matches.
std::string LikePattern(const std::string& Pattern) {
    // The wildcards become LIKE's, and LIKE's own % and _ and its escape character are escaped
    // with a backslash so that they match themselves: "a_*.txt" becomes "a\_%.txt". ILIKE ignores
    // case, so it may let through names that the wildcard match then rejects.
    std::string like;
    for (const char c : Pattern) {
        switch (c) {
            case '*': like += '%'; break;
            case '?': like += '_'; break;
            case '%':
            case '_':
            case '\\':
                like += '\\';
                like += c;
                break;
            default: like += c;
        }
    }
    return like;
}

// The text form of a PostgreSQL array, such as {3,7,12}; an empty vector gives {}. A comma goes
// before every value but the first, since the text holds only "{" until then.
std::string ArrayText(const std::vector<std::int64_t>& Values) {
    std::string text = "{";
    for (const std::int64_t value : Values) {
        if (text.size() > 1) {
            text += ',';
        }
        text += std::to_string(value);
    }
    return text + "}";
}

}  // namespace

TPostgresqlEventStore::TPostgresqlEventStore(std::string ConnectionString, TMachine Machine)
    : FMachine(std::move(Machine)) {
    // Reads run on their own connection and their own lock, so they do not wait for a batch on the
    // writer.
    FWriter = std::make_unique<TPgConnection>(ConnectionString);
    FReader = std::make_unique<TPgConnection>(ConnectionString);
    {
        // The location shown in messages; over a Unix socket inet_server_addr is NULL, and the
        // socket directory takes its place.
        TPgResult where = FWriter->Query(
            "SELECT current_user, coalesce(inet_server_addr()::text, "
            "current_setting('unix_socket_directories')), current_setting('port'), "
            "current_database()");
        FLocation = "postgresql://" + std::string(where.Text(0, 0)) + "@" +
                    std::string(where.Text(0, 1)) + ":" + std::string(where.Text(0, 2)) + "/" +
                    std::string(where.Text(0, 3));
    }
    // The schema must exist before the partitions can be read.
    MakeSchema();
    LoadPartitionsLocked();
}

TPostgresqlEventStore::~TPostgresqlEventStore() = default;

void TPostgresqlEventStore::MakeSchema() {
    // The advisory lock lasts until COMMIT or ROLLBACK, so a second service starting at the same
    // time waits and then finds the version the first one wrote.
    FWriter->Exec("BEGIN");
    try {
        FWriter->Exec(kSchemaLock);
        FWriter->Exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
        TPgResult found = FWriter->Query("SELECT max(version) FROM schema_version");
        // An empty schema_version, as in a new database, gives NULL, taken as version 0.
        const std::int64_t version = found.Null(0, 0) ? 0 : found.Int(0, 0);
        // A newer database is refused rather than used with a schema this code does not know.
        if (version > kSchemaVersion) {
            throw std::runtime_error("The database " + FLocation + " has schema version " +
                                     std::to_string(version) + ", this service knows " +
                                     std::to_string(kSchemaVersion));
        }
        // One step after the other, in this transaction: a new database takes every step.
        if (version < 1) {
            FWriter->Exec(kSchemaV1);
        }
        if (version < 2) {
            FWriter->Exec(kSchemaV2);
            // The machines table exists once kSchemaV2 ran, so the machine is registered before
            // the old rows are given to it.
            const std::string machine = Text(RegisterMachine());
            const std::string root = Text(kMachineNodeBase + FMachineID);
            FWriter->Query("UPDATE nodes SET machine = $1::bigint", {machine});
            // Version 1 hung its top-level nodes below parent 0; they move below this machine's
            // node, the base plus its ID.
            FWriter->Query("UPDATE nodes SET parent = $1::bigint WHERE parent = 0", {root});
            FWriter->Query("UPDATE users SET machine = $1::bigint", {machine});
            FWriter->Query("UPDATE procs SET machine = $1::bigint", {machine});
            FWriter->Query("UPDATE log SET machine = $1::bigint", {machine});
            // Version 1's single progress row becomes this machine's, its id the machine's ID.
            FWriter->Query("UPDATE ingest SET id = $1::bigint", {machine});
            FWriter->Exec(
                "ALTER TABLE nodes ALTER machine SET NOT NULL;"
                "ALTER TABLE users ALTER machine SET NOT NULL;"
                "ALTER TABLE procs ALTER machine SET NOT NULL;"
                "ALTER TABLE users ADD UNIQUE (machine, name);"
                "ALTER TABLE procs ADD UNIQUE (machine, name);"
                "ALTER TABLE ingest ALTER id TYPE bigint;"
                "CREATE INDEX nodes_by_machine ON nodes (machine)");
        }
        if (version < 3) {
            FWriter->Exec(kSchemaV3);
        }
        // One row holds the version; it is rewritten only when a step ran.
        if (version != kSchemaVersion) {
            FWriter->Exec("DELETE FROM schema_version");
            FWriter->Query("INSERT INTO schema_version (version) VALUES ($1)",
                           {std::to_string(kSchemaVersion)});
        }
        // When no upgrade step registered the machine, it is found or added here, which also
        // brings its name up to date.
        if (FMachineID == 0) {
            RegisterMachine();
        }
        FWriter->Exec("COMMIT");
    } catch (...) {
        FWriter->RollbackQuietly();
        throw;
    }
}

// This service's machine: found by its key (its name updated) or added.
std::uint64_t TPostgresqlEventStore::RegisterMachine() {
    // DO UPDATE rather than DO NOTHING, so that RETURNING gives the ID both when the key is new
    // and when it exists. Example: key "local" stored with ID 3 and another name gets the new
    // name, and 3 is returned and kept in FMachineID.
    FMachineID = static_cast<std::uint64_t>(
        FWriter
            ->Query("INSERT INTO machines (key, name) VALUES ($1, $2) ON CONFLICT (key) "
                    "DO UPDATE SET name = excluded.name RETURNING id",
                    {FMachine.Key, FMachine.Name})
            .Int(0, 0));
    return FMachineID;
}

// Only machines with at least one node directly below their machine node count, so a machine
// registered without files does not change how names are shown. Ordered by the name's bytes, then
// ID; callers hold FReadLock, as the reader connection is used.
std::vector<TPostgresqlEventStore::TMachineRow> TPostgresqlEventStore::MachinesWithFiles() {
    TPgResult rows = FReader->Query(
        "SELECT m.id, m.name FROM machines m WHERE EXISTS (SELECT 1 FROM nodes n "
        "WHERE n.parent = $1::bigint + m.id) ORDER BY m.name COLLATE \"C\", m.id",
        {Text(kMachineNodeBase)});
    std::vector<TMachineRow> machines;
    for (int row = 0; row < rows.Rows(); ++row) {
        machines.push_back(
            {static_cast<std::uint64_t>(rows.Int(row, 0)), std::string(rows.Text(row, 1))});
    }
    return machines;
}

// Read from the catalog on each call, so days another service made or dropped appear; names of
// other forms are left out. Sorted ascending, negative days first.
std::vector<std::int64_t> TPostgresqlEventStore::PartitionDays() {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    TPgResult rows = FReader->Query(
        "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
        "WHERE i.inhparent = 'operations'::regclass");
    std::vector<std::int64_t> days;
    for (int row = 0; row < rows.Rows(); ++row) {
        const std::string_view name = rows.Text(row, 0);
        if (name.starts_with("operations_d")) {
            days.push_back(std::stoll(std::string(name.substr(12))));
        } else if (name.starts_with("operations_m")) {
            days.push_back(-std::stoll(std::string(name.substr(12))));
        }
    }
    std::sort(days.begin(), days.end());
    return days;
}

// Makes the partitions of the records' days that are missing, in a transaction of their own
// (a partition made stays even when the batch fails).
void TPostgresqlEventStore::EnsurePartitions(std::span<const TOperationRecord> Records) {
    // Only days missing from FPartitions lead to statements; a batch on known days returns without
    // any.
    std::set<std::int64_t> missing;
    for (const TOperationRecord& record : Records) {
        const std::int64_t day = DayOf(record.TimeStamp);
        if (!FPartitions.contains(day)) {
            missing.insert(day);
        }
    }
    if (missing.empty()) {
        return;
    }
    FWriter->Exec("BEGIN");
    try {
        FWriter->Exec(kSchemaLock);
        for (const std::int64_t day : missing) {
            // IF NOT EXISTS, since another service may have made the day after FPartitions was
            // read; the range [day, day + 1) holds exactly the times whose DayOf is day.
            const std::string sql = "CREATE TABLE IF NOT EXISTS " + PartitionName(day) +
                                    " PARTITION OF operations FOR VALUES FROM (" +
                                    std::to_string(day) + ") TO (" + std::to_string(day + 1) +
                                    ")";
            FWriter->Exec(sql.c_str());
        }
        FWriter->Exec("COMMIT");
    } catch (...) {
        FWriter->RollbackQuietly();
        throw;
    }
    // The cache takes the days only after the commit, so a failure leaves them missing and the
    // next call makes them.
    FPartitions.insert(missing.begin(), missing.end());
}

// The node of Path, made with its missing ancestors (or found, when another service made it);
// the paths added to the cache go to Created (forgotten when the batch fails), the nodes made
// to Touched. 0 for a path without components.
std::uint64_t TPostgresqlEventStore::NodeOf(const std::string& Path,
                                            std::vector<std::string>& Created,
                                            std::vector<std::uint64_t>& Touched) {
    // A full cache hit costs nothing; otherwise each prefix of the path is looked up from the top
    // and only the uncached ones reach the database. Example: with "/a" cached, "/a/b/c" inserts
    // "/a/b" below it and "/a/b/c" below that.
    if (const auto found = FNodeIds.find(Path); found != FNodeIds.end()) {
        return found->second;
    }
    const std::uint64_t machineNode = kMachineNodeBase + FMachineID;
    std::uint64_t parent = machineNode;
    std::string path;
    for (const std::string_view name : PathComponents(Path)) {
        path = JoinPath(path, name);
        const auto found = FNodeIds.find(path);
        if (found != FNodeIds.end()) {
            parent = found->second;
            continue;
        }
        // Names and paths reach the database made valid, while the cache is keyed by the raw path.
        const std::vector<TPgParam> params{Text(parent), ValidText(name), ValidText(path),
                                           Text(FMachineID)};
        // DO NOTHING returns no row when (parent, name) exists; that row's ID is then read
        // instead, and the node is not counted as made.
        TPgResult inserted = FWriter->Query(
            "INSERT INTO nodes (parent, name, path, machine) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (parent, name) DO NOTHING RETURNING id",
            params);
        std::uint64_t id = 0;
        if (inserted.Rows() == 1) {
            id = static_cast<std::uint64_t>(inserted.Int(0, 0));
            Touched.push_back(id);
        } else {
            TPgResult existing = FWriter->Query(
                "SELECT id FROM nodes WHERE parent = $1 AND name = $2", {params[0], params[1]});
            id = static_cast<std::uint64_t>(existing.Int(0, 0));
        }
        FNodeIds.emplace(path, id);
        Created.push_back(path);
        parent = id;
    }
    // A path without components leaves parent at the machine node, which is no file, hence 0.
    return parent == machineNode ? 0 : parent;
}

// Found or added per machine in the same way NodeOf treats one component, and cached by the raw
// name.
std::uint64_t TPostgresqlEventStore::NameID(std::unordered_map<std::string, std::uint64_t>& Cache,
                                            const char* Table, const std::string& Name,
                                            std::vector<std::string>& Created) {
    if (const auto found = Cache.find(Name); found != Cache.end()) {
        return found->second;
    }
    const std::string insert =
        std::string("INSERT INTO ") + Table +
        " (machine, name) VALUES ($1, $2) ON CONFLICT (machine, name) DO NOTHING RETURNING id";
    const std::string name = ValidText(Name);
    TPgResult inserted = FWriter->Query(insert.c_str(), {Text(FMachineID), name});
    std::uint64_t id = 0;
    if (inserted.Rows() == 1) {
        id = static_cast<std::uint64_t>(inserted.Int(0, 0));
    } else {
        const std::string select =
            std::string("SELECT id FROM ") + Table + " WHERE machine = $1 AND name = $2";
        id = static_cast<std::uint64_t>(
            FWriter->Query(select.c_str(), {Text(FMachineID), name}).Int(0, 0));
    }
    Cache.emplace(Name, id);
    Created.push_back(Name);
    return id;
}

// The partition list is kept; a partition missing because of another service shows as a failed
// COPY, which AddOperations retries.
void TPostgresqlEventStore::ForgetCaches() {
    FNodeIds.clear();
    FUserIds.clear();
    FProcIds.clear();
}

// Parameters: $1 received, $2 stored, $3 running, $4 the machine, $5 run, $6 sequence. A sequence
// of 0 keeps the row's last batch, so BeginIngest's empty progress marks a run started while the
// row still holds run 5, sequence 12.
void TPostgresqlEventStore::SaveProgress(const TIngestProgress& Progress, bool Running) {
    // The batch's identity is kept until a batch with one replaces it: the start and the end of
    // a run must not forget what a spool may still hand over again.
    FWriter->Query(
        "INSERT INTO ingest (id, received, stored, running, batch_run, batch_sequence) "
        "VALUES ($4, $1, $2, $3, $5, $6) ON CONFLICT (id) DO UPDATE SET received = $1, "
        "stored = $2, running = $3, "
        "batch_run = CASE WHEN $6 = 0 THEN ingest.batch_run ELSE $5 END, "
        "batch_sequence = CASE WHEN $6 = 0 THEN ingest.batch_sequence ELSE $6 END",
        {Text(Progress.Received), Text(Progress.Stored), std::string(Running ? "t" : "f"),
         Text(FMachineID), Text(Progress.Run), Text(Progress.Sequence)});
}

// Returns what the row held before, all zero and not running when this machine has no row, then
// records a fresh running state. Running comes back true when the last run never reached
// EndIngest, since AddBatch saves running as true and only EndIngest saves false.
TIngestProgress TPostgresqlEventStore::BeginIngest() {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    TIngestProgress before;
    TPgResult row = FWriter->Query("SELECT received, stored, running FROM ingest WHERE id = $1",
                                   {Text(FMachineID)});
    if (row.Rows() == 1) {
        before.Received = static_cast<std::uint64_t>(row.Int(0, 0));
        before.Stored = static_cast<std::uint64_t>(row.Int(0, 1));
        before.Running = row.Text(0, 2) == "t";
    }
    SaveProgress({}, true);
    return before;
}

// Records the final counts with running false, keeping the batch identity when Progress has no
// sequence.
void TPostgresqlEventStore::EndIngest(const TIngestProgress& Progress) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    SaveProgress(Progress, false);
}

// Only a check failure (23514) is retried, and only once; a second failure, or any other, goes to
// the caller. AddBatch's failure path has already rolled back and read the partitions again, so
// the retry makes the missing day.
void TPostgresqlEventStore::AddOperations(std::span<const TOperationRecord> Records,
                                          const TIngestProgress& Progress) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    try {
        AddBatch(Records, Progress);
    } catch (const EPostgresqlError& e) {
        // A day another service's retention or purge dropped meanwhile: made again (the
        // partitions were read again after the failure), and the batch tried once more.
        if (e.SqlState() != "23514") {
            throw;
        }
        AddBatch(Records, Progress);
    }
}

// The order is: partitions in their own transaction, BEGIN, the duplicate check, the purge
// generation, the COPY rows with any new IDs, the COPY, the node summaries, the progress, COMMIT;
// everything after BEGIN commits or rolls back together.
void TPostgresqlEventStore::AddBatch(std::span<const TOperationRecord> Records,
                                     const TIngestProgress& Progress) {
    // The cache entries this batch adds, so that a rollback can take them out again.
    std::vector<std::string> createdPaths;
    std::vector<std::string> createdUsers;
    std::vector<std::string> createdProcs;
    try {
        EnsurePartitions(Records);
        // Per node: the kind to record as its last and the attributes to set, 0 meaning keep.
        struct TSummary {
            TOperKind LastKind = okNone;
            std::uint32_t Attributes = 0;
        };
        // Ordered by ID, so that services updating the same nodes take their locks in one order.
        std::map<std::uint64_t, TSummary> summaries;
        std::vector<std::uint64_t> touched;
        FWriter->Exec("BEGIN");
        if (Progress.Sequence != 0) {
            // The machine's progress row, locked until the commit, says whether this batch is
            // in already: its sender hands a batch over again when the acknowledgement of the
            // commit was lost.
            TPgResult last = FWriter->Query(
                "SELECT batch_run, batch_sequence FROM ingest WHERE id = $1 FOR UPDATE",
                {Text(FMachineID)});
            // Same run and a stored sequence at or beyond this one means the batch is in: with run
            // 5, sequence 12 stored, run 5 with sequence 12 or 10 commits nothing and returns,
            // while run 5 with 13 or run 6 with 1 is stored.
            if (last.Rows() == 1 &&
                static_cast<std::uint64_t>(last.Int(0, 0)) == Progress.Run &&
                static_cast<std::uint64_t>(last.Int(0, 1)) >= Progress.Sequence) {
                // The commit releases the progress row's lock; the caches are untouched.
                FWriter->Exec("COMMIT");
                return;
            }
        }
        // A purge (which holds this row until it commits) may have deleted what the caches name.
        const std::int64_t generation =
            FWriter->Query("SELECT generation FROM purges FOR SHARE").Int(0, 0);
        // A changed generation means a service purged since this one last looked, so any cached ID
        // may be gone.
        if (generation != FPurgeGeneration) {
            ForgetCaches();
            FPurgeGeneration = generation;
        }
        // The COPY's rows are made first: node, user and process IDs need statements of their
        // own, which cannot run while a COPY is open.
        std::string rows;
        rows.reserve(Records.size() * 96);
        for (const TOperationRecord& record : Records) {
            const std::size_t touchedBefore = touched.size();
            // Where this record's newly made nodes start in touched.
            const std::uint64_t node = NodeOf(record.Path, createdPaths, touched);
            // A record whose path has no components gets no row.
            if (node == 0) {
                continue;
            }
            // The ancestors made here are folders.
            for (std::size_t i = touchedBefore; i + 1 < touched.size(); ++i) {
                summaries[touched[i]].Attributes = 0x10;
            }
            // Columns in the COPY's order, separated by tabs: node, kind, user, process, time,
            // data; looking up the user and process IDs may insert rows, which must happen before
            // the COPY opens.
            rows += std::to_string(node);
            rows += '\t';
            rows += std::to_string(static_cast<int>(record.Kind));
            rows += '\t';
            rows += std::to_string(NameID(FUserIds, "users", record.User, createdUsers));
            rows += '\t';
            rows += std::to_string(NameID(FProcIds, "procs", record.Process, createdProcs));
            rows += '\t';
            // Shortest round-trip text, so the stored double equals the record's.
            rows += RealText(record.TimeStamp);
            rows += '\t';
            // The data by its type: none gives COPY's NULL marker \N, a string is escaped for the
            // text format, a number is decimal text.
            std::visit(
                [&rows](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        rows += "\\N";
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        AppendCopyText(rows, value);
                    } else {
                        rows += std::to_string(value);
                    }
                },
                record.Info);
            rows += '\n';
            // A node's later records overwrite its kind, so the summary holds the batch's last
            // kind for it; attributes change only when a record tells them.
            TSummary& summary = summaries[node];
            summary.LastKind = record.Kind;
            if (record.Attributes != 0) {
                summary.Attributes = record.Attributes;
            }
        }
        // Empty when every record lacked a path, and no COPY is opened then.
        if (!rows.empty()) {
            FWriter->BeginCopy(
                "COPY operations (node, kind, user_id, proc, time, data) FROM STDIN");
            FWriter->PutCopy(rows);
            FWriter->EndCopy();
        }
        if (!summaries.empty()) {
            std::vector<std::int64_t> ids;
            std::vector<std::int64_t> kinds;
            std::vector<std::int64_t> attributes;
            for (const auto& [node, summary] : summaries) {
                ids.push_back(static_cast<std::int64_t>(node));
                kinds.push_back(summary.LastKind);
                attributes.push_back(summary.Attributes);
            }
            // One UPDATE for all nodes of the batch, the arrays unnested side by side; a kind or
            // attributes of 0 keeps the node's value. Example: node 42 with kind 0 and attributes
            // 0x10 keeps its last kind and becomes a directory.
            FWriter->Query(
                "UPDATE nodes n SET last_kind = CASE WHEN s.k = 0 THEN n.last_kind ELSE s.k END, "
                "attributes = CASE WHEN s.a = 0 THEN n.attributes ELSE s.a END "
                "FROM unnest($1::bigint[], $2::integer[], $3::bigint[]) AS s(id, k, a) "
                "WHERE n.id = s.id",
                {ArrayText(ids), ArrayText(kinds), ArrayText(attributes)});
        }
        // Inside the batch's transaction, so the counts and the batch identity commit with the
        // rows or not at all; a batch with neither counts nor sequence leaves the row alone.
        if (Progress.Received != 0 || Progress.Sequence != 0) {
            SaveProgress(Progress, true);
        }
        FWriter->Exec("COMMIT");
    } catch (...) {
        FWriter->RollbackQuietly();
        // The caches must not name rows the rollback removed; a partition another service
        // dropped is made again by the next batch.
        for (const std::string& path : createdPaths) {
            FNodeIds.erase(path);
        }
        for (const std::string& name : createdUsers) {
            FUserIds.erase(name);
        }
        for (const std::string& name : createdProcs) {
            FProcIds.erase(name);
        }
        // The list may hold a day another service dropped, so it is read again; with the
        // connection broken, or when that read fails, it stays empty and the next batch asks for
        // each of its days with CREATE TABLE IF NOT EXISTS.
        FPartitions.clear();
        if (!FWriter->Broken()) {
            try {
                LoadPartitionsLocked();
            } catch (...) {
            }
        }
        // The original error goes on to the caller, such as the retry in AddOperations.
        throw;
    }
}

// Counts every machine's operations across all partitions.
std::uint64_t TPostgresqlEventStore::OperationCount() {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    return static_cast<std::uint64_t>(
        FReader->Query("SELECT count(*) FROM operations").Int(0, 0));
}

void TPostgresqlEventStore::Children(std::uint64_t ParentID, TFileTreeList& Files) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    std::uint64_t parent = ParentID;
    // ParentID 0 asks for the top of the tree.
    if (ParentID == 0) {
        // One machine: its "/" is the top, as in a store of its own. Several: the machines.
        const std::vector<TMachineRow> machines = MachinesWithFiles();
        // No machine has files, so the top is empty.
        if (machines.empty()) {
            return;
        }
        if (machines.size() > 1) {
            // Each machine appears as a directory with children whose ID is the base plus its
            // machine ID, so that a later call with that ID lists its "/".
            for (const TMachineRow& machine : machines) {
                auto* item = Files.Add(new TFileTreeItem);
                item->SetID(kMachineNodeBase + machine.ID);
                item->SetName(machine.Name);
                item->SetAttributes(0x10);
                item->SetChildren(true);
            }
            return;
        }
        // The single machine's top-level nodes are listed as the top itself.
        parent = kMachineNodeBase + machines.front().ID;
    } else if (!NodeExists(ParentID)) {
        throw ESoftException("Unknown file node " + std::to_string(ParentID));
    }
    // Children sorted by the bytes of their names; the EXISTS column tells whether a node has
    // children of its own.
    TPgResult rows = FReader->Query(
        "SELECT id, name, attributes, last_kind, "
        "EXISTS (SELECT 1 FROM nodes c WHERE c.parent = n.id) "
        "FROM nodes n WHERE parent = $1 ORDER BY name COLLATE \"C\"",
        {Text(parent)});
    for (int row = 0; row < rows.Rows(); ++row) {
        FillTreeItem(rows, row, *Files.Add(new TFileTreeItem));
    }
}

// A file node, or a machine's node (the reader's connection, FReadLock held).
bool TPostgresqlEventStore::NodeExists(std::uint64_t ID) {
    // IDs above kMachineNodeBase are looked up in machines, the rest in nodes, as file node IDs
    // stay below the base.
    if (ID > kMachineNodeBase) {
        return FReader->Query("SELECT 1 FROM machines WHERE id = $1", {Text(ID - kMachineNodeBase)})
                   .Rows() == 1;
    }
    return FReader->Query("SELECT 1 FROM nodes WHERE id = $1", {Text(ID)}).Rows() == 1;
}

void TPostgresqlEventStore::Events(std::uint64_t NodeID, const TFilterItem& Filter,
                                   TFileOperList& Events) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // An unknown node raises rather than giving an empty list, so the caller can tell the two
    // apart.
    if (!NodeExists(NodeID)) {
        throw ESoftException("Unknown file node " + std::to_string(NodeID));
    }
    // $1 is the node and $2 the limit, so the filter's values start at $3; at most kMaxReplyRows
    // rows come back, oldest first.
    std::vector<TPgParam> params{Text(NodeID), std::to_string(kMaxReplyRows)};
    const std::string sql =
        "SELECT o.id, o.kind, o.user_id, o.proc, o.time, o.data FROM operations o "
        "WHERE o.node = $1" +
        FilterClause(Filter, params) + " ORDER BY o.time, o.id LIMIT $2";
    TPgResult rows = FReader->Query(sql.c_str(), params);
    for (int row = 0; row < rows.Rows(); ++row) {
        FillOperation(rows, row, *Events.Add(new TFileOperItem));
    }
}

bool TPostgresqlEventStore::ChronologicalPage(const TChronologicalKey* From, bool Backward,
                                              std::int32_t Limit, const TFilterItem& Filter,
                                              TChronologicalList& Rows) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // Whether paths carry their machine's name.
    const bool several = MachinesWithFiles().size() > 1;
    // The limit, clamped to 0 through kMaxReplyRows, is always $1; the position's two values
    // follow the filter's.
    std::vector<TPgParam> params{std::to_string(std::clamp(Limit, 0, kMaxReplyRows))};
    std::string sql = kChronologicalColumns + FilterClause(Filter, params);
    if (From != nullptr) {
        // The row comparison walks the index by (time, ID) from the position on.
        params.push_back(RealText(From->Time));
        params.push_back(Text(From->ID));
        // The position itself is excluded: with From at time 100.5 and ID 7, forward reads the
        // rows after (100.5, 7) and backward those before it, ties on time decided by ID.
        sql += std::string(" AND (o.time, o.id) ") + (Backward ? "<" : ">") + " ($" +
               std::to_string(params.size() - 1) + "::double precision, $" +
               std::to_string(params.size()) + "::bigint)";
    }
    // Backward reads newest first so that LIMIT keeps the rows nearest the position; Reverse then
    // puts them oldest first.
    sql += Backward ? " ORDER BY o.time DESC, o.id DESC LIMIT $1" : " ORDER BY o.time, o.id LIMIT $1";
    TPgResult rows = FReader->Query(sql.c_str(), params);
    TChronologicalList found;
    for (int row = 0; row < rows.Rows(); ++row) {
        FillChronologicalRow(rows, row, several, *found.Add(new TChronologicalItem));
    }
    if (Backward) {
        found.Reverse();
    }
    // Rows receives the page's items in one step.
    Rows.TakeOver(found);
    return true;
}

void TPostgresqlEventStore::Chronological(std::int32_t Limit, std::int32_t Offset,
                                          const TFilterItem& Filter, TChronologicalList& Rows) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // A negative offset counts as 0.
    Offset = std::max(Offset, 0);
    const bool several = MachinesWithFiles().size() > 1;
    // $1 the limit, $2 the offset, 0 until known; the filter's values follow from $3.
    std::vector<TPgParam> params{std::to_string(std::clamp(Limit, 0, kMaxReplyRows)), "0"};
    const std::string filter = FilterClause(Filter, params);
    // The key is the filter's SQL with its values, such as " AND o.kind = $3|4", so that pages of
    // different filters do not share an end.
    std::string key = filter;
    for (std::size_t i = 2; i < params.size(); ++i) {
        key += "|" + *params[i];
    }
    // The viewer reads its pages in order: a page that starts where the last one of the same
    // filter ended continues after that one's last row instead of walking the offset again.
    std::string after;
    // Found when the last page of this filter ended just before Offset. Example: offset 0 with
    // limit 100 returns 100 rows and remembers offset 100; a call for offset 100 then reads after
    // that page's last row with OFFSET 0 and remembers offset 200.
    if (const TPageEnd* end = FPageEnds.Find(key, Offset)) {
        params.push_back(RealText(end->Time));
        params.push_back(Text(end->ID));
        after = " AND (o.time, o.id) > ($" + std::to_string(params.size() - 1) +
                "::double precision, $" + std::to_string(params.size()) + "::bigint)";
    } else {
        // No known end, so the offset is walked from the start.
        params[1] = std::to_string(Offset);
    }
    const std::string sql = kChronologicalColumns + filter + after +
                            " ORDER BY o.time, o.id LIMIT $1 OFFSET $2";
    TPgResult rows = FReader->Query(sql.c_str(), params);
    for (int row = 0; row < rows.Rows(); ++row) {
        FillChronologicalRow(rows, row, several, *Rows.Add(new TChronologicalItem));
    }
    // An empty page leaves nothing to continue from.
    if (rows.Rows() > 0) {
        const int last = rows.Rows() - 1;
        FPageEnds.Remember(key, Offset + rows.Rows(), rows.Real(last, 4),
                           static_cast<std::uint64_t>(rows.Int(last, 0)));
    }
}

void TPostgresqlEventStore::FindFiles(const std::string& Pattern, TFileTreeList& Files) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // Whether displayed paths carry the machine's name.
    const bool several = MachinesWithFiles().size() > 1;
    // ILIKE narrows the nodes down; the find command's own matching decides.
    TPgResult rows = FReader->Query(
        "SELECT n.id, CASE WHEN $2 THEN m.name || ':' || n.path ELSE n.path END, n.attributes, "
        "n.last_kind, EXISTS (SELECT 1 FROM nodes c WHERE c.parent = n.id), n.name "
        "FROM nodes n JOIN machines m ON m.id = n.machine WHERE n.name ILIKE $1",
        {LikePattern(Pattern), std::string(several ? "t" : "f")});
    std::vector<int> found;
    for (int row = 0; row < rows.Rows(); ++row) {
        // Column 5 is the bare name, which the wildcard match checks, since ILIKE lets through
        // more.
        if (MatchesWildcard(rows.Text(row, 5), Pattern)) {
            found.push_back(row);
        }
    }
    // Sorted by the displayed path's bytes, then cut to kMaxReplyRows, so the reply holds the
    // first paths in that order.
    std::sort(found.begin(), found.end(),
              [&rows](int a, int b) { return rows.Text(a, 1) < rows.Text(b, 1); });
    if (found.size() > static_cast<std::size_t>(kMaxReplyRows)) {
        found.resize(kMaxReplyRows);
    }
    for (const int row : found) {
        FillTreeItem(rows, row, *Files.Add(new TFileTreeItem));
    }
}

void TPostgresqlEventStore::Users(TIdentifiedNameDict<std::uint64_t>& Users) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // Accounts and programs are a machine's own: with several machines they are named as paths
    // are, "machine:name".
    const bool several = MachinesWithFiles().size() > 1;
    // $1 says whether to put the machine's name first: "build:root" with several machines, "root"
    // with one.
    TPgResult rows = FReader->Query(
        "SELECT t.id, CASE WHEN $1 THEN m.name || ':' || t.name ELSE t.name END "
        "FROM users t JOIN machines m ON m.id = t.machine",
        {std::string(several ? "t" : "f")});
    for (int row = 0; row < rows.Rows(); ++row) {
        Users.Add(static_cast<std::uint64_t>(rows.Int(row, 0)), std::string(rows.Text(row, 1)));
    }
}

void TPostgresqlEventStore::Procs(TIdentifiedNameDict<std::uint64_t>& Procs) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // Accounts and programs are a machine's own: with several machines they are named as paths
    // are, "machine:name".
    const bool several = MachinesWithFiles().size() > 1;
    // Named as in Users, over the procs table.
    TPgResult rows = FReader->Query(
        "SELECT t.id, CASE WHEN $1 THEN m.name || ':' || t.name ELSE t.name END "
        "FROM procs t JOIN machines m ON m.id = t.machine",
        {std::string(several ? "t" : "f")});
    for (int row = 0; row < rows.Rows(); ++row) {
        Procs.Add(static_cast<std::uint64_t>(rows.Int(row, 0)), std::string(rows.Text(row, 1)));
    }
}

void TPostgresqlEventStore::Purge() {
    // One transaction under the schema lock, so no service makes or drops a partition meanwhile.
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    FWriter->Exec("BEGIN");
    try {
        FWriter->Exec(kSchemaLock);
        // The update locks the purges row, so other services' batches wait at their FOR SHARE
        // until this commit and then forget their caches.
        FWriter->Exec("UPDATE purges SET generation = generation + 1");
        // Whether any node belongs to another machine.
        const bool others =
            FWriter
                ->Query("SELECT EXISTS (SELECT 1 FROM nodes WHERE machine <> $1)",
                        {Text(FMachineID)})
                .Text(0, 0) == "t";
        if (FMachine.Captures && others) {
            // A service purges its own machine; the others' records stay (their space is
            // reused once autovacuum has seen the deleted rows).
            const std::vector<TPgParam> machine{Text(FMachineID)};
            // Operations go first, found through their nodes by this machine.
            FWriter->Query(
                "DELETE FROM operations o USING nodes n WHERE o.node = n.id AND n.machine = $1",
                machine);
            // The machine row and its progress row stay.
            FWriter->Query("DELETE FROM nodes WHERE machine = $1", machine);
            FWriter->Query("DELETE FROM users WHERE machine = $1", machine);
            FWriter->Query("DELETE FROM procs WHERE machine = $1", machine);
        } else {
            // A front end records no machine: its purge covers the store, as does the purge of
            // the only machine in it. Dropping the partitions gives their space back at once.
            TPgResult partitions = FWriter->Query(
                "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                "WHERE i.inhparent = 'operations'::regclass");
            // Every partition is dropped, whichever day it holds.
            for (int row = 0; row < partitions.Rows(); ++row) {
                const std::string sql = "DROP TABLE " + std::string(partitions.Text(row, 0));
                FWriter->Exec(sql.c_str());
            }
            // The tree, accounts and programs are emptied; log, settings, reports, machines and
            // progress rows stay.
            FWriter->Exec("TRUNCATE nodes, users, procs");
        }
        FWriter->Exec("COMMIT");
    } catch (...) {
        FWriter->RollbackQuietly();
        throw;
    }
    // Only after the commit: this service's caches, partition list and page ends name rows that
    // are gone.
    ForgetCaches();
    FPartitions.clear();
    {
        // The page ends are read under the reader lock, so they are cleared under it.
        std::lock_guard read(FReadLock);
        FPageEnds.Clear();
    }
    // Only a capturing service reads the partition list again; a failed read leaves it empty, and
    // the next batch makes its days with IF NOT EXISTS.
    if (FMachine.Captures) {
        try {
            LoadPartitionsLocked();
        } catch (...) {
        }
    }
}

std::uint64_t TPostgresqlEventStore::DeleteOlderThan(TDateTime Cutoff) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    // Example: cutoff 45010.25 drops every day up to 45009 and deletes the rows of day 45010
    // before 0.25 of it.
    const std::int64_t cutoffDay = DayOf(Cutoff);
    std::uint64_t deleted = 0;
    FWriter->Exec("BEGIN");
    try {
        FWriter->Exec(kSchemaLock);
        // Read inside the locked transaction, so the list includes days other services made or
        // dropped.
        LoadPartitionsLocked();
        // Whole days before the cutoff's go with their partitions; its own day loses its rows
        // before the cutoff.
        for (auto day = FPartitions.begin(); day != FPartitions.end() && *day < cutoffDay;) {
            const std::string name = PartitionName(*day);
            const std::string count = "SELECT count(*) FROM " + name;
            // Counted before the drop, as DROP TABLE reports no row count.
            deleted += static_cast<std::uint64_t>(FWriter->Query(count.c_str()).Int(0, 0));
            const std::string drop = "DROP TABLE " + name;
            FWriter->Exec(drop.c_str());
            // The list follows each drop; erase yields the next day in ascending order.
            day = FPartitions.erase(day);
        }
        if (FPartitions.contains(cutoffDay)) {
            const std::string erase = "DELETE FROM " + PartitionName(cutoffDay) + " WHERE time < $1";
            // Affected gives the number of rows the DELETE removed.
            deleted += FWriter->Query(erase.c_str(), {RealText(Cutoff)}).Affected();
        }
        FWriter->Exec("COMMIT");
    } catch (...) {
        FWriter->RollbackQuietly();
        // The drops rolled back while the list lost their days in the loop, so it is emptied and
        // the next batch asks for its days again.
        FPartitions.clear();
        throw;
    }
    if (deleted > 0) {
        // The offsets of the pages read so far moved.
        std::lock_guard read(FReadLock);
        FPageEnds.Clear();
    }
    return deleted;
}

// The partitions as the writer's connection sees them (FWriteLock held).
void TPostgresqlEventStore::LoadPartitionsLocked() {
    // Replaces the whole list with the partitions the catalog names now; names not of the
    // operations_d or operations_m form are left out.
    TPgResult rows = FWriter->Query(
        "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
        "WHERE i.inhparent = 'operations'::regclass");
    FPartitions.clear();
    for (int row = 0; row < rows.Rows(); ++row) {
        const std::string_view name = rows.Text(row, 0);
        if (name.starts_with("operations_d")) {
            FPartitions.insert(std::stoll(std::string(name.substr(12))));
        } else if (name.starts_with("operations_m")) {
            FPartitions.insert(-std::stoll(std::string(name.substr(12))));
        }
    }
}

void TPostgresqlEventStore::AddLog(TLogItemSeverity Severity, const std::string& Message,
                                   TDateTime TimeStamp) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    // The new entry's ID is the log's highest.
    const std::int64_t id =
        FWriter
            ->Query("INSERT INTO log (time, severity, msg, machine) VALUES ($1, $2, $3, $4) "
                    "RETURNING id",
                    {RealText(TimeStamp), Text(std::int64_t{Severity}), Message,
                     Text(FMachineID)})
            .Int(0, 0);
    // Keeps the entries with the last kMaxLogEntries IDs, all machines together: with a limit of
    // 1000, entry 1500 deletes IDs up to 500.
    if (id > kMaxLogEntries) {
        FWriter->Query("DELETE FROM log WHERE id <= $1", {Text(id - kMaxLogEntries)});
    }
}

void TPostgresqlEventStore::GetLog(TCommonLogList& Log) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    // The sixth column counts the machines in the whole log, NULL machines not counted; the LEFT
    // JOIN keeps entries whose machine is NULL or unknown, with an empty name.
    TPgResult rows = FReader->Query(
        "SELECT l.id, l.time, l.severity, l.msg, coalesce(m.name, ''), "
        "(SELECT count(DISTINCT machine) FROM log) FROM log l "
        "LEFT JOIN machines m ON m.id = l.machine ORDER BY l.id");
    for (int row = 0; row < rows.Rows(); ++row) {
        auto* item = Log.Add(new TCommonLogItem);
        item->SetID(static_cast<std::uint64_t>(rows.Int(row, 0)));
        item->SetTimeStamp(rows.Real(row, 1));
        item->SetSeverity(static_cast<TLogItemSeverity>(rows.Int(row, 2)));
        // The services of several machines write one log: each entry says whose it is.
        item->SetMsg(rows.Int(row, 5) > 1
                         ? std::string(rows.Text(row, 4)) + ": " + std::string(rows.Text(row, 3))
                         : std::string(rows.Text(row, 3)));
    }
}

// A compare-and-set: last_run changes only while it still holds Last, so of several services that
// read the same Last only one gets true. RealText writes back exactly the double read, so the
// comparison can match.
bool TPostgresqlEventStore::ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    return FWriter
               ->Query("UPDATE reports SET last_run = $1 WHERE id = $2 AND last_run = $3",
                       {RealText(Now), Text(ID), RealText(Last)})
               .Affected() > 0;
}

// Erases every machine's entries.
void TPostgresqlEventStore::EraseLog() {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    FWriter->Exec("DELETE FROM log");
}

// Empty when no settings document was saved.
std::string TPostgresqlEventStore::LoadSettingsDocument() {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    TPgResult row = FReader->Query("SELECT value FROM settings WHERE name = 'service'");
    return row.Rows() == 1 ? std::string(row.Text(0, 0)) : std::string();
}

void TPostgresqlEventStore::SaveSettingsDocument(const std::string& Document) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    // Adds the document or replaces the stored one.
    FWriter->Query(
        "INSERT INTO settings (name, value) VALUES ('service', $1) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
        {Document});
}

// All reports, ordered by ID; last_run is read on its own by ReportLastRun.
void TPostgresqlEventStore::Reports(TCommonReportList& Reports) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    TPgResult rows = FReader->Query(
        "SELECT id, name, frequency, file_format, target_type, target_value "
        "FROM reports ORDER BY id");
    for (int row = 0; row < rows.Rows(); ++row) {
        auto* item = Reports.Add(new TCommonReportItem);
        item->SetID(static_cast<std::uint64_t>(rows.Int(row, 0)));
        item->SetName(std::string(rows.Text(row, 1)));
        item->SetFrequency(static_cast<TReportFrequency>(rows.Int(row, 2)));
        item->SetFileFormat(static_cast<TReportFileFormat>(rows.Int(row, 3)));
        item->SetTargetType(static_cast<TReportTargetType>(rows.Int(row, 4)));
        item->SetTargetValue(std::string(rows.Text(row, 5)));
    }
}

// last_run starts at its default 0; the new report's ID is returned.
std::uint64_t TPostgresqlEventStore::AddReport(const TCommonReportItem& Report) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    return static_cast<std::uint64_t>(
        FWriter
            ->Query("INSERT INTO reports (name, frequency, file_format, target_type, "
                    "target_value) VALUES ($1, $2, $3, $4, $5) RETURNING id",
                    {Report.Name(), Text(std::int64_t{Report.Frequency()}),
                     Text(std::int64_t{Report.FileFormat()}),
                     Text(std::int64_t{Report.TargetType()}), Report.TargetValue()})
            .Int(0, 0));
}

// False when no report has the ID.
bool TPostgresqlEventStore::ModReport(const TCommonReportItem& Report) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    return FWriter
               ->Query("UPDATE reports SET name = $2, frequency = $3, file_format = $4, "
                       "target_type = $5, target_value = $6 WHERE id = $1",
                       {Text(Report.ID()), Report.Name(), Text(std::int64_t{Report.Frequency()}),
                        Text(std::int64_t{Report.FileFormat()}),
                        Text(std::int64_t{Report.TargetType()}), Report.TargetValue()})
               .Affected() > 0;
}

// False when no report had the ID.
bool TPostgresqlEventStore::DelReport(std::uint64_t ID) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    return FWriter->Query("DELETE FROM reports WHERE id = $1", {Text(ID)}).Affected() > 0;
}

// 0 both for an unknown report and for one never run.
TDateTime TPostgresqlEventStore::ReportLastRun(std::uint64_t ID) {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    TPgResult row = FReader->Query("SELECT last_run FROM reports WHERE id = $1", {Text(ID)});
    return row.Rows() == 1 ? row.Real(0, 0) : 0;
}

// Sets last_run whatever it held, unlike ClaimReportRun.
void TPostgresqlEventStore::SetReportLastRun(std::uint64_t ID, TDateTime Time) {
    std::lock_guard lock(FWriteLock);
    FWriter->EnsureConnected();
    FWriter->Query("UPDATE reports SET last_run = $1 WHERE id = $2", {RealText(Time), Text(ID)});
}

// The whole database's size on disk, all machines, tables and indexes included.
std::uint64_t TPostgresqlEventStore::SizeBytes() {
    std::lock_guard lock(FReadLock);
    FReader->EnsureConnected();
    return static_cast<std::uint64_t>(
        FReader->Query("SELECT pg_database_size(current_database())").Int(0, 0));
}

}  // namespace nimbrel::service
