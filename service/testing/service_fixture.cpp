/*
 * Wires a full service for each test in a fresh temporary state directory, and records mail for
 * tests to inspect. TearDown resets each part before the parts it was built on, since each one is
 * given references to those made before it.
 */
#include "testing/service_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "remoting/remotable.h"

namespace nimbrel::service::testing {

void TRecordingMailer::Send(const TEmailSettings& Settings, const TMailMessage& Message) {
    {
        std::lock_guard lock(FLock);
        // Forwarding happens outside the lock, so a slow real mailer does not block Sent, and the
        // mail is already recorded if forwarding throws.
        FSent.push_back({Settings, Message});
    }
    if (Forward != nullptr) {
        Forward->Send(Settings, Message);
    }
}

std::vector<TSentMail> TRecordingMailer::Sent() {
    std::lock_guard lock(FLock);
    // Returns a copy, which a test can read while the service goes on sending.
    return FSent;
}

void ServiceTest::SetUp() {
    VolatileMode = 1;  // as nimbreld runs
    char pattern[] = "/tmp/nimbreld-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FStateDir = pattern;
    FStore = std::make_unique<TSqliteEventStore>(FStateDir + "/events.db");
    FLog = std::make_unique<TServiceLog>(*FStore, FClock, false);
    FSettings = std::make_unique<TServiceSettings>(*FStore, FStateDir + "/password");
    TCommonSettings settings = FSettings->Get();
    // The password is stored before the report runner, the service and the HTTP server are built
    // on these settings.
    settings.SetUserPassword(kPassword);
    FSettings->Set(settings);
    FReports = std::make_unique<TReportRunner>(*FStore, *FSettings, FMailer, FClock, *FLog);
    FService = std::make_unique<TMonitoringService>(*FStore, *FSettings, *FLog, FMailer, *FReports);
    THttpOptions options;
    options.Port = 0;
    options.Journal = nullptr;  // the machine's system log is no place for a test's audit lines
    FHttp = std::make_unique<THttpServer>(
        *FService, [this] { return FSettings->Password(); }, *FLog, options);
    FHttp->Start();
}

void ServiceTest::TearDown() {
    FHttp.reset();
    FService.reset();
    FReports.reset();
    FSettings.reset();
    FLog.reset();
    FStore.reset();
    std::filesystem::remove_all(FStateDir);
    // VolatileMode returns to 0 only after every part is gone, just as SetUp sets it before any
    // part is built.
    VolatileMode = 0;
}

TOperationRecord Operation(std::string Path, TOperKind Kind, TDateTime Time, TOperInfo Info,
                           std::string User, std::string Process) {
    TOperationRecord record;
    record.Path = std::move(Path);
    record.Kind = Kind;
    record.TimeStamp = Time;
    record.Info = std::move(Info);
    record.User = std::move(User);
    record.Process = std::move(Process);
    return record;
}

}  // namespace nimbrel::service::testing
