// What nimbreld does for each command of the viewer: the store's queries, the settings, the log,
// the reports and the mail.
#pragma once

#include "core/service_log.h"
#include "core/service_settings.h"
#include "mail/mailer.h"
#include "server/monitoring_server.h"
#include "store/event_store.h"

namespace nimbrel::service {

// A declaration is enough because the runner is only held by reference.
class IReportRunner;

// The implementation that does the work; behind the HTTP face it is reached through a
// TAuditedServer, which records the changes.
class TMonitoringService final : public IMonitoringServer {
  public:
    // Every collaborator is held by reference, never owned: each must outlive this object.
    TMonitoringService(IEventStore& Store, TServiceSettings& Settings, TServiceLog& Log,
                       IMailer& Mailer, IReportRunner& Reports)
        : FStore(Store), FSettings(Settings), FLog(Log), FMailer(Mailer), FReports(Reports) {}

    void GetSettings(TCommonSettings& Settings) override;
    void SetSettings(const TCommonSettings& Settings) override;
    void EmailTest(const TEmailSettings& Settings, const std::string& Address) override;
    void EraseLog() override;
    void GetLog(TCommonLogList& Log) override;
    void GetFiles(std::uint64_t ParentID, TFileTreeList& Files) override;
    void GetEvents(std::uint64_t NodeID, const TFilterItem& Filter, TFileOperList& Events) override;
    void GetUsers(TIdentifiedNameDict<std::uint64_t>& Users) override;
    void GetProcs(TIdentifiedNameDict<std::uint64_t>& Procs) override;
    void GetCurrProcs(TIdentifiedNameDict<std::uint32_t>& Procs) override;
    void FindFile(const std::string& Pattern, TFileTreeList& Files) override;
    void PurgeDatabase() override;
    void GetChronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                          TChronologicalList& Rows) override;
    void GetReports(TCommonReportList& Reports) override;
    void AddReport(const TCommonReportItem& Report) override;
    void ModReport(const TCommonReportItem& Report) override;
    void DelReport(std::uint64_t ID) override;
    void RunReport(std::uint64_t ID) override;

  private:
    // Source of the file tree, events, name tables, log and reports.
    IEventStore& FStore;
    // Read and replaced whole by GetSettings and SetSettings.
    TServiceSettings& FSettings;
    TServiceLog& FLog;
    // Used only by EmailTest.
    IMailer& FMailer;
    IReportRunner& FReports;
};

}  // namespace nimbrel::service
