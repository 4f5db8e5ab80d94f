/*
 * Wraps a server event store with a local SQLite spool that takes operations while the server
 * cannot. While nothing is pending and the server answers, operations and log entries go straight
 * to it; otherwise operations are encoded into the spool, up to a byte bound, and a background
 * thread forwards them oldest first, reconnecting with a doubling backoff. FLock guards the spool
 * and the counters, and FServerLock guards the server pointer: callers take it shared, and the
 * forwarder takes it exclusively only to install a new connection. Operations that do not fit the
 * bound are counted and reported later as one gap entry in the server's log. All other queries go
 * straight to the server and throw a soft exception while it is missing.
 */
#include "store/spooled_event_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <variant>
#include <vector>

#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

// Batches keep the encoded operations with the progress and identity they were sent with. The log
// table holds entries waiting for the server. The dropped table has one row (its id is forced to
// 1) that keeps the count and latest time of lost operations, so the gap survives a restart. IF
// NOT EXISTS lets a reopened spool keep its contents.
constexpr const char* kSpoolSchema = R"sql(
CREATE TABLE IF NOT EXISTS batches (
    id INTEGER PRIMARY KEY,
    operations INTEGER NOT NULL,
    received INTEGER NOT NULL,
    stored INTEGER NOT NULL,
    data BLOB NOT NULL,
    run INTEGER NOT NULL DEFAULT 0,
    sequence INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS log (
    id INTEGER PRIMARY KEY,
    time REAL NOT NULL,
    severity INTEGER NOT NULL,
    msg TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS dropped (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    count INTEGER NOT NULL,
    time REAL NOT NULL);
)sql";

// The retry delay starts at 200 ms and doubles after each failure until it reaches the cap: 200,
// 400, 800, 1600, 3200, 6400, then 10000 ms.
constexpr auto kFirstBackoff = std::chrono::milliseconds(200);
constexpr auto kLastBackoff = std::chrono::seconds(10);

// The value is written as its raw 8 bytes, so the format follows the host's byte order.
void PutU64(std::string& Out, std::uint64_t Value) {
    char bytes[8];
    std::memcpy(bytes, &Value, 8);
    Out.append(bytes, 8);
}

// Text is stored as its length followed by its bytes, so it may contain any byte: "ab" becomes an
// 8-byte 2 followed by 'a' and 'b'.
void PutText(std::string& Out, std::string_view Text) {
    PutU64(Out, Text.size());
    Out.append(Text);
}

// Reads the format back through a cursor over the view. Every read first checks that enough bytes
// remain, so a short or damaged blob throws instead of reading past its end.
class TReader {
  public:
    explicit TReader(std::string_view Data) : FData(Data) {}
    std::uint64_t U64() {
        Need(8);
        std::uint64_t value = 0;
        std::memcpy(&value, FData.data() + FAt, 8);
        FAt += 8;
        return value;
    }
    std::string Text() {
        const std::uint64_t size = U64();
        Need(size);
        std::string text(FData.substr(FAt, size));
        FAt += size;
        return text;
    }
    bool AtEnd() const { return FAt == FData.size(); }

  private:
    void Need(std::uint64_t Size) const {
        // Comparing against the remaining size, rather than adding Size to FAt, means a huge size
        // read from damaged data cannot overflow the sum. FAt never passes the size, so the
        // subtraction does not wrap.
        if (Size > FData.size() - FAt) {
            throw std::runtime_error("A spooled batch is cut short");
        }
    }
    std::string_view FData;
    std::size_t FAt = 0;
};

// A statement of the spool, finalised on every path.
class TSpoolStatement {
  public:
    // With -1 the text is read up to its terminator, but only its first statement is prepared.
    // That is why the multi-statement schema goes through Exec instead.
    TSpoolStatement(sqlite3* Database, const char* Sql) : FDatabase(Database) {
        if (sqlite3_prepare_v2(Database, Sql, -1, &FStatement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("Spool: ") + sqlite3_errmsg(Database));
        }
    }
    ~TSpoolStatement() { sqlite3_finalize(FStatement); }
    TSpoolStatement(const TSpoolStatement&) = delete;
    TSpoolStatement& operator=(const TSpoolStatement&) = delete;
    TSpoolStatement& Int(int Index, std::int64_t Value) {
        sqlite3_bind_int64(FStatement, Index, Value);
        return *this;
    }
    TSpoolStatement& Real(int Index, double Value) {
        sqlite3_bind_double(FStatement, Index, Value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may refer to a temporary
    // that is gone before Step runs.
    TSpoolStatement& Blob(int Index, std::string_view Value) {
        sqlite3_bind_blob64(FStatement, Index, Value.data(), Value.size(), SQLITE_TRANSIENT);
        return *this;
    }
    TSpoolStatement& Text(int Index, std::string_view Value) {
        sqlite3_bind_text64(FStatement, Index, Value.data(), Value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        return *this;
    }
    // Returns true while a row is available and false at the end. Any other result, such as busy,
    // a constraint or an I/O error, becomes an exception carrying SQLite's message.
    bool Step() {
        const int result = sqlite3_step(FStatement);
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            throw std::runtime_error(std::string("Spool: ") + sqlite3_errmsg(FDatabase));
        }
        return result == SQLITE_ROW;
    }
    std::int64_t ColumnInt(int Column) const { return sqlite3_column_int64(FStatement, Column); }
    double ColumnReal(int Column) const { return sqlite3_column_double(FStatement, Column); }
    // SQLite gives a null pointer for NULL and zero-length blobs, which becomes an empty string.
    // The size is read after the pointer, as SQLite asks.
    std::string ColumnBytes(int Column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(FStatement, Column));
        return data == nullptr ? std::string()
                               : std::string(data, static_cast<std::size_t>(
                                                       sqlite3_column_bytes(FStatement, Column)));
    }

  private:
    sqlite3* FDatabase;
    sqlite3_stmt* FStatement = nullptr;
};

}  // namespace

// Each record is written as path, kind, user, process, the timestamp's raw 8 bytes (so the double
// comes back bit for bit), the attributes widened to 64 bits, the index of Info, and then its
// value: text length-prefixed, integers widened, nothing for monostate. Records are concatenated
// with no count, and the decoder maps indices 0 to 3 back by number. For example, Info holding
// std::uint64_t{1} adds an 8-byte index followed by an 8-byte 1.
std::string EncodeOperations(std::span<const TOperationRecord> Records) {
    std::string out;
    for (const TOperationRecord& record : Records) {
        PutText(out, record.Path);
        PutU64(out, static_cast<std::uint64_t>(record.Kind));
        PutText(out, record.User);
        PutText(out, record.Process);
        std::uint64_t time = 0;
        std::memcpy(&time, &record.TimeStamp, 8);
        PutU64(out, time);
        PutU64(out, record.Attributes);
        PutU64(out, record.Info.index());
        std::visit(
            [&out](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    PutText(out, value);
                } else if constexpr (!std::is_same_v<T, std::monostate>) {
                    PutU64(out, value);
                }
            },
            record.Info);
    }
    return out;
}

