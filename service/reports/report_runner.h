// The scheduled reports: each runs at its frequency (hourly, daily, weekly, monthly) over the
// operations of its last period, written with the report writers to a file on this machine or
// mailed as an attachment.
//
// A report's first period starts when the scheduler first sees it; its last run is kept in the
// store, so a restarted service neither repeats nor forgets a run.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/clock.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "mail/mailer.h"
#include "store/event_store.h"

namespace nimbrel::service {

// Running one report at once, as the viewer asks.
class IReportRunner {
  public:
    virtual ~IReportRunner() = default;
    // Raises ESoftException for an unknown report, std::runtime_error when it cannot be
    // delivered.
    virtual void Run(std::uint64_t ID) = 0;
};

class TReportRunner final : public IReportRunner {
  public:
    TReportRunner(IEventStore& Store, TServiceSettings& Settings, IMailer& Mailer, IClock& Clock,
                  TServiceLog& Log)
        : FStore(Store), FSettings(Settings), FMailer(Mailer), FClock(Clock), FLog(Log) {}

    // Runs report ID now over its last period. Raises ESoftException for an unknown report and
    // std::runtime_error when the file cannot be written or the mail not sent.
    void Run(std::uint64_t ID) override;
    // Runs every report whose period has ended since its last run; failures are logged and the
    // report is tried again at its next period. Returns how many ran successfully.
    int RunDue();

    // A report's period in days.
    static double PeriodDays(TReportFrequency Frequency);
    // Reports list at most this many operations.
    static constexpr int kMaxRows = 100000;

  private:
    void Execute(const TCommonReportItem& Report, TDateTime Now);

    IEventStore& FStore;
    TServiceSettings& FSettings;
    IMailer& FMailer;
    IClock& FClock;
    TServiceLog& FLog;
    std::mutex FRunLock;  // one report at a time (the scheduler and the viewer may both ask)
};

}  // namespace nimbrel::service
