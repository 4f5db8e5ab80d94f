/*
 * Carries out each viewer command by delegating to the event store, the service settings, the
 * mailer, the report runner or the running-process list. A condition the viewer should see as a
 * message (an unknown report ID, an overlong search pattern or a test mail that failed) is thrown
 * as ESoftException. Nothing here records who asked; that is TAuditedServer's task.
 */
#include "protocol/monitoring_service.h"

#include "protocol/running_processes.h"
#include "reports/report_runner.h"
#include "types/soft_exception.h"

namespace nimbrel::service {

void TMonitoringService::GetSettings(TCommonSettings& Settings) {
    Settings = FSettings.Get();
}

void TMonitoringService::SetSettings(const TCommonSettings& Settings) {
    // Who changed them is recorded by the HTTP face, which knows the requesting address.
    FSettings.Set(Settings);
}

void TMonitoringService::EmailTest(const TEmailSettings& Settings, const std::string& Address) {
    // The recipient is the Address argument; only the server settings come from Settings.
    TMailMessage message;
    message.To = Address;
    message.Subject = "Test message from the monitoring service";
    message.Body = "This message tests the monitoring service's e-mail settings.\r\n";
    try {
        FMailer.Send(Settings, message);
    } catch (const std::exception& e) {
        FLog.Warning("The test message to " + Address + " was not sent: " + e.what());
        // The failure is both logged here and returned to the viewer with the mailer's reason; on
        // success only the info line is written.
        throw ESoftException(std::string("The test message was not sent: ") + e.what());
    }
    FLog.Info("Test message sent to " + Address);
}

void TMonitoringService::EraseLog() {
    FStore.EraseLog();
}

void TMonitoringService::GetLog(TCommonLogList& Log) {
    FStore.GetLog(Log);
}

void TMonitoringService::GetFiles(std::uint64_t ParentID, TFileTreeList& Files) {
    FStore.Children(ParentID, Files);
}

void TMonitoringService::GetEvents(std::uint64_t NodeID, const TFilterItem& Filter,
                                   TFileOperList& Events) {
    FStore.Events(NodeID, Filter, Events);
}

void TMonitoringService::GetUsers(TIdentifiedNameDict<std::uint64_t>& Users) {
    FStore.Users(Users);
}

void TMonitoringService::GetProcs(TIdentifiedNameDict<std::uint64_t>& Procs) {
    FStore.Procs(Procs);
}

void TMonitoringService::GetCurrProcs(TIdentifiedNameDict<std::uint32_t>& Procs) {
    // Read live from /proc rather than from the store, so it lists what runs now, not what was
    // recorded.
    ReadRunningProcesses(Procs);
}

void TMonitoringService::FindFile(const std::string& Pattern, TFileTreeList& Files) {
    // Every name is matched against the pattern: a pattern longer than any path would only
    // make the search slow.
    constexpr std::size_t kMaxPattern = 4096;
    // A pattern of 4096 characters is searched; one of 4097 is refused before the store is asked.
    if (Pattern.size() > kMaxPattern) {
        throw ESoftException("The search pattern is longer than " + std::to_string(kMaxPattern) +
                             " characters");
    }
    FStore.FindFiles(Pattern, Files);
}

void TMonitoringService::PurgeDatabase() {
    FStore.Purge();
}

void TMonitoringService::GetChronological(std::int32_t Limit, std::int32_t Offset,
                                          const TFilterItem& Filter, TChronologicalList& Rows) {
    FStore.Chronological(Limit, Offset, Filter, Rows);
}

void TMonitoringService::GetReports(TCommonReportList& Reports) {
    FStore.Reports(Reports);
}

void TMonitoringService::AddReport(const TCommonReportItem& Report) {
    FStore.AddReport(Report);
}

void TMonitoringService::ModReport(const TCommonReportItem& Report) {
    // The store reports an unknown ID by returning false; here that becomes a message for the
    // viewer, as in DelReport below, while AddReport has no such check.
    if (!FStore.ModReport(Report)) {
        throw ESoftException("Unknown report " + std::to_string(Report.ID()));
    }
}

void TMonitoringService::DelReport(std::uint64_t ID) {
    if (!FStore.DelReport(ID)) {
        throw ESoftException("Unknown report " + std::to_string(ID));
    }
}

void TMonitoringService::RunReport(std::uint64_t ID) {
    // What happens for an ID that does not exist is left to the runner.
    FReports.Run(ID);
}

}  // namespace nimbrel::service