// Reads records until the view is used up, so an empty blob gives an empty vector. A short blob or
// an unknown Info index throws std::runtime_error.
std::vector<TOperationRecord> DecodeOperations(std::string_view Data) {
    std::vector<TOperationRecord> records;
    TReader in(Data);
    while (!in.AtEnd()) {
        TOperationRecord& record = records.emplace_back();
        record.Path = in.Text();
        record.Kind = static_cast<TOperKind>(in.U64());
        record.User = in.Text();
        record.Process = in.Text();
        const std::uint64_t time = in.U64();
        std::memcpy(&record.TimeStamp, &time, 8);
        // The attributes were widened when written and are narrowed back to 32 bits here.
        record.Attributes = static_cast<std::uint32_t>(in.U64());
        switch (in.U64()) {
            case 0: break;
            case 1: record.Info = static_cast<std::uint32_t>(in.U64()); break;
            case 2: record.Info = in.U64(); break;
            case 3: record.Info = in.Text(); break;
            default: throw std::runtime_error("A spooled batch has an unknown value");
        }
    }
    return records;
}

TSpooledEventStore::TSpooledEventStore(TConnect Connect, std::string SpoolPath,
                                       std::uint64_t BoundBytes, TReport Report)
    : FConnect(std::move(Connect)),
      FSpoolPath(std::move(SpoolPath)),
      FBound(BoundBytes),
      FReport(std::move(Report)) {
    // This run's batches are known by it in the server: a random value, so that no earlier run
    // of this machine (whose last batch the server remembers) has it.
    std::random_device random;
    // The loop makes sure the run is never 0, the value that marks a batch without an identity.
    // The top bit is masked so the value fits SQLite's signed 64-bit integer and comes back
    // unchanged through the int64 casts.
    while (FRun == 0) {
        FRun = (std::uint64_t{random()} << 32 | random()) & 0x7FFFFFFFFFFFFFFF;
    }
    // NOMUTEX turns off SQLite's own serialisation; the forwarder and the callers reach this
    // connection under FLock.
    if (sqlite3_open_v2(FSpoolPath.c_str(), &FSpool,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open may still return a handle holding the message, and null only when SQLite
        // could not allocate one. The handle is closed in either case.
        const std::string message = FSpool != nullptr ? sqlite3_errmsg(FSpool) : "no memory";
        sqlite3_close(FSpool);
        throw std::runtime_error("Cannot open the spool " + FSpoolPath + ": " + message);
    }
    try {
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        // The file gives back what was forwarded, so that the bound is also the disk it takes.
        Exec("PRAGMA auto_vacuum=INCREMENTAL");
        Exec(kSpoolSchema);
        // A spool written before batches had an identity: its batches are forwarded without
        // one, as they were.
        sqlite3_exec(FSpool, "ALTER TABLE batches ADD COLUMN run INTEGER NOT NULL DEFAULT 0",
                     nullptr, nullptr, nullptr);
        // The results are not checked: on a spool that already has these columns the ALTER fails,
        // and that failure is passed over.
        sqlite3_exec(FSpool,
                     "ALTER TABLE batches ADD COLUMN sequence INTEGER NOT NULL DEFAULT 0",
                     nullptr, nullptr, nullptr);
        // Recovers the pending count and byte total left by an earlier run, so the bound and the
        // forwarder take them into account. coalesce turns the NULL sum of an empty table into 0.
        TSpoolStatement pending(FSpool, "SELECT count(*), coalesce(sum(length(data)), 0) FROM batches");
        pending.Step();
        FPendingBatches = static_cast<std::uint64_t>(pending.ColumnInt(0));
        FPendingBytes = static_cast<std::uint64_t>(pending.ColumnInt(1));
        // Restores a gap that was still unreported when the last run ended.
        TSpoolStatement dropped(FSpool, "SELECT count, time FROM dropped WHERE id = 1");
        if (dropped.Step()) {
            FDroppedUnreported = static_cast<std::uint64_t>(dropped.ColumnInt(0));
            FLastDropped = dropped.ColumnReal(1);
        }
    } catch (...) {
        // A constructor that throws runs no destructor, so the handle is closed here before
        // rethrowing.
        sqlite3_close(FSpool);
        throw;
    }
    try {
        // A failed first connection is not fatal. FAway is set so AddOperations spools straight
        // away, and the forwarder keeps retrying with backoff.
        FServer = FConnect();
        FCounters.Connected = true;
    } catch (const std::exception& e) {
        FAway = true;
        FReport(isWarning, std::string("The database is unreachable at the start (") + e.what() +
                               "): operations go to the spool " + FSpoolPath +
                               " until it is back");
    }
    if (FPendingBatches > 0) {
        FReport(isInfo, "The spool " + FSpoolPath + " holds " + std::to_string(FPendingBatches) +
                            " batches from before the start: they are forwarded first");
    }
    // The thread starts last, after everything it reads has been set, and takes FLock itself.
    FForwarder = std::thread([this] { Forward(); });
}

// FStopping is set under FLock so a forwarder waiting on FWake sees it, and its timed waits return
// on it. The thread is joined before the server and the spool are released, because it uses both.
TSpooledEventStore::~TSpooledEventStore() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FForwarder.join();
    FServer.reset();
    sqlite3_close(FSpool);
}

