/*
 * Maps the retention setting to days and, each tick, runs the due reports and then deletes
 * operations older than now minus those days, logging a failure instead of raising.
 */
#include "daemon/housekeeping.h"

namespace nimbrel::service {

double THousekeeping::KeepDays(TDBKeepRecords Keep) {
    switch (Keep) {
        case krOneDay:
            return 1;
        case krOneWeek:
            return 7;
        case krOneMonth:
            return 30;
        case krThreeMonths:
            return 91;
        case krSixMonths:
            return 182;
        case krOneYear:
            return 365;
        // Indefinitely and any unknown value give 0, which Tick takes as keeping everything.
        case krIndefinitely:
        default:
            return 0;
    }
}

void THousekeeping::Tick() noexcept {
    try {
        // Reports first: a daily report still sees the day that retention is about to drop.
        FReports.RunDue();
        const double days = KeepDays(FSettings.Get().DBKeepRecords());
        if (days > 0) {
            // TDateTime counts days, so with krOneMonth everything stamped before now minus 30
            // days is deleted.
            const std::uint64_t deleted = FStore.DeleteOlderThan(FClock.Now() - days);
            if (deleted > 0) {
                FLog.Info("Retention deleted " + std::to_string(deleted) + " operations");
            }
        }
    } catch (const std::exception& e) {
        FLog.Error(std::string("Housekeeping failed: ") + e.what());
    }
}

}  // namespace nimbrel::service
