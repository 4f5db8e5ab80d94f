// nimbreld's command line.
#pragma once

#include <cstdint>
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
    // Where the operations go: empty for StateDir/events.db (SQLite), else a PostgreSQL URI
    // (postgresql://...) or an SQLite file's path.
    std::string Store;
    std::string Machine;      // the machine's name in the store; empty: the host name
    bool NoCapture = false;   // a query-only front end: no engine connection
    std::uint64_t SpoolMiB = 1024;  // the bound of the local spool while PostgreSQL is away
    std::string ConfigFile;   // the file the options were read from too, if any
};

// Whether the port speaks TLS: on every address beyond loopback (0.0.0.0 and :: included),
// unless plain HTTP was asked for; never on a loopback address.
bool ListensWithTls(const TOptions& Options);

// The options, or nothing with Error set to what is wrong. The configuration file (ConfigFile,
// else DefaultConfigFile() when it exists) is read first; the command line overrides it.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments, std::string& Error);

// /etc/vesk/nimbreld.conf, or $VESK_ROOT/etc/vesk/nimbreld.conf when VESK_ROOT is set and not
// empty. Lines "name = value" with an option's long name ("store", "machine", "no-capture =
// yes", ...); "#" begins a comment.
std::string DefaultConfigFile();

// Whether a PostgreSQL connection URI or string carries a password.
bool HasPassword(const std::string& Location);

std::string UsageText();

// Where nimbreld keeps its database, password and TLS identity: /var/lib/nimbreld, or
// $VESK_ROOT/state/nimbreld when VESK_ROOT is set and not empty (the system's state directory
// with the same rule as the engine's).
std::string DefaultStateDirectory();

}  // namespace nimbrel::service