// Runs every statement in Sql, which is how the multi-statement schema is applied, and frees
// SQLite's message once it has been copied.
void TSpooledEventStore::Exec(const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FSpool, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(FSpool);
        sqlite3_free(error);
        throw std::runtime_error("Spool: " + message);
    }
}

// A missing server is reported as a soft exception. ForwardOne rethrows it untouched, so it is
// never counted as a refusal.
IEventStore& TSpooledEventStore::Server() {
    // Callers hold FServerLock (shared).
    if (!FServer) {
        throw ESoftException("The database is unreachable; the service keeps its operations in "
                             "its spool until it is back");
    }
    return *FServer;
}

// FLock held.
void TSpooledEventStore::Spool(std::span<const TOperationRecord> Records,
                               const TIngestProgress& Progress) {
    // The batch is encoded first so its size can be checked against the bound; it is either
    // spooled whole or dropped whole. Example: with a bound of 1 MiB (1,048,576 bytes) and
    // 1,000,000 bytes pending, a 60,000-byte batch makes 1,060,000 and is dropped.
    const std::string data = EncodeOperations(Records);
    if (FPendingBytes + data.size() > FBound) {
        FDroppedUnreported += Records.size();
        FCounters.DroppedOperations += Records.size();
        if (!Records.empty()) {
            // The gap is dated by the newest lost operation, taken from each batch's last record.
            FLastDropped = std::max(FLastDropped, Records.back().TimeStamp);
        }
        // The upsert keeps the single row holding the running total, so the count survives a
        // restart.
        TSpoolStatement save(FSpool,
                             "INSERT INTO dropped (id, count, time) VALUES (1, ?1, ?2) "
                             "ON CONFLICT (id) DO UPDATE SET count = ?1, time = ?2");
        save.Int(1, static_cast<std::int64_t>(FDroppedUnreported)).Real(2, FLastDropped).Step();
        return;
    }
    TSpoolStatement insert(FSpool,
                           "INSERT INTO batches (operations, received, stored, data, run, "
                           "sequence) VALUES (?, ?, ?, ?, ?, ?)");
    insert.Int(1, static_cast<std::int64_t>(Records.size()))
        .Int(2, static_cast<std::int64_t>(Progress.Received))
        .Int(3, static_cast<std::int64_t>(Progress.Stored))
        .Blob(4, data)
        .Int(5, static_cast<std::int64_t>(Progress.Run))
        .Int(6, static_cast<std::int64_t>(Progress.Sequence))
        .Step();
    // The counters change only after the insert succeeded; a failing Step throws and leaves them
    // as they were.
    FPendingBytes += data.size();
    ++FPendingBatches;
    FCounters.SpooledOperations += Records.size();
    // Wakes the forwarder to send this batch on.
    FWake.notify_all();
}

