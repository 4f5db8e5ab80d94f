/*
 * Runs reports on demand (Run) or on schedule (RunDue); both take reports from the store and hand
 * each to Execute. Execute pages the operations of the report's last period into a table, then
 * writes it to a file or mails it. RunDue keeps each report's last run in the store and claims it
 * before running, so one period is run once. Execute holds FRunLock, so only one report is built
 * at a time.
 */
#include "reports/report_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "reports/operation_text.h"
#include "reports/report_table.h"
#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

// The system's reason, and where the service may write when the reason is a permission.
std::string CannotWrite(const std::string& Path, int Error) {
    std::string text = "Cannot write " + Path + ": " + std::strerror(Error);
    // The account hint is added only for permission and read-only filesystem errors; other errors
    // carry just the system's text.
    if (Error == EACCES || Error == EPERM || Error == EROFS) {
        text +=
            " (the service writes reports as its own account, nimbrel; under its systemd "
            "unit only /var/lib/nimbreld/reports is writable)";
    }
    return text;
}

std::string Lookup(const TIdentifiedNameDict<std::uint64_t>& Names, std::uint64_t ID) {
    std::string name;
    // An ID missing from the dictionary shows as "Unknown" instead of failing the row.
    return Names.TryGetValue(ID, name) ? name : "Unknown";
}

}  // namespace

// Example: hourly gives 1/24, about 0.0417 day, so an hourly report covers the hour before now;
// monthly and any unlisted frequency count as 30 days.
double TReportRunner::PeriodDays(TReportFrequency Frequency) {
    switch (Frequency) {
        case rfHourly:
            return 1.0 / 24;
        case rfDaily:
            return 1;
        case rfWeekly:
            return 7;
        case rfMonthly:
        default:
            return 30;
    }
}

void TReportRunner::Run(std::uint64_t ID) {
    TCommonReportList reports;
    FStore.Reports(reports);
    // The first report whose ID matches is run; the search ends there.
    for (const TCommonReportItem* report : reports) {
        if (report->ID() == ID) {
            // The viewer shows the reason; the log keeps it too, as for a scheduled run.
            try {
                Execute(*report, FClock.Now());
            } catch (const std::exception& e) {
                FLog.Error("Report \"" + report->Name() + "\" failed: " + e.what());
                throw;
            }
            return;
        }
    }
    throw ESoftException("Unknown report " + std::to_string(ID));
}

int TReportRunner::RunDue() {
    const TDateTime now = FClock.Now();
    TCommonReportList reports;
    FStore.Reports(reports);
    int ran = 0;
    for (const TCommonReportItem* report : reports) {
        const TDateTime last = FStore.ReportLastRun(report->ID());
        // A zero last run means the report was never seen: now is stored and the report is
        // skipped, so its first run comes one full period later.
        if (last == 0) {
            FStore.SetReportLastRun(report->ID(), now);  // its first period starts now
            continue;
        }
        // Example: a daily report last run at day 100.5 becomes due once now reaches 101.5.
        if (now < last + PeriodDays(report->Frequency())) {
            continue;
        }
        // The next period starts now whether or not this run succeeds: a failing target is
        // retried once per period, not once per scheduler tick. Of the services sharing a store,
        // the one that claims the run first runs it.
        if (!FStore.ClaimReportRun(report->ID(), last, now)) {
            continue;
        }
        try {
            Execute(*report, now);
            ++ran;
        } catch (const std::exception& e) {
            FLog.Error("Report \"" + report->Name() + "\" failed: " + e.what());
        }
    }
    return ran;
}

void TReportRunner::Execute(const TCommonReportItem& Report, TDateTime Now) {
    std::lock_guard lock(FRunLock);
    // The period ends at Now and reaches back one period length.
    const TDateTime from = Now - PeriodDays(Report.Frequency());
    TReportTable table;
    table.Caption = Report.Name() + ": operations from " + OperationTimeText(from) + " to " +
                    OperationTimeText(Now);
    table.Headings = {"Time", "File", "Operation", "Details", "User", "Process"};
    TIdentifiedNameDict<std::uint64_t> users, procs;
    FStore.Users(users);
    FStore.Procs(procs);
    TFilterItem filter;
    filter.SetPastDate(from);
    constexpr int kPage = 1000;
    // Offsets go 0, 1000, 2000 and stay below kMaxRows, so at most 100 pages are read.
    for (int offset = 0; offset < kMaxRows; offset += kPage) {
        TChronologicalList page;
        FStore.Chronological(kPage, offset, filter, page);
        for (const TChronologicalItem* row : page) {
            // The filter only bounds the start, so rows at or after Now are dropped here.
            if (row->TimeStamp() >= Now) {
                continue;
            }
            table.Rows.push_back({OperationTimeText(row->TimeStamp()), row->FileName(),
                                  std::string(OperKindName(row->Kind())), OperationDetails(*row),
                                  Lookup(users, row->UserID()), Lookup(procs, row->ProcID())});
        }
        // A page shorter than kPage means the store has no more rows.
        if (page.Count() < kPage) {
            break;
        }
    }
    const auto format = static_cast<TReportFormat>(Report.FileFormat());
    if (Report.TargetType() == ttFile) {
        // An empty or relative target is refused before anything is written.
        if (Report.TargetValue().empty() || Report.TargetValue().front() != '/') {
            throw ESoftException("The report's file must be a full path: \"" +
                                 Report.TargetValue() + "\"");
        }
        // Written beside and renamed over, so that a reader never sees half a report.
        const std::string temporary = Report.TargetValue() + ".part";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) {
                throw std::runtime_error(CannotWrite(temporary, errno));
            }
            out.exceptions(std::ios::badbit | std::ios::failbit);
            WriteReportTable(table, format, out);
            out.close();
        }
        if (std::rename(temporary.c_str(), Report.TargetValue().c_str()) != 0) {
            // errno is saved before the remove, which could overwrite it.
            const int error = errno;
            std::remove(temporary.c_str());
            throw std::runtime_error(CannotWrite(Report.TargetValue(), error));
        }
        FLog.Info("Report \"" + Report.Name() + "\" written to " + Report.TargetValue());
        return;
    }
    std::ostringstream out;
    WriteReportTable(table, format, out);
    TMailMessage message;
    message.To = Report.TargetValue();
    message.Subject = "Report " + Report.Name();
    message.Body = table.Caption + "\r\n" + std::to_string(table.Rows.size()) + " operations.\r\n";
    message.AttachmentName = "report." + std::string(ReportExtension(format));
    message.AttachmentType = ReportMediaType(format);
    message.Attachment = out.str();
    const TCommonSettings settings = FSettings.Get();
    // The table is built first, so an off mailer is found only after the store has been read.
    if (!settings.Email().Enabled()) {
        throw ESoftException("Outgoing e-mail is off in the settings");
    }
    FMailer.Send(settings.Email(), message);
    FLog.Info("Report \"" + Report.Name() + "\" mailed to " + Report.TargetValue());
}

}  // namespace nimbrel::service
