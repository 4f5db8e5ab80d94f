// Where and how the viewer reaches the monitoring service: the host as typed in the connect
// dialog, with or without a scheme, decides between HTTPS and plain HTTP.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// "localhost" (any case), an IPv4 address of 127.0.0.0/8, or ::1 (bracketed or not, also in its
// IPv4-mapped form): traffic to these never leaves the machine.
bool IsLoopbackHost(std::string_view HostName);

struct TServiceEndpoint {
    std::string Host;          // without scheme
    bool Tls = true;           // HTTPS
    bool ForcedPlain = false;  // "http://" typed: plain HTTP although the host is not loopback
};

// "http://host" forces plain HTTP (an older service), "https://host" forces HTTPS; a bare host
// is reached by HTTPS unless it is a loopback host. The scheme is matched ignoring case; a
// trailing "/" after the host is dropped.
TServiceEndpoint ServiceEndpointOf(std::string_view Typed);

// The connect dialog's text, which may also carry the service's port ("host:9000", "[::1]:9000",
// "http://host:9000"): the endpoint of its host alone (no port, no brackets) and the port typed.
struct TTypedService {
    TServiceEndpoint Endpoint;
    int Port = 0;             // 0: none typed (the service's default port)
    bool Valid = false;       // the host and port are one of THostAddressParser's forms
    std::string ClientHost;   // what the HTTP client is given: the scheme as typed, and the host
};
TTypedService TypedServiceOf(std::string_view Typed);

// Whether plain HTTP to this endpoint sends the password across a network unprotected.
inline bool SendsPasswordUnprotected(const TServiceEndpoint& Endpoint) {
    return Endpoint.ForcedPlain && !IsLoopbackHost(Endpoint.Host);
}

}  // namespace nimbrel