void TSpooledEventStore::AddOperations(std::span<const TOperationRecord> Records,
                                       const TIngestProgress& Progress) {
    std::string awayMessage;
    {
        std::lock_guard lock(FLock);
        // The batch keeps its identity wherever it goes: a commit whose acknowledgement the
        // connection lost sends it to the spool, and the server knows it when it comes again.
        TIngestProgress identified = Progress;
        identified.Run = FRun;
        // The sequence grows under FLock on every call, whether the batch is sent or spooled, so
        // sequence order follows call order.
        identified.Sequence = ++FSequence;
        // A batch goes direct only when the spool is empty and the server is not known to be away,
        // so a new batch never overtakes spooled ones.
        if (FPendingBatches == 0 && !FAway) {
            try {
                // Locks are taken as FLock first and FServerLock second.
                std::shared_lock server(FServerLock);
                Server().AddOperations(Records, identified);
                return;
            } catch (const std::exception& e) {
                // Any failure marks the server as away. The batch then falls through to the spool
                // with the identity it already has.
                FAway = true;
                FCounters.Connected = false;
                awayMessage = std::string("The database went away (") + e.what() +
                              "): operations go to the spool " + FSpoolPath + " (at most " +
                              std::to_string(FBound >> 20) + " MiB) until it is back";
            }
        }
        // Only the change to dropping is reported, so a long outage gives one warning rather than
        // one per batch.
        const bool wasFull = FDroppedUnreported > 0;
        Spool(Records, identified);
        if (!wasFull && FDroppedUnreported > 0) {
            awayMessage += std::string(awayMessage.empty() ? "" : "; ") + "The spool " +
                           FSpoolPath + " is full: operations are dropped and counted until "
                                        "the database is back";
        }
    }
    // The report is made after FLock is released, so a handler that comes back into AddLog can
    // take FLock again.
    if (!awayMessage.empty()) {
        FReport(isWarning, awayMessage);
    }
}

