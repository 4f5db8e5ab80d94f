/*
 * Every change is first forwarded to the inner server and only then recorded with the requesting
 * address, so a call that throws leaves no audit line. The reads and the e-mail test are forwarded
 * in the header without any record.
 */
#include "protocol/audited_server.h"

namespace nimbrel::service {
namespace {

std::string Quoted(const std::string& Text) {
    return "\"" + Text + "\"";
}

// For a report named Daily with target /x/daily.csv this gives "Daily" (/x/daily.csv).
std::string ReportText(const TCommonReportItem& Report) {
    return Quoted(Report.Name()) + " (" + Report.TargetValue() + ")";
}

}  // namespace

void TAuditedServer::SetSettings(const TCommonSettings& Settings) {
    // The stored settings are read before they are replaced, so the comparison below is against
    // the old password rather than the new one.
    TCommonSettings before;
    FInner.GetSettings(before);
    FInner.SetSettings(Settings);
    const bool newPassword = before.UserPassword() != Settings.UserPassword();
    // The record says only whether the password changed, never what it is.
    FAudit.Record(newPassword ? "Settings changed, with a new password," : "Settings changed",
                  FAddress);
}

void TAuditedServer::EraseLog() {
    FInner.EraseLog();
    FAudit.Record("The log was erased", FAddress);
}

void TAuditedServer::PurgeDatabase() {
    FInner.PurgeDatabase();
    FAudit.Record("The database was purged", FAddress);
}

void TAuditedServer::AddReport(const TCommonReportItem& Report) {
    FInner.AddReport(Report);
    FAudit.Record("Report " + ReportText(Report) + " added", FAddress);
}

void TAuditedServer::ModReport(const TCommonReportItem& Report) {
    FInner.ModReport(Report);
    // Both the ID and the new name and target are recorded, so a renamed report can still be
    // traced.
    FAudit.Record("Report " + std::to_string(Report.ID()) + " changed to " + ReportText(Report),
                  FAddress);
}

void TAuditedServer::DelReport(std::uint64_t ID) {
    FInner.DelReport(ID);
    FAudit.Record("Report " + std::to_string(ID) + " deleted", FAddress);
}

}  // namespace nimbrel::service
