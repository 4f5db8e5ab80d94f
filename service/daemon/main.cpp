// nimbreld: the monitoring service. Wires the store, the settings, the log, the engine client,
// the HTTP server and the housekeeping, then waits for a stop signal on the main thread.
//
// Signals are blocked in every thread (they are blocked before the first thread starts) and
// taken by the main loop with sigtimedwait, which also paces the reconnection to the engine and
// the housekeeping.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/engine_client.h"
#include "capture/ingest_queue.h"
#include "certificate/tls_identity.h"
#include "core/clock.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "daemon/housekeeping.h"
#include "daemon/options.h"
#include "daemon/privilege_drop.h"
#include "gui_types/version_text.h"
#include "mail/curl_mailer.h"
#include "protocol/http_server.h"
#include "protocol/monitoring_service.h"
#include "remoting/remotable.h"
#include "reports/report_runner.h"
#include "core/machine_identity.h"
#include "store/open_event_store.h"
#include "store/postgresql_event_store.h"
#include "store/spooled_event_store.h"
#include "store/sqlite_event_store.h"
#include "tls/certificate_fingerprint.h"
#include "tls/service_endpoint.h"
#include "web_console/web_console.h"

namespace nimbrel::service {
namespace {

constexpr int kReconnectSeconds = 10;
constexpr int kHousekeepingSeconds = 60;

// Detaches from the terminal: the parent ends at once, the grandchild runs in a session of its
// own with standard input and output on /dev/null. Standard error stays as it is, so that a
// failure at start is still seen by whoever started the service.
bool Detach() {
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child > 0) {
        _exit(0);
    }
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
        _exit(1);
    }
    if (grandchild > 0) {
        _exit(0);
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return chdir("/") == 0;
}

// A private directory (0700), made with its parents when missing.
void MakeStateDirectory(const std::string& Path) {
    std::filesystem::create_directories(Path);
    if (chmod(Path.c_str(), 0700) != 0) {
        throw std::runtime_error("Cannot make " + Path + " private: " + std::strerror(errno));
    }
}

// One service per state directory: a second would fight over the database and the port.
int LockStateDirectory(const std::string& Path) {
    const std::string lock = Path + "/nimbreld.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("Another nimbreld uses " + Path);
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) < 0) {
        // The lock is what matters; the pid in it is only for people.
    }
    return fd;
}

// The identity the port uses: the one given on the command line, else the state's own (made
// at the first start). Null when the port speaks plain HTTP.
std::shared_ptr<const TTlsIdentity> PortIdentity(const TOptions& Options,
                                                 std::shared_ptr<const TTlsIdentity> Given,
                                                 TServiceLog& Log) {
    if (!ListensWithTls(Options)) {
        if (IsLoopbackHost(Options.Listen) && !Options.TlsCertificate.empty()) {
            Log.Warning("--tls-cert is not used on the loopback address " + Options.Listen +
                        ": viewers reach a loopback address with plain HTTP");
        }
        if (!IsLoopbackHost(Options.Listen)) {
            Log.Warning("Listening on " + Options.Listen +
                        " with plain HTTP (--insecure-plain-http): the password and everything "
                        "the viewer shows cross the network unprotected");
        }
        return nullptr;
    }
    if (Given) {
        Log.Info("TLS certificate " + Options.TlsCertificate + ", SHA-256 fingerprint " +
                 Given->Fingerprint);
        return Given;
    }
    bool created = false;
    auto identity = std::make_shared<const TTlsIdentity>(
        StateTlsIdentity(Options.StateDir, LocalHostNames(), LocalHostAddresses(), created));
    Log.Info(std::string(created ? "Made a self-signed TLS certificate"
                                 : "Self-signed TLS certificate") +
             " in " + Options.StateDir + ", SHA-256 fingerprint " + identity->Fingerprint +
             " (viewers ask their users to compare it)");
    return identity;
}

