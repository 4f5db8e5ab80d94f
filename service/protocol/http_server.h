// The HTTP face of the service: POST of a command document to "/", Basic authentication as
// "admin" with the service password, gzip replies to gzip requests and plain ones otherwise.
//
// Bodies are bounded before and after decompression; failed authentications are logged and
// answered more slowly the more often an address fails in a row. With a TLS identity the port
// speaks only TLS (1.2 or later), and the protocol inside is the same. The changes an auditor
// asks about are recorded with the requesting address (TAuditedServer).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "certificate/tls_identity.h"
#include "core/audit_trail.h"
#include "core/service_log.h"
#include "server/monitoring_server.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace nimbrel::service {

struct THttpOptions {
    std::string Address = "127.0.0.1";           // the loopback address unless configured otherwise
    int Port = 8702;                             // 0: any free port (tests)
    std::size_t MaxBody = 4 * 1024 * 1024;       // bytes as received
    std::size_t MaxExpanded = 16 * 1024 * 1024;  // bytes after gzip decoding
    // A browser holds several connections open to the web console, and its live view one for
    // as long as it is shown: the viewer's single connection must still find a thread.
    int ThreadCount = 16;
    // When set, the port speaks only TLS with this identity; otherwise plain HTTP.
    std::shared_ptr<const TTlsIdentity> Tls;
    // Where the audit lines go besides the log (the system's log unless a test says otherwise).
    TJournal Journal = SyslogJournal;
};

class THttpServer {
  public:
    THttpServer(IMonitoringServer& Server, std::function<std::string()> Password, TServiceLog& Log,
                THttpOptions Options);
    ~THttpServer();

    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and starts serving on a thread of its own; raises std::runtime_error when the
    // address cannot be bound.
    void Start();
    // The port bound (the configured one, or the one chosen for port 0).
    int Port() const { return FPort; }
    // Stops serving; requests in progress are finished first.
    void Stop();

    // Another face on the same port (the web console) adds its routes here before Start.
    httplib::Server& Routes() { return *FHttp; }
    // Whether the port speaks TLS.
    bool UsesTls() const { return FOptions.Tls != nullptr; }
    // Whether Password is the service's. A wrong one counts as a failed authentication of
    // Address, logged and slowed down exactly as the protocol's are (the two share the count).
    bool CheckPassword(std::string_view Password, const std::string& Address);

  private:
    void Handle(const httplib::Request& Request, httplib::Response& Response, std::string& Body,
                bool TooLarge);
    bool Authorized(const httplib::Request& Request);
    void Failed(const std::string& Address);

    IMonitoringServer& FServer;
    std::function<std::string()> FPassword;
    TServiceLog& FLog;
    const THttpOptions FOptions;
    TAuditTrail FAudit;
    std::unique_ptr<httplib::Server> FHttp;
    std::thread FThread;
    int FPort = 0;

    std::mutex FFailuresLock;                        // protects FFailures
    std::unordered_map<std::string, int> FFailures;  // address to failures in a row
};

// Whether Authorization (a header value) carries Basic credentials of "admin" with Password.
// The comparison takes the same time wherever the first difference lies.
bool BasicCredentialsMatch(std::string_view Authorization, std::string_view Password);
// Whether Given equals Expected, in the same time wherever the first difference lies.
bool SameSecret(std::string_view Given, std::string_view Expected);

}  // namespace nimbrel::service
