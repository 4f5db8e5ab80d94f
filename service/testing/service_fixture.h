// The service's parts wired as nimbreld wires them, in a private state directory, with a clock
// the test moves and the HTTP server on a free loopback port. Mail goes to Mailer, which records
// it unless a test sets a real mailer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "mail/mailer.h"
#include "protocol/http_server.h"
#include "protocol/monitoring_service.h"
#include "reports/report_runner.h"
#include "store/sqlite_event_store.h"

namespace nimbrel::service::testing {

class TTestClock final : public IClock {
  public:
    TDateTime Now() override {
        std::lock_guard lock(FLock);
        return FNow;
    }
    void Set(TDateTime Value) {
        std::lock_guard lock(FLock);
        FNow = Value;
    }

  private:
    std::mutex FLock;
    TDateTime FNow = 45000.5;  // 2023-03-15 12:00
};

struct TSentMail {
    TEmailSettings Settings;
    TMailMessage Message;
};

class TRecordingMailer final : public IMailer {
  public:
    void Send(const TEmailSettings& Settings, const TMailMessage& Message) override;
    std::vector<TSentMail> Sent();
    IMailer* Forward = nullptr;  // when set, the mail goes there too

  private:
    std::mutex FLock;
    std::vector<TSentMail> FSent;
};

class ServiceTest : public ::testing::Test {
  protected:
    static constexpr const char* kPassword = "secret";

    void SetUp() override;
    void TearDown() override;

    // Stores operations the way the engine client does.
    void Record(std::vector<TOperationRecord> Records) { FStore->AddOperations(Records); }

    std::string FStateDir;
    TTestClock FClock;
    TRecordingMailer FMailer;
    std::unique_ptr<TSqliteEventStore> FStore;
    std::unique_ptr<TServiceLog> FLog;
    std::unique_ptr<TServiceSettings> FSettings;
    std::unique_ptr<TReportRunner> FReports;
    std::unique_ptr<TMonitoringService> FService;
    std::unique_ptr<THttpServer> FHttp;
};

TOperationRecord Operation(std::string Path, TOperKind Kind, TDateTime Time, TOperInfo Info = {},
                           std::string User = "alice", std::string Process = "/usr/bin/cp");

}  // namespace nimbrel::service::testing
