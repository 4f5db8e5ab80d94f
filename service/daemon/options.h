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
    bool Help = false;
    bool Version = false;
};

// The options, or nothing with Error set to what is wrong.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments, std::string& Error);

std::string UsageText();

// Where nimbreld keeps its database and password: /var/lib/vesk/nimbreld, or
// $VESK_ROOT/state/nimbreld when VESK_ROOT is set and not empty (the system's state directory
// with the same rule as the engine's).
std::string DefaultStateDirectory();

}  // namespace nimbrel::service
