// The web console: a read-mostly face of the service for browsers, on the protocol's port.
//
// GET / is the page; its script, style sheet and icons are compiled into the program (nothing
// is fetched from elsewhere). The page reads everything through JSON under /console/api/, which
// asks the same monitoring server the XML protocol asks, so both show the same answers. Sign-in
// takes the service password and is throttled with the protocol's failures; the session lives
// in an HttpOnly, SameSite=Strict cookie (Secure on TLS) and every request that changes
// something carries the session's CSRF token in a header. Settings, reports and purge stay in
// the Qt viewer.
//
// Every response of the console says: no caching, no framing, no inline script (the
// Content-Security-Policy allows only the console's own files).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/service_log.h"
#include "protocol/http_server.h"
#include "server/monitoring_server.h"
#include "store/event_store.h"
#include "web_console/console_sessions.h"
#include "web_console/live_feed.h"

namespace nimbrel::service {

class TWebConsole {
  public:
    // Adds the console's routes to Http (before it starts).
    TWebConsole(THttpServer& Http, IMonitoringServer& Server, IEventStore& Store, IClock& Clock,
                TServiceLog& Log,
                TConsoleSessions::TClock SessionClock = std::chrono::steady_clock::now);

    // The live view's source: the ingestion publishes what it stored here.
    TLiveFeed& Live() { return FLive; }
    // Ends the live views (before the HTTP server stops, which waits for them).
    void Close() { FLive.Close(); }

    // The headers of every console response.
    static constexpr const char* kContentSecurityPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
    static constexpr const char* kSessionCookie = "nimbrel_console";

  private:
    void AddRoutes();

    THttpServer& FHttp;
    IMonitoringServer& FServer;
    IEventStore& FStore;
    IClock& FClock;
    TServiceLog& FLog;
    TConsoleSessions FSessions;
    TLiveFeed FLive;
};

}  // namespace nimbrel::service
