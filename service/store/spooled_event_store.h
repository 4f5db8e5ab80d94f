// A server store with a local spool for its outages: batches the server cannot take (it is
// unreachable, or refuses them) go to a bounded SQLite file in the service's state, and a
// forwarding thread hands them over in order once the server is back. While the spool holds
// anything, new batches join it behind the older ones, so that the server receives every
// machine's operations in the order they were recorded; a service restarted with a non-empty
// spool forwards it first.
//
// Beyond the bound a batch is dropped and counted; when the server is back, the count goes into
// its log as a gap record ("... operations were lost ..."), the entry the viewer's log shows.
// A batch the server refuses again and again (kMaxRefusals times, the server up) is dropped and
// counted the same way, so that one bad batch cannot hold back all later ones.
//
// Log entries written while the server is away are spooled too. Queries and the other writes
// need the server: while it is away they raise, and the viewer shows the error.
//
// Every batch carries its identity (this run of the service, a sequence number) to the server,
// which keeps the last one it stored in the machine's progress row within the batch's
// transaction: a batch whose commit the server made but whose acknowledgement the connection
// lost is spooled or forwarded again, and the server then stores nothing.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "store/event_store.h"

namespace nimbrel::service {

class TSpooledEventStore final : public IEventStore {
  public:
    using TConnect = std::function<std::unique_ptr<IEventStore>()>;
    // What the spool tells the service's log (the log itself writes into this store).
    using TReport = std::function<void(TLogItemSeverity, const std::string&)>;

    // Connect makes the server store (raising when it cannot); SpoolPath is the spool's file,
    // made when missing; BoundBytes its bound. Connects once at once; when that fails, the
    // service starts anyway and the forwarding thread keeps trying.
    TSpooledEventStore(TConnect Connect, std::string SpoolPath, std::uint64_t BoundBytes,
                       TReport Report);
    ~TSpooledEventStore() override;
    TSpooledEventStore(const TSpooledEventStore&) = delete;
    TSpooledEventStore& operator=(const TSpooledEventStore&) = delete;

    // Never raises for an outage: the batch is stored, spooled or (beyond the bound) counted.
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
    std::string Location() override;
    std::uint64_t SizeBytes() override;

    struct TCounters {
        std::uint64_t SpooledOperations = 0;    // put into the spool since the start
        std::uint64_t ForwardedOperations = 0;  // handed from the spool to the server
        std::uint64_t DroppedOperations = 0;    // beyond the bound or refused for good
        std::uint64_t PendingBytes = 0;         // in the spool now
        bool Connected = false;
    };
    TCounters Counters();
    // Waits until the spool is empty (true) or Seconds have passed (false).
    bool WaitUntilForwarded(double Seconds);

    static constexpr int kMaxRefusals = 5;

  private:
    IEventStore& Server();
    void Spool(std::span<const TOperationRecord> Records, const TIngestProgress& Progress);
    void SpoolLog(TLogItemSeverity Severity, const std::string& Message, TDateTime TimeStamp);
    void Forward();
    bool ForwardOne();
    void Exec(const char* Sql);

    TConnect FConnect;
    const std::string FSpoolPath;
    const std::uint64_t FBound;
    TReport FReport;

    std::shared_mutex FServerLock;  // protects FServer (replaced when connecting)
    std::unique_ptr<IEventStore> FServer;

    std::mutex FLock;  // protects the spool database and the fields below
    sqlite3* FSpool = nullptr;
    std::uint64_t FPendingBytes = 0;
    std::uint64_t FPendingBatches = 0;
    std::uint64_t FDroppedUnreported = 0;  // for the next gap record
    TDateTime FLastDropped = 0;            // the time of the last operation dropped
    TCounters FCounters;
    bool FAway = false;  // the service log said the server went away
    bool FStopping = false;
    int FRefusals = 0;
    std::uint64_t FRun = 0;       // this run's identity
    std::uint64_t FSequence = 0;  // the last batch's number in this run
    std::condition_variable FWake;
    std::condition_variable FDrained;
    std::thread FForwarder;
};

// The batch encoding of the spool (also what a test compares).
std::string EncodeOperations(std::span<const TOperationRecord> Records);
std::vector<TOperationRecord> DecodeOperations(std::string_view Data);

}  // namespace nimbrel::service