void TSpooledEventStore::SpoolLog(TLogItemSeverity Severity, const std::string& Message,
                                  TDateTime TimeStamp) {
    // The forwarder sends log entries before any batch.
    std::lock_guard lock(FLock);
    TSpoolStatement insert(FSpool, "INSERT INTO log (time, severity, msg) VALUES (?, ?, ?)");
    insert.Real(1, TimeStamp).Int(2, Severity).Text(3, Message).Step();
    FWake.notify_all();
}

void TSpooledEventStore::AddLog(TLogItemSeverity Severity, const std::string& Message,
                                TDateTime TimeStamp) {
    {
        std::unique_lock lock(FLock);
        // Only FAway is checked, so a log entry may go straight to the server even while batches
        // are still waiting.
        if (!FAway) {
            // FLock is released before the server call, so a slow server does not hold up
            // spooling.
            lock.unlock();
            try {
                std::shared_lock server(FServerLock);
                Server().AddLog(Severity, Message, TimeStamp);
                return;
            } catch (const std::exception&) {
            }
        }
    }
    // Reached when the server is away or the direct call failed. That failure does not set FAway;
    // operations decide the outage.
    SpoolLog(Severity, Message, TimeStamp);
}

// Hands one spooled item (a log entry, else the oldest batch, else the gap record) to the
// server. FLock held. False when there was nothing to hand over.
bool TSpooledEventStore::ForwardOne() {
    // The shared lock is held for the whole step, so the connection cannot be replaced in the
    // middle of a hand-over.
    std::shared_lock server(FServerLock);
    IEventStore& store = Server();
    {
        // Log entries are sent first, so what was logged during the outage reaches the server
        // before more batches.
        TSpoolStatement log(FSpool, "SELECT id, time, severity, msg FROM log ORDER BY id LIMIT 1");
        if (log.Step()) {
            store.AddLog(static_cast<TLogItemSeverity>(log.ColumnInt(2)), log.ColumnBytes(3),
                         log.ColumnReal(1));
            TSpoolStatement erase(FSpool, "DELETE FROM log WHERE id = ?");
            // The entry is deleted only after the server accepted it; a crash in between sends it
            // again.
            erase.Int(1, log.ColumnInt(0)).Step();
            return true;
        }
    }
    TSpoolStatement batch(FSpool,
                          "SELECT id, operations, received, stored, data, run, sequence "
                          "FROM batches ORDER BY id LIMIT 1");
    if (batch.Step()) {
        const std::string data = batch.ColumnBytes(4);
        const std::vector<TOperationRecord> records = DecodeOperations(data);
        TIngestProgress progress;
        progress.Received = static_cast<std::uint64_t>(batch.ColumnInt(2));
        progress.Stored = static_cast<std::uint64_t>(batch.ColumnInt(3));
        progress.Running = true;
        progress.Run = static_cast<std::uint64_t>(batch.ColumnInt(5));
        progress.Sequence = static_cast<std::uint64_t>(batch.ColumnInt(6));
        try {
            store.AddOperations(records, progress);
        } catch (const ESoftException&) {
            throw;
        } catch (const std::exception& e) {
            // Refused again and again with the server up: dropped and counted, so that it does
            // not hold back everything behind it.
            bool up = false;
            // OperationCount checks whether the server still answers. If it does not, the refusal
            // is the connection's, and the batch stays to be retried.
            try {
                store.OperationCount();
                up = true;
            } catch (...) {
            }
            // FRefusals counts refusals in a row while the server answers. Only the
            // kMaxRefusals-th one drops the batch; earlier ones rethrow so Forward backs off and
            // retries.
            if (!up || ++FRefusals < kMaxRefusals) {
                throw;
            }
            FRefusals = 0;
            FDroppedUnreported += records.size();
            FCounters.DroppedOperations += records.size();
            if (!records.empty()) {
                FLastDropped = std::max(FLastDropped, records.back().TimeStamp);
            }
            // Straight into the server's log: the service's log would come back to this lock.
            store.AddLog(isError,
                         std::string("A spooled batch of ") + std::to_string(records.size()) +
                             " operations was refused " + std::to_string(kMaxRefusals) +
                             " times and is dropped: " + e.what(),
                         FLastDropped);
        }
        // Reset after a success or a drop, so the next batch starts again from zero.
        FRefusals = 0;
        TSpoolStatement erase(FSpool, "DELETE FROM batches WHERE id = ?");
        erase.Int(1, batch.ColumnInt(0)).Step();
        // Subtracts the same encoded size that Spool added.
        FPendingBytes -= data.size();
        --FPendingBatches;
        FCounters.ForwardedOperations += records.size();
        // Gives up to 256 free pages back to the file system after each batch, which works because
        // of auto_vacuum=INCREMENTAL. This way the file shrinks as the spool drains.
        sqlite3_exec(FSpool, "PRAGMA incremental_vacuum(256)", nullptr, nullptr, nullptr);
        return true;
    }
    // The gap entry is sent only once every spooled batch has gone, dated by the newest lost
    // operation.
    if (FDroppedUnreported > 0) {
        const std::uint64_t dropped = FDroppedUnreported;
        // The gap record: what the viewer's log shows of the operations that never arrive.
        store.AddLog(isError,
                     std::to_string(dropped) +
                         " operations were lost while the database was away: the spool " +
                         FSpoolPath + " was full (" + std::to_string(FBound >> 10) + " KiB)",
                     FLastDropped);
        // Cleared in memory and on disk together, so a restart does not report the gap again.
        FDroppedUnreported = 0;
        Exec("DELETE FROM dropped");
        return true;
    }
    return false;
}

