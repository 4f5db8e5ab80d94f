/*
 * Decides from the connect dialog's text whether the viewer speaks HTTPS or plain HTTP, and splits
 * off a typed port. ServiceEndpointOf strips a scheme and trailing slashes, then applies the
 * loopback rule. TypedServiceOf runs it once to find the host text, parses host and port from
 * that, then runs it again on the typed scheme plus the bare host. That second run keeps a port
 * from hiding a loopback address.
 */
#include "tls/service_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "gui_types/host_address.h"
#include "rtl/ascii_text.h"

namespace nimbrel {
namespace {

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

}  // namespace

bool IsLoopbackHost(std::string_view HostName) {
    if (SameText(HostName, "localhost")) {
        return true;
    }
    if (HostName.size() > 2 && HostName.front() == '[' && HostName.back() == ']') {
        HostName = HostName.substr(1, HostName.size() - 2);
    }
    const std::string text(HostName);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        // An IPv4-mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the IPv4 top
        // byte.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

TServiceEndpoint ServiceEndpointOf(std::string_view Typed) {
    TServiceEndpoint endpoint;
    std::string_view host = Typed;
    bool forcedTls = false;
    if (StartsWithText(host, "http://")) {
        host.remove_prefix(7);
        endpoint.ForcedPlain = true;
    } else if (StartsWithText(host, "https://")) {
        host.remove_prefix(8);
        forcedTls = true;
    }
    while (host.ends_with('/')) {
        host.remove_suffix(1);
    }
    endpoint.Host = host;
    // A typed https always means TLS. Otherwise TLS is dropped only for a typed http or a loopback
    // host.
    endpoint.Tls = forcedTls || (!endpoint.ForcedPlain && !IsLoopbackHost(host));
    return endpoint;
}

TTypedService TypedServiceOf(std::string_view Typed) {
    TTypedService typed;
    const TServiceEndpoint asTyped = ServiceEndpointOf(Typed);
    THostAddress address;
    typed.Valid = THostAddressParser::Parse(asTyped.Host, &address);
    // Only the scheme's own text, up to and including "://", is carried over, in the case it was
    // typed.
    const std::size_t schemeEnd = Typed.find("://");
    typed.ClientHost = std::string(schemeEnd == std::string_view::npos ? std::string_view()
                                                                        : Typed.substr(0, schemeEnd + 3)) +
                       (typed.Valid ? address.Host : asTyped.Host);
    typed.Endpoint = ServiceEndpointOf(typed.ClientHost);
    typed.Port = typed.Valid ? address.Port : 0;
    return typed;
}

}  // namespace nimbrel
