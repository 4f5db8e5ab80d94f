// Where the service keeps what it records: the file tree by path components, the operations,
// users and processes, its own log, its settings and the scheduled reports.
//
// The one interface behind which the database sits, so that a server database can take the place
// of the embedded one when many machines report to one viewer. Every member is safe to call from
// any thread; queries may run while operations are being added.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "logger/common_log_item.h"
#include "reports/report_item.h"
#include "server/monitoring_server.h"
#include "store/operation_record.h"
#include "tree/chronological_item.h"
#include "tree/file_oper_item.h"
#include "tree/file_tree_item.h"
#include "tree/filter_item.h"
#include "types/identified_name_dict.h"

namespace nimbrel::service {

// How far the ingestion has come: operations received from the engine, and stored. Kept with
// every batch, so that after a crash the next start can say how many were lost at least.
struct TIngestProgress {
    std::uint64_t Received = 0;
    std::uint64_t Stored = 0;
    bool Running = false;  // begun and not ended: a run that ends so was killed or crashed
    // The batch's identity, when its sender may hand it over again (a spool whose
    // acknowledgement was lost): Run names the sender's run, Sequence (from 1) the batch in it.
    // A store that keeps it takes a batch of the same run with a Sequence no later than the last
    // it stored as stored already, and stores nothing. 0: no identity, always stored.
    std::uint64_t Run = 0;
    std::uint64_t Sequence = 0;
};

// Where a page of the chronological list starts: an operation's time and ID (the list's order).
struct TChronologicalKey {
    TDateTime Time = 0;
    std::uint64_t ID = 0;
};

class IEventStore {
  public:
    virtual ~IEventStore() = default;

    // Stores Records in one transaction: all of them or, when it fails (raising), none. Progress,
    // when its Received is not 0, is stored in the same transaction.
    virtual void AddOperations(std::span<const TOperationRecord> Records,
                               const TIngestProgress& Progress = {}) = 0;
    // Begins a run of the ingestion (its progress zero) and returns the progress of the run
    // before, as its last batch or its end left it.
    virtual TIngestProgress BeginIngest() = 0;
    // Ends the run with its final progress.
    virtual void EndIngest(const TIngestProgress& Progress) = 0;
    virtual std::uint64_t OperationCount() = 0;

    // The queries of the protocol; an unknown node raises ESoftException.
    virtual void Children(std::uint64_t ParentID, TFileTreeList& Files) = 0;
    virtual void Events(std::uint64_t NodeID, const TFilterItem& Filter, TFileOperList& Events) = 0;
    virtual void Chronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                               TChronologicalList& Rows) = 0;
    virtual void FindFiles(const std::string& Pattern, TFileTreeList& Files) = 0;
    // The chronological list paged by position rather than by offset, so that a page deep in a
    // long list costs what the first one does: at most Limit operations passing Filter that come
    // after From in time order (Backward: the last Limit before it, still in time order); no
    // From: from the start (Backward: the end). False when the store cannot, and the caller
    // pages by offset with Chronological.
    virtual bool ChronologicalPage(const TChronologicalKey* From, bool Backward, std::int32_t Limit,
                                   const TFilterItem& Filter, TChronologicalList& Rows) {
        (void)From, (void)Backward, (void)Limit, (void)Filter, (void)Rows;
        return false;
    }
    virtual void Users(TIdentifiedNameDict<std::uint64_t>& Users) = 0;
    virtual void Procs(TIdentifiedNameDict<std::uint64_t>& Procs) = 0;

    // Deletes every file, operation, user and process (the log, settings and reports stay).
    virtual void Purge() = 0;
    // Deletes the operations older than Cutoff; returns how many.
    virtual std::uint64_t DeleteOlderThan(TDateTime Cutoff) = 0;

    virtual void AddLog(TLogItemSeverity Severity, const std::string& Message,
                        TDateTime TimeStamp) = 0;
    virtual void GetLog(TCommonLogList& Log) = 0;
    virtual void EraseLog() = 0;

    // The service settings as one document; empty when none was ever saved.
    virtual std::string LoadSettingsDocument() = 0;
    virtual void SaveSettingsDocument(const std::string& Document) = 0;

    virtual void Reports(TCommonReportList& Reports) = 0;
    // Stores Report under a new ID, which it returns.
    virtual std::uint64_t AddReport(const TCommonReportItem& Report) = 0;
    // False when no report has Report's ID, or ID.
    virtual bool ModReport(const TCommonReportItem& Report) = 0;
    virtual bool DelReport(std::uint64_t ID) = 0;
    // When the scheduler last ran a report (0: never).
    virtual TDateTime ReportLastRun(std::uint64_t ID) = 0;
    virtual void SetReportLastRun(std::uint64_t ID, TDateTime Time) = 0;
    // Sets the report's last run to Now when it is still Last; false when another service
    // sharing the store claimed this run first (then this one does not run the report).
    virtual bool ClaimReportRun(std::uint64_t ID, TDateTime Last, TDateTime Now) = 0;

    // Where the database lives, and its size in bytes.
    virtual std::string Location() = 0;
    virtual std::uint64_t SizeBytes() = 0;
};

}  // namespace nimbrel::service
