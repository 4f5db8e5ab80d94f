/*
 * Sets up the library's server, TLS or plain, with size limits and timeouts, and registers one
 * POST route that reads the body through a capped reader and hands it to Handle. Handle
 * authenticates first, then refuses oversize bodies, then answers the command document through a
 * per-request TAuditedServer. Failed authentications are counted per address in FFailures under
 * FFailuresLock; each failure is logged and slept on by the handling thread, and a success clears
 * that address's count. Start binds, runs the accept loop on FThread and waits until it runs;
 * Stop, also called by the destructor, stops and joins it.
 */
#include "protocol/http_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "http_comm/gzip.h"
#include "protocol/audited_server.h"
#include "rtl/ascii_text.h"
#include "rtl/base64.h"

namespace nimbrel::service {
namespace {

// Slowing down an address that keeps failing: 250 ms after the first failure, doubling up to
// four seconds.
std::chrono::milliseconds FailureDelay(int Failures) {
    // Failures 1 gives shift 0 and 250 ms, 2 gives 500 ms, 3 gives 1000 ms, 5 or more stay at
    // shift 4, which is 4000 ms; 0 would give -1 and is held at 0 by the max.
    const int shift = std::min(Failures - 1, 4);
    return std::chrono::milliseconds(250 << std::max(shift, 0));
}

// Once this many addresses are tracked, a failure from a new one clears every count, which keeps
// the map bounded but also resets addresses already being slowed.
constexpr std::size_t kMaxTrackedAddresses = 4096;

}  // namespace

bool BasicCredentialsMatch(std::string_view Authorization, std::string_view Password) {
    constexpr std::string_view kScheme = "Basic ";
    // A header shorter than the prefix, or with another scheme, fails without decoding anything.
    if (Authorization.size() < kScheme.size() ||
        !SameText(Authorization.substr(0, kScheme.size()), kScheme)) {
        return false;
    }
    std::string given;
    try {
        given = Base64Decode(Authorization.substr(kScheme.size()));
    } catch (const std::exception&) {
        return false;
    }
    // With password pw the decoded value must be exactly admin:pw.
    return SameSecret(given, "admin:" + std::string(Password));
}

bool SameSecret(std::string_view Given, std::string_view Expected) {
    // An empty expected secret matches nothing, so no request authenticates while the password is
    // empty.
    if (Expected.empty()) {
        return false;
    }
    // A length mismatch is recorded up front while the loop still runs over all of Given, taking
    // Expected modulo its size so it never reads past its end; Given abc against Expected ab
    // compares a/a, b/b, c/a and fails on the size alone.
    unsigned difference = Given.size() == Expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < Given.size(); ++i) {
        difference |= static_cast<unsigned char>(Given[i]) ^
                      static_cast<unsigned char>(Expected[i % Expected.size()]);
    }
    return difference == 0;
}

