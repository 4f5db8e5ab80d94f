/*
 * Splits the connect box's text into a host and a port. The form is chosen first by a leading
 * bracket, then by whether the whole text is an IPv6 address, and otherwise it is read as
 * host[:port]. The result is built in a local THostAddress and moved out only on success, so a
 * refusal leaves *Address untouched.
 */
#include "gui_types/host_address.h"

#include "gui_types/validator.h"

namespace nimbrel {

namespace {

bool ParsePort(std::string_view Text, int* Port) {
    // Allowing at most five digits keeps value below 100000, so the int cannot overflow. Empty
    // port text, as in "host:", is refused.
    if (Text.empty() || Text.size() > 5) {
        return false;
    }
    int value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    *Port = value;
    return true;
}

}  // namespace

bool THostAddressParser::Parse(std::string_view Text, THostAddress* Address) {
    THostAddress parsed;
    if (Text.starts_with('[')) {
        const std::size_t close = Text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view host = Text.substr(1, close - 1);
        const std::string_view rest = Text.substr(close + 1);
        if (!TValidator::IsValidIPv6Addr(host) ||
            (!rest.empty() &&
             (!rest.starts_with(':') || !ParsePort(rest.substr(1), &parsed.Port)))) {
            return false;
        }
        parsed.Host = host;
    } else if (TValidator::IsValidIPv6Addr(Text)) {
        parsed.Host = Text;  // its colons are the address's: no port
    } else {
        // Only the first colon splits the text. For "host:9000:1" the port text is "9000:1", which
        // is refused at its second colon.
        const std::size_t colon = Text.find(':');
        const std::string_view host = Text.substr(0, colon);
        if (colon != std::string_view::npos && !ParsePort(Text.substr(colon + 1), &parsed.Port)) {
            return false;
        }
        if (!TValidator::IsValidHostName(host) && !TValidator::IsValidIPv4Addr(host)) {
            return false;
        }
        parsed.Host = host;
    }
    *Address = std::move(parsed);
    return true;
}

}  // namespace nimbrel