void TSpooledEventStore::Forward() {
    auto backoff = kFirstBackoff;
    std::unique_lock lock(FLock);
    std::uint64_t forwardedInOutage = 0;
    while (!FStopping) {
        bool pendingLog = false;
        {
            // Pending log entries are not counted in memory, so the table is asked directly.
            TSpoolStatement log(FSpool, "SELECT EXISTS (SELECT 1 FROM log)");
            log.Step();
            pendingLog = log.ColumnInt(0) != 0;
        }
        // The forwarder is idle only when there are no batches, no gap and no log entries, and the
        // server is not away. It then wakes WaitUntilForwarded and sleeps until a write or a stop.
        bool idle = FPendingBatches == 0 && FDroppedUnreported == 0 && !pendingLog && !FAway;
        if (idle) {
            FDrained.notify_all();
            // There is no predicate here: a spurious wake-up just runs the loop again.
            FWake.wait(lock);
            continue;
        }
        bool serverMissing = false;
        {
            std::shared_lock server(FServerLock);
            serverMissing = !FServer;
        }
        if (serverMissing) {
            // FLock is released while connecting, because FConnect may block and callers must
            // still be able to spool.
            lock.unlock();
            std::unique_ptr<IEventStore> made;
            try {
                made = FConnect();
            } catch (const std::exception&) {
            }
            if (made) {
                // The exclusive lock waits for current readers before the new connection is
                // installed.
                std::unique_lock server(FServerLock);
                FServer = std::move(made);
            }
            lock.lock();
            if (!made) {
                // The wait ends early only on a stop. The delay then doubles toward the cap.
                FWake.wait_for(lock, backoff, [this] { return FStopping; });
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
                continue;
            }
        }
        try {
            // The batch is counted before ForwardOne deletes it, so the total can be reported once
            // the spool is empty.
            if (FPendingBatches > 0) {
                // Counted before the batch goes, for the report when the spool is empty.
                TSpoolStatement next(FSpool, "SELECT operations FROM batches ORDER BY id LIMIT 1");
                if (next.Step()) {
                    forwardedInOutage += static_cast<std::uint64_t>(next.ColumnInt(0));
                }
            }
            // ForwardOne returns false when nothing is left. If the server was away, the outage is
            // over at this point.
            if (!ForwardOne() && FAway) {
                // Everything is over: the server is back and the spool empty.
                FAway = false;
                FCounters.Connected = true;
                const std::uint64_t forwarded = forwardedInOutage;
                forwardedInOutage = 0;
                // The report is made outside FLock for the same reason as in AddOperations.
                lock.unlock();
                FReport(isInfo, "The database is back: " + std::to_string(forwarded) +
                                    " operations forwarded from the spool " + FSpoolPath);
                lock.lock();
            }
            // Any successful step resets the delay to 200 ms.
            backoff = kFirstBackoff;
        } catch (const std::exception&) {
            // Takes back the count of the batch that stayed in the spool. The check on
            // forwardedInOutage keeps the subtraction from wrapping below zero.
            if (FPendingBatches > 0 && forwardedInOutage > 0) {
                TSpoolStatement next(FSpool, "SELECT operations FROM batches ORDER BY id LIMIT 1");
                if (next.Step()) {
                    forwardedInOutage -= static_cast<std::uint64_t>(next.ColumnInt(0));
                }
            }
            // Any failure, including a decoding error, is treated as the server being away and
            // leads to a backoff wait.
            FAway = true;
            FCounters.Connected = false;
            FWake.wait_for(lock, backoff, [this] { return FStopping; });
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
        }
    }
}

