// The embedded store: one SQLite database in write-ahead-log mode.
//
// The file tree's nodes are also kept in memory (path to ID and back), so that adding an
// operation costs no look-up in the database and results name their files without a walk.
// Writes go through one connection and queries through another, so that in write-ahead-log mode
// a query never waits for the batch being written.
//
// Locks: FWriteLock serialises the writing connection, FReadLock the reading one. FCacheLock
// guards the caches: writers (who hold FWriteLock) take it exclusively to change them, readers
// shared; a writer reads them without it, since only FWriteLock's holder changes them. Order:
// FWriteLock or FReadLock first, then FCacheLock.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/event_store.h"
#include "store/page_ends.h"

namespace nimbrel::service {

class TSqliteEventStore final : public IEventStore {
  public:
    // Opens or creates the database at Path (its directory must exist). Raises std::runtime_error
    // when the file cannot be opened or is not a database of this service.
    explicit TSqliteEventStore(std::string Path);
    ~TSqliteEventStore() override;

    TSqliteEventStore(const TSqliteEventStore&) = delete;
    TSqliteEventStore& operator=(const TSqliteEventStore&) = delete;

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
    bool ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) override;

    std::string Location() override { return FPath; }
    std::uint64_t SizeBytes() override;

    // Replies are bounded so that one query cannot exhaust the service's memory: an event list
    // or a search answers at most this many entries (the first ones in their order).
    static constexpr int kMaxReplyRows = 100000;
    // The log keeps this many newest entries.
    static constexpr int kMaxLogEntries = 10000;

  private:
    class TStatement;

    void Exec(const char* Sql);
    void SaveProgress(const TIngestProgress& Progress, bool Running);
    void LoadCaches();
    std::uint64_t NodeOf(const std::string& Path, std::vector<std::uint64_t>& Touched);
    std::uint64_t NameID(std::unordered_map<std::string, std::uint64_t>& Cache, const char* Table,
                         const std::string& Name);
    void FillTreeItem(std::uint64_t ID, TFileTreeItem& Item);
    std::string FilterClause(const TFilterItem& Filter) const;
    // Appends the row of a chronological query (its columns as kChronologicalColumns names
    // them); FCacheLock is held.
    void AddChronologicalRow(const TStatement& Row, TChronologicalList& Rows);

    const std::string FPath;
    std::mutex FWriteLock;  // protects FDatabase
    sqlite3* FDatabase = nullptr;
    std::mutex FReadLock;  // protects FReader
    sqlite3* FReader = nullptr;
    std::shared_mutex FCacheLock;  // protects the four maps below

    // Full path to node ID; ID to the path (a key of FNodeIds, whose keys never move) and parent.
    struct TNode {
        const std::string* Path;
        std::uint64_t Parent;
    };
    std::unordered_map<std::string, std::uint64_t> FNodeIds;
    std::unordered_map<std::uint64_t, TNode> FNodes;
    std::unordered_map<std::string, std::uint64_t> FUserIds;
    std::unordered_map<std::string, std::uint64_t> FProcIds;
    TPageEnds FPageEnds;  // under FReadLock
};

}  // namespace nimbrel::service
