// One request's view of the service that records, with the requesting address, every change an
// auditor asks about: settings, purge, log erasure and reports. Everything else passes through.
#pragma once

#include <string>

#include "core/audit_trail.h"
#include "server/monitoring_server.h"

namespace nimbrel::service {

// Holds references only, so Inner and Audit must outlive it; THttpServer::Handle builds one on the
// stack for each authenticated request with that request's remote address.
class TAuditedServer final : public IMonitoringServer {
  public:
    // Address is kept as given and appended to each record the audit trail makes.
    TAuditedServer(IMonitoringServer& Inner, TAuditTrail& Audit, std::string Address)
        : FInner(Inner), FAudit(Audit), FAddress(std::move(Address)) {}

    void GetSettings(TCommonSettings& Settings) override { FInner.GetSettings(Settings); }
    void SetSettings(const TCommonSettings& Settings) override;
    // Passed through unrecorded although it sends mail; only the calls defined in the .cpp leave
    // audit lines.
    void EmailTest(const TEmailSettings& Settings, const std::string& Address) override {
        FInner.EmailTest(Settings, Address);
    }
    void EraseLog() override;
    void GetLog(TCommonLogList& Log) override { FInner.GetLog(Log); }
    void GetFiles(std::uint64_t ParentID, TFileTreeList& Files) override {
        FInner.GetFiles(ParentID, Files);
    }
    void GetEvents(std::uint64_t NodeID, const TFilterItem& Filter,
                   TFileOperList& Events) override {
        FInner.GetEvents(NodeID, Filter, Events);
    }
    void GetUsers(TIdentifiedNameDict<std::uint64_t>& Users) override { FInner.GetUsers(Users); }
    void GetProcs(TIdentifiedNameDict<std::uint64_t>& Procs) override { FInner.GetProcs(Procs); }
    void GetCurrProcs(TIdentifiedNameDict<std::uint32_t>& Procs) override {
        FInner.GetCurrProcs(Procs);
    }
    void FindFile(const std::string& Pattern, TFileTreeList& Files) override {
        FInner.FindFile(Pattern, Files);
    }
    void PurgeDatabase() override;
    void GetChronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                          TChronologicalList& Rows) override {
        FInner.GetChronological(Limit, Offset, Filter, Rows);
    }
    void GetReports(TCommonReportList& Reports) override { FInner.GetReports(Reports); }
    void AddReport(const TCommonReportItem& Report) override;
    void ModReport(const TCommonReportItem& Report) override;
    void DelReport(std::uint64_t ID) override;
    // Running a report is not recorded; only adding, changing and deleting reports are.
    void RunReport(std::uint64_t ID) override { FInner.RunReport(ID); }

  private:
    // The server that does the work; every call ends there, recorded or not.
    IMonitoringServer& FInner;
    // Shared by all requests of one THttpServer; each request brings its own FAddress.
    TAuditTrail& FAudit;
    std::string FAddress;
};

}  // namespace nimbrel::service
