// nimbreld's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::service {

struct TOptions {
    bool Foreground = false;           // stay attached (systemd, tests); otherwise detach
    std::string Listen = "127.0.0.1";  // the address the HTTP server binds
    int Port = 8702;
    std::string StateDir;  // empty: the default (StateDirectory)
    // The port's certificate (chain) and key in PEM; empty: the state's own, made at first start.
    std::string TlsCertificate;
    std::string TlsKey;
    // Plain HTTP on an address beyond loopback: the password crosses the network unprotected.
    bool InsecurePlainHttp = false;
    // The account nimbreld becomes when started as root.
    std::string User = "nimbrel";
    bool Help = false;
    bool Version = false;
    bool Fingerprint = false;  // print the certificate's SHA-256 fingerprint and end
};

// Whether the port speaks TLS: on every address beyond loopback (0.0.0.0 and :: included),
// unless plain HTTP was asked for; never on a loopback address.
bool ListensWithTls(const TOptions& Options);

// The options, or nothing with Error set to what is wrong.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments, std::string& Error);

std::string UsageText();

// Where nimbreld keeps its database, password and TLS identity: /var/lib/nimbreld, or
// $VESK_ROOT/state/nimbreld when VESK_ROOT is set and not empty (the system's state directory
// with the same rule as the engine's).
std::string DefaultStateDirectory();

}  // namespace nimbrel::service