THttpServer::THttpServer(IMonitoringServer& Server, std::function<std::string()> Password,
                         TServiceLog& Log, THttpOptions Options)
    : FServer(Server),
      FPassword(std::move(Password)),
      FLog(Log),
      FOptions(std::move(Options)),
      FAudit(Log, FOptions.Journal) {
    if (FOptions.Tls) {
        // The lambda holds its own shared_ptr, so the identity lives as long as the server that
        // may call back into it.
        const std::shared_ptr<const TTlsIdentity> identity = FOptions.Tls;
        auto tls = std::make_unique<httplib::SSLServer>(
            [identity](SSL_CTX& Context) { return ConfigureServerContext(Context, *identity); });
        // An unusable certificate or key fails construction, before any route exists.
        if (!tls->is_valid()) {
            throw std::runtime_error("The TLS certificate or key cannot be used");
        }
        FHttp = std::move(tls);
    } else {
        FHttp = std::make_unique<httplib::Server>();
    }
    // This caps bytes as received; MaxExpanded caps them after decoding in the route below.
    FHttp->set_payload_max_length(FOptions.MaxBody);
    FHttp->set_read_timeout(30, 0);
    FHttp->set_write_timeout(30, 0);
    FHttp->set_keep_alive_max_count(100000);
    FHttp->set_tcp_nodelay(true);
    const int threads = FOptions.ThreadCount;
    // Each worker is taken for a whole request, including the sleep of a failed authentication.
    FHttp->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // The body is taken through a reader so that its size after the library's gzip decoding is
    // bounded too: a small body must not expand into gigabytes.
    FHttp->Post("/", [this](const httplib::Request& Request, httplib::Response& Response,
                            const httplib::ContentReader& Reader) {
        std::string body;
        bool tooLarge = false;
        const bool complete = Reader([&](const char* Data, std::size_t Length) {
            // The chunk that would push the body past MaxExpanded (16 MiB by default) stops the
            // reader; with the default limits a 64 MiB gzip body stops there rather than filling
            // memory.
            if (body.size() + Length > FOptions.MaxExpanded) {
                tooLarge = true;
                return false;
            }
            body.append(Data, Length);
            return true;
        });
        // The read stopped for a reason other than the cap, such as a gzip header on a body that
        // is not gzip: 400, before authentication.
        if (!complete && !tooLarge) {
            Response.status = 400;
            return;
        }
        // An oversize body still goes to Handle so that an unauthenticated client gets 401, not
        // 413.
        Handle(Request, Response, body, tooLarge);
    });
}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::Start() {
    // bind_to_any_port returns the chosen port, or a value at or below zero on failure, which the
    // check below catches.
    if (FOptions.Port == 0) {
        FPort = FHttp->bind_to_any_port(FOptions.Address);
    } else if (FHttp->bind_to_port(FOptions.Address, FOptions.Port)) {
        FPort = FOptions.Port;
    } else {
        FPort = -1;
    }
    if (FPort <= 0) {
        throw std::runtime_error("Cannot listen on " + FOptions.Address + " port " +
                                 std::to_string(FOptions.Port));
    }
    FThread = std::thread([this] { FHttp->listen_after_bind(); });
    // A stop before the accept loop runs would be lost: wait for it to run.
    for (int waited = 0; !FHttp->is_running(); ++waited) {
        if (waited == 5000) {
            Stop();
            throw std::runtime_error("The HTTP server does not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void THttpServer::Stop() {
    // The thread is joinable only after Start launched it, so Stop without Start, or a second
    // Stop, does nothing.
    if (FThread.joinable()) {
        FHttp->stop();
        FThread.join();
    }
}

void THttpServer::Failed(const std::string& Address) {
    int failures = 0;
    {
        std::lock_guard lock(FFailuresLock);
        if (FFailures.size() >= kMaxTrackedAddresses && FFailures.count(Address) == 0) {
            FFailures.clear();
        }
        // Only the increment holds the lock; logging and the sleep happen outside it so other
        // requests are not blocked behind a slowed one.
        failures = ++FFailures[Address];
    }
    FLog.Warning("Failed authentication from " + Address + " (" + std::to_string(failures) +
                 " in a row)");
    std::this_thread::sleep_for(FailureDelay(failures));
}

bool THttpServer::Authorized(const httplib::Request& Request) {
    // The password is fetched on every request, so a password set through the settings applies to
    // the very next request.
    if (!BasicCredentialsMatch(Request.get_header_value("Authorization"), FPassword())) {
        Failed(Request.remote_addr);
        return false;
    }
    std::lock_guard lock(FFailuresLock);
    // A success forgets the address's failures, so its next failure starts again at 250 ms.
    FFailures.erase(Request.remote_addr);
    return true;
}

bool THttpServer::CheckPassword(std::string_view Password, const std::string& Address) {
    if (!SameSecret(Password, FPassword())) {
        Failed(Address);
        return false;
    }
    std::lock_guard lock(FFailuresLock);
    FFailures.erase(Address);
    return true;
}

void THttpServer::Handle(const httplib::Request& Request, httplib::Response& Response,
                         std::string& Body, bool TooLarge) {
    if (!Authorized(Request)) {
        Response.status = 401;
        Response.set_header("WWW-Authenticate", "Basic realm=\"nimbreld\"");
        return;
    }
    if (TooLarge) {
        Response.status = 413;
        return;
    }
    // The auditing view lives only for this request and carries its remote address into every
    // record.
    TAuditedServer audited(FServer, FAudit, Request.remote_addr);
    std::string reply = AnswerCommandDocument(audited, Body);
    // Whether the reply is compressed follows the request's Content-Encoding alone;
    // Accept-Encoding plays no part.
    if (SameText(Request.get_header_value("Content-Encoding"), "gzip")) {
        reply = GzipCompress(reply);
        Response.set_header("Content-Encoding", "gzip");
    }
    // Not an XML content type: the HTTP library would compress those on its own, and whether a
    // reply is compressed is the protocol's decision (gzip exactly for gzip requests).
    Response.set_content(reply, "application/octet-stream");
}

}  // namespace nimbrel::service