TSpooledEventStore::TCounters TSpooledEventStore::Counters() {
    std::lock_guard lock(FLock);
    // A snapshot taken under FLock, with PendingBytes filled in from the live total.
    TCounters counters = FCounters;
    counters.PendingBytes = FPendingBytes;
    return counters;
}

bool TSpooledEventStore::WaitUntilForwarded(double Seconds) {
    std::unique_lock lock(FLock);
    // The predicate is checked before waiting, so the call returns true at once when everything is
    // already forwarded; otherwise it returns false once Seconds pass.
    return FDrained.wait_for(lock, std::chrono::duration<double>(Seconds), [this] {
        return FPendingBatches == 0 && FDroppedUnreported == 0 && !FAway;
    });
}

// The rest needs the server.
#define NIMBREL_SERVER(call)                \
    std::shared_lock server(FServerLock); \
    return Server().call

// Each of these holds FServerLock shared for the whole call, so the forwarder cannot replace the
// connection meanwhile. While there is no server, each throws the soft exception from Server().
TIngestProgress TSpooledEventStore::BeginIngest() { NIMBREL_SERVER(BeginIngest()); }
void TSpooledEventStore::EndIngest(const TIngestProgress& Progress) {
    NIMBREL_SERVER(EndIngest(Progress));
}
std::uint64_t TSpooledEventStore::OperationCount() { NIMBREL_SERVER(OperationCount()); }
void TSpooledEventStore::Children(std::uint64_t ParentID, TFileTreeList& Files) {
    NIMBREL_SERVER(Children(ParentID, Files));
}
void TSpooledEventStore::Events(std::uint64_t NodeID, const TFilterItem& Filter,
                                TFileOperList& Events) {
    NIMBREL_SERVER(Events(NodeID, Filter, Events));
}
void TSpooledEventStore::Chronological(std::int32_t Limit, std::int32_t Offset,
                                       const TFilterItem& Filter, TChronologicalList& Rows) {
    NIMBREL_SERVER(Chronological(Limit, Offset, Filter, Rows));
}
bool TSpooledEventStore::ChronologicalPage(const TChronologicalKey* From, bool Backward,
                                           std::int32_t Limit, const TFilterItem& Filter,
                                           TChronologicalList& Rows) {
    NIMBREL_SERVER(ChronologicalPage(From, Backward, Limit, Filter, Rows));
}
void TSpooledEventStore::FindFiles(const std::string& Pattern, TFileTreeList& Files) {
    NIMBREL_SERVER(FindFiles(Pattern, Files));
}
void TSpooledEventStore::Users(TIdentifiedNameDict<std::uint64_t>& Users) {
    NIMBREL_SERVER(Users(Users));
}
void TSpooledEventStore::Procs(TIdentifiedNameDict<std::uint64_t>& Procs) {
    NIMBREL_SERVER(Procs(Procs));
}
void TSpooledEventStore::Purge() { NIMBREL_SERVER(Purge()); }
std::uint64_t TSpooledEventStore::DeleteOlderThan(TDateTime Cutoff) {
    NIMBREL_SERVER(DeleteOlderThan(Cutoff));
}
void TSpooledEventStore::GetLog(TCommonLogList& Log) { NIMBREL_SERVER(GetLog(Log)); }
void TSpooledEventStore::EraseLog() { NIMBREL_SERVER(EraseLog()); }
std::string TSpooledEventStore::LoadSettingsDocument() { NIMBREL_SERVER(LoadSettingsDocument()); }
void TSpooledEventStore::SaveSettingsDocument(const std::string& Document) {
    NIMBREL_SERVER(SaveSettingsDocument(Document));
}
void TSpooledEventStore::Reports(TCommonReportList& Reports) { NIMBREL_SERVER(Reports(Reports)); }
std::uint64_t TSpooledEventStore::AddReport(const TCommonReportItem& Report) {
    NIMBREL_SERVER(AddReport(Report));
}
bool TSpooledEventStore::ModReport(const TCommonReportItem& Report) {
    NIMBREL_SERVER(ModReport(Report));
}
bool TSpooledEventStore::DelReport(std::uint64_t ID) { NIMBREL_SERVER(DelReport(ID)); }
TDateTime TSpooledEventStore::ReportLastRun(std::uint64_t ID) {
    NIMBREL_SERVER(ReportLastRun(ID));
}
void TSpooledEventStore::SetReportLastRun(std::uint64_t ID, TDateTime Time) {
    NIMBREL_SERVER(SetReportLastRun(ID, Time));
}
bool TSpooledEventStore::ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) {
    NIMBREL_SERVER(ClaimReportRun(ID, Last, Now));
}
// Works with no server, naming the spool instead of throwing.
std::string TSpooledEventStore::Location() {
    std::shared_lock server(FServerLock);
    return FServer ? FServer->Location() : "(unreachable; spooling to " + FSpoolPath + ")";
}
// Reports the server's size, not the spool file's.
std::uint64_t TSpooledEventStore::SizeBytes() { NIMBREL_SERVER(SizeBytes()); }

#undef NIMBREL_SERVER

}  // namespace nimbrel::service
