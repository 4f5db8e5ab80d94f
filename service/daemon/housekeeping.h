// What the service does on its own from time to time: forget operations older than the settings
// keep them, and run the reports that are due.
#pragma once

#include "core/clock.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "reports/report_runner.h"
#include "store/event_store.h"

namespace nimbrel::service {

class THousekeeping {
  public:
    THousekeeping(IEventStore& Store, TServiceSettings& Settings, TReportRunner& Reports,
                  TServiceLog& Log, IClock& Clock)
        : FStore(Store), FSettings(Settings), FReports(Reports), FLog(Log), FClock(Clock) {}

    // Never raises: a failure is logged and the next tick tries again.
    void Tick() noexcept;

    // How many days of operations a setting keeps; 0 for indefinitely.
    static double KeepDays(TDBKeepRecords Keep);

  private:
    IEventStore& FStore;
    TServiceSettings& FSettings;
    TReportRunner& FReports;
    TServiceLog& FLog;
    IClock& FClock;
};

}  // namespace nimbrel::service
