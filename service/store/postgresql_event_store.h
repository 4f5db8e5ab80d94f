// The server store: one PostgreSQL database that the services of many machines can share.
//
// The operations table is partitioned by day of their time (declarative range partitioning on
// the time, one partition per day, made when the first operation of a day arrives), so that
// retention drops whole partitions instead of deleting rows. A batch is one transaction: its
// operations go in by COPY, the nodes' summaries by one update.
//
// The schema is made and upgraded by the service under an advisory lock (services of several
// machines may start at once); its version is in the table schema_version. A database of a newer
// version is not opened.
//
// Writes go through one connection and queries through another (FWriteLock, FReadLock). The
// writer caches the IDs of nodes, users and processes it has seen (under FWriteLock), so that a
// batch costs no look-up for names it knows; the queries read the database, which other services
// may have written.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/event_store.h"
#include "store/machine.h"
#include "store/page_ends.h"
#include "store/postgresql_connection.h"

namespace nimbrel::service {

class TPostgresqlEventStore final : public IEventStore {
  public:
    // Connects to the database that ConnectionString (a libpq connection string or URI) names,
    // makes or upgrades its schema and registers Machine, whose operations this store writes.
    // Raises EPostgresqlError when it cannot connect and std::runtime_error when the database is
    // not one this service can use.
    explicit TPostgresqlEventStore(std::string ConnectionString, TMachine Machine = {});
    ~TPostgresqlEventStore() override;

    TPostgresqlEventStore(const TPostgresqlEventStore&) = delete;
    TPostgresqlEventStore& operator=(const TPostgresqlEventStore&) = delete;

    void AddOperations(std::span<const TOperationRecord> Records,
                       const TIngestProgress& Progress = {}) override;
    TIngestProgress BeginIngest() override;
    void EndIngest(const TIngestProgress& Progress) override;
    std::uint64_t OperationCount() override;

    void Children(std::uint64_t ParentID, TFileTreeList& Files) override;
    void Events(std::uint64_t NodeID, const TFilterItem& Filter, TFileOperList& Events) override;
    void Chronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                       TChronologicalList& Rows) override;
    bool ChronologicalPage(const TChronologicalKey* From, bool Backward, std::int32_t Limit,
                           const TFilterItem& Filter, TChronologicalList& Rows) override;
    void FindFiles(const std::string& Pattern, TFileTreeList& Files) override;
    void Users(TIdentifiedNameDict<std::uint64_t>& Users) override;
    void Procs(TIdentifiedNameDict<std::uint64_t>& Procs) override;

    void Purge() override;
    std::uint64_t DeleteOlderThan(TDateTime Cutoff) override;

    void AddLog(TLogItemSeverity Severity, const std::string& Message,
                TDateTime TimeStamp) override;
    void GetLog(TCommonLogList& Log) override;
    void EraseLog() override;

    std::string LoadSettingsDocument() override;
    void SaveSettingsDocument(const std::string& Document) override;

    void Reports(TCommonReportList& Reports) override;
    std::uint64_t AddReport(const TCommonReportItem& Report) override;
    bool ModReport(const TCommonReportItem& Report) override;
    bool DelReport(std::uint64_t ID) override;
    TDateTime ReportLastRun(std::uint64_t ID) override;
    void SetReportLastRun(std::uint64_t ID, TDateTime Time) override;

    std::string Location() override { return FLocation; }
    std::uint64_t SizeBytes() override;

    // The same bounds as the embedded store's.
    static constexpr int kMaxReplyRows = 100000;
    static constexpr int kMaxLogEntries = 10000;
    // The schema version this service writes.
    static constexpr int kSchemaVersion = 3;

    // The days (TDateTime's whole days) that have a partition, oldest first.
    std::vector<std::int64_t> PartitionDays();

    bool ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) override;

    // This service's machine in the database.
    std::uint64_t MachineID() const { return FMachineID; }

  private:
    struct TMachineRow {
        std::uint64_t ID;
        std::string Name;
    };
    // The machines that have files, by name; their names prefix full paths when there are two
    // or more (the reader's connection, FReadLock held).
    std::vector<TMachineRow> MachinesWithFiles();
    bool NodeExists(std::uint64_t ID);
    void MakeSchema();
    std::uint64_t RegisterMachine();
    void LoadPartitionsLocked();
    void EnsurePartitions(std::span<const TOperationRecord> Records);
    void AddBatch(std::span<const TOperationRecord> Records, const TIngestProgress& Progress);
    void SaveProgress(const TIngestProgress& Progress, bool Running);
    std::uint64_t NodeOf(const std::string& Path, std::vector<std::string>& Created,
                         std::vector<std::uint64_t>& Touched);
    std::uint64_t NameID(std::unordered_map<std::string, std::uint64_t>& Cache,
                         const char* Table, const std::string& Name,
                         std::vector<std::string>& Created);
    void ForgetCaches();

    std::string FLocation;
    const TMachine FMachine;
    std::uint64_t FMachineID = 0;
    std::mutex FWriteLock;  // protects FWriter, FPartitions and the three caches
    std::unique_ptr<TPgConnection> FWriter;
    std::set<std::int64_t> FPartitions;
    std::int64_t FPurgeGeneration = -1;  // the purges counted when the caches were last valid
    std::mutex FReadLock;  // protects FReader
    std::unique_ptr<TPgConnection> FReader;
    TPageEnds FPageEnds;  // under FReadLock

    std::unordered_map<std::string, std::uint64_t> FNodeIds;  // full path to node ID
    std::unordered_map<std::string, std::uint64_t> FUserIds;
    std::unordered_map<std::string, std::uint64_t> FProcIds;
};

}  // namespace nimbrel::service