int Run(const TOptions& Options, const sigset_t& Signals) {
    umask(077);
    MakeStateDirectory(Options.StateDir);
    // A given key may be readable by root only: it is read before root is given up.
    std::shared_ptr<const TTlsIdentity> given;
    if (!Options.TlsCertificate.empty() && ListensWithTls(Options)) {
        given = std::make_shared<const TTlsIdentity>(
            ReadTlsIdentity(Options.TlsCertificate, Options.TlsKey));
    }
    const TPrivilegeDrop drop = DropPrivileges(Options.User, Options.StateDir);
    const int lock = LockStateDirectory(Options.StateDir);

    TSystemClock clock;
    TMachine machine = LocalMachine(Options.Machine);
    machine.Captures = !Options.NoCapture;
    // What the spool reports goes to the service's log, which lives in the store being made:
    // it is held back until the log exists, and echoed to standard error at once.
    std::mutex earlyLock;
    TServiceLog* serviceLog = nullptr;
    std::vector<std::pair<TLogItemSeverity, std::string>> early;
    const auto report = [&](TLogItemSeverity Severity, const std::string& Message) {
        std::lock_guard lock(earlyLock);
        if (serviceLog != nullptr) {
            serviceLog->Add(Severity, Message);
        } else {
            early.emplace_back(Severity, Message);
        }
    };
    std::unique_ptr<IEventStore> storePointer;
    const std::string location =
        Options.Store.empty() ? Options.StateDir + "/events.db" : Options.Store;
    if (IsPostgresqlLocation(location)) {
        storePointer = std::make_unique<TSpooledEventStore>(
            [location, machine] {
                return std::make_unique<TPostgresqlEventStore>(location, machine);
            },
            Options.StateDir + "/spool.db", Options.SpoolMiB << 20, report);
    } else {
        storePointer = std::make_unique<TSqliteEventStore>(location);
    }
    IEventStore& store = *storePointer;
    TServiceLog log(store, clock);
    {
        std::lock_guard lock(earlyLock);
        serviceLog = &log;
        for (const auto& [severity, message] : early) {
            log.Add(severity, message);
        }
    }
    // The spool's thread may report until the store ends, which is after the log's end.
    const std::unique_ptr<void, std::function<void(void*)>> detachLog(&log, [&](void*) {
        std::lock_guard lock(earlyLock);
        serviceLog = nullptr;
    });
    if (!drop.Note.empty()) {
        (drop.Dropped ? log.Info(drop.Note) : log.Warning(drop.Note));
    }
    TServiceSettings settings(store, Options.StateDir + "/password");
    TCurlMailer mailer;
    TReportRunner reports(store, settings, mailer, clock, log);
    TMonitoringService service(store, settings, log, mailer, reports);
    THousekeeping housekeeping(store, settings, reports, log, clock);
    // A front end connects to no engine: it answers the viewer from the shared store only.
    std::unique_ptr<TIngestQueue> queue;
    std::unique_ptr<TEngineClient> engine;
    if (!Options.NoCapture) {
        queue = std::make_unique<TIngestQueue>(store, log);
        engine = std::make_unique<TEngineClient>(*queue, log, clock);
        engine->SetFilter(settings.Get().Filter());
        settings.SetObserver([&engine](const TCommonSettings& Changed) {
            engine->SetFilter(Changed.Filter());
        });
    }

    THttpOptions http;
    http.Address = Options.Listen;
    http.Port = Options.Port;
    http.Tls = PortIdentity(Options, std::move(given), log);
    THttpServer server(
        service, [&settings] { return settings.Password(); }, log, http);
    TWebConsole console(server, service, store, clock, log);
    // The live view shows what this service stores; a front end stores nothing itself.
    if (queue) {
        queue->SetStoredObserver([&console](std::span<const TOperationRecord> Stored) {
            console.Live().Publish(Stored);
        });
    }
    // The ingestion is marked running before the service answers anyone: a service killed at
    // any moment after it could be reached is found out at the next start.
    if (queue) {
        queue->Start();
    }
    server.Start();
    std::string held;
    try {
        held = std::to_string(store.OperationCount()) + " operations";
    } catch (const std::exception& e) {
        held = std::string("? operations (") + e.what() + ")";
    }
    log.Info("nimbreld " + VersionText() + " listening on " + Options.Listen + " port " +
             std::to_string(server.Port()) + (http.Tls ? " (HTTPS)" : " (HTTP)") + ", state in " +
             Options.StateDir + ", machine " + machine.Name +
             (Options.NoCapture ? " (query only: no capture)" : "") + "; the database " +
             store.Location() + " holds " + held);

    if (engine) {
        engine->Start();
    }
    housekeeping.Tick();
    std::time_t lastReconnect = std::time(nullptr);
    std::time_t lastHousekeeping = lastReconnect;
    for (;;) {
        const timespec second{1, 0};
        siginfo_t info{};
        const int signal = sigtimedwait(&Signals, &info, &second);
        if (signal == SIGTERM || signal == SIGINT) {
            log.Info(std::string("Stopping on ") + strsignal(signal));
            break;
        }
        const std::time_t now = std::time(nullptr);
        if (now - lastReconnect >= kReconnectSeconds) {
            lastReconnect = now;
            if (engine && !engine->Connected()) {
                engine->Stop();
                engine->Start();
            }
        }
        if (now - lastHousekeeping >= kHousekeepingSeconds) {
            lastHousekeeping = now;
            // Services sharing a store share its settings: a change made through another one
            // (the capture filter, retention, the password) reaches this one within a minute.
            try {
                if (settings.Reload()) {
                    log.Info("The settings changed through another service of the store");
                }
            } catch (const std::exception& e) {
                log.Warning(std::string("Cannot read the settings again: ") + e.what());
            }
            housekeeping.Tick();
        }
    }
    console.Close();
    server.Stop();
    if (engine) {
        engine->Stop();
        queue->Stop();
        const TIngestQueue::TCounters counters = queue->Counters();
        log.Info("Stopped: " + std::to_string(counters.Stored) + " operations stored, " +
                 std::to_string(counters.Lost) + " lost since the start");
    } else {
        log.Info("Stopped");
    }
    close(lock);
    return 0;
}

