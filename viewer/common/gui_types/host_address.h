// What the connect dialog's host box may hold: a host and, optionally, the service's port.
//   "host", "host:port"          a host name or an IPv4 address
//   "[v6addr]", "[v6addr]:port"  an IPv6 address in brackets
//   "v6addr"                     a bare IPv6 address, without a port (its colons are its own)
// The text is kept as typed in the recent-hosts list, so the port travels with it.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

struct THostAddress {
    std::string Host;  // without brackets: what the HTTP client is given
    int Port = 0;      // 0: none given (the service's default port)
};

class THostAddressParser {
  public:
    THostAddressParser() = delete;

    // True when Text is one of the forms above, its host valid (TValidator: a host name, an IPv4
    // or an IPv6 address) and its port, when given, a decimal number from 1 to 65535.
    static bool Parse(std::string_view Text, THostAddress* Address);
};

}  // namespace nimbrel
