// The service's request handling on arbitrary bodies: the envelope, every command's parameters
// and the store behind them. Mail and reports are stand-ins that do nothing (a fuzzer must not
// send mail or write files where a report's target says).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/audit_trail.h"
#include "core/clock.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "protocol/audited_server.h"
#include "protocol/monitoring_service.h"
#include "remoting/remotable.h"
#include "reports/report_runner.h"
#include "store/sqlite_event_store.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::service;

class TNoMail final : public IMailer {
  public:
    void Send(const TEmailSettings&, const TMailMessage&) override {}
};

class TNoReports final : public IReportRunner {
  public:
    void Run(std::uint64_t) override {}
};

struct TRig {
    TRig() {
        VolatileMode = 1;
        char pattern[] = "/tmp/nimbreld-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            abort();
        }
        Store = std::make_unique<TSqliteEventStore>(std::string(pattern) + "/events.db");
        Log = std::make_unique<TServiceLog>(*Store, Clock, false);
        Settings = std::make_unique<TServiceSettings>(*Store, "");
        Service = std::make_unique<TMonitoringService>(*Store, *Settings, *Log, Mail, Reports);
        // As the HTTP face calls it: through the audit, which writes no journal here.
        Audit = std::make_unique<TAuditTrail>(*Log, nullptr);
        Audited = std::make_unique<TAuditedServer>(*Service, *Audit, "192.0.2.1");
        TOperationRecord record;
        record.Path = "/srv/data/a.txt";
        record.Kind = okWrite;
        record.Info = std::uint64_t{5000};
        record.User = "alice";
        record.Process = "/usr/bin/cp";
        Store->AddOperations(std::span<const TOperationRecord>(&record, 1));
    }
    TSystemClock Clock;
    TNoMail Mail;
    TNoReports Reports;
    std::unique_ptr<TSqliteEventStore> Store;
    std::unique_ptr<TServiceLog> Log;
    std::unique_ptr<TServiceSettings> Settings;
    std::unique_ptr<TMonitoringService> Service;
    std::unique_ptr<TAuditTrail> Audit;
    std::unique_ptr<TAuditedServer> Audited;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static TRig rig;
    AnswerCommandDocument(*rig.Audited,
                          std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
}