// The fingerprint viewers show on their first connection, for the administrator to compare.
int PrintFingerprint(const TOptions& Options) {
    std::string certificate = Options.TlsCertificate;
    if (certificate.empty()) {
        certificate = Options.StateDir + "/" + kStateCertificateFile;
        if (access(certificate.c_str(), F_OK) != 0) {
            std::fprintf(stderr,
                         "nimbreld: no certificate in %s yet: the service makes it at its first "
                         "start on an address beyond loopback\n",
                         Options.StateDir.c_str());
            return 1;
        }
    }
    try {
        std::ifstream in(certificate, std::ios::binary);
        if (!in) {
            throw std::runtime_error("Cannot read " + certificate + ": " + std::strerror(errno));
        }
        const std::string pem((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::printf("%s\n", PemCertificateFingerprint(pem).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbreld: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace nimbrel::service

int main(int argc, char** argv) {
    using namespace nimbrel::service;
    std::string error;
    const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "nimbreld: %s\n\n%s", error.c_str(), UsageText().c_str());
        return 2;
    }
    if (options->Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options->Version) {
        std::printf("nimbreld %s\n", nimbrel::VersionText().c_str());
        return 0;
    }
    if (options->Fingerprint) {
        return PrintFingerprint(*options);
    }
    // The run-time settings travel over HTTP and stay out of the stored settings document.
    nimbrel::VolatileMode = 1;
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    if (!options->Foreground && !Detach()) {
        std::fprintf(stderr, "nimbreld: cannot detach: %s\n", std::strerror(errno));
        return 1;
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        return Run(*options, signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbreld: %s\n", e.what());
        return 1;
    }
}
