#include "daemon/options.h"

#include <charconv>
#include <cstdlib>

namespace nimbrel::service {

std::string UsageText() {
    return "Usage: nimbreld [--foreground] [--listen ADDRESS] [--port PORT] [--state-dir DIR]\n"
           "\n"
           "The monitoring service: records the engine's file activity in a database and\n"
           "answers the viewer on HTTP port 8702 of the loopback address unless told otherwise.\n"
           "\n"
           "  --foreground      stay in the foreground (for systemd and tests)\n"
           "  --listen ADDRESS  the address to listen on (0.0.0.0 for every IPv4 address)\n"
           "  --port PORT       the port to listen on\n"
           "  --state-dir DIR   where the database and the password file live\n"
           "                    (default /var/lib/vesk/nimbreld, or $VESK_ROOT/state/nimbreld)\n"
           "  --version         print the version and end\n"
           "\n"
           "On first start the service's password is random; it is in the file \"password\" of\n"
           "the state directory, which only root can read.\n";
}

std::string DefaultStateDirectory() {
    const char* root = std::getenv("VESK_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return std::string(root) + "/state/nimbreld";
    }
    return "/var/lib/vesk/nimbreld";
}

std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments,
                                     std::string& Error) {
    TOptions options;
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        const std::string& argument = Arguments[i];
        const auto value = [&]() -> const std::string* {
            if (i + 1 >= Arguments.size()) {
                Error = argument + " needs a value";
                return nullptr;
            }
            return &Arguments[++i];
        };
        if (argument == "--foreground" || argument == "-f") {
            options.Foreground = true;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else if (argument == "--version") {
            options.Version = true;
        } else if (argument == "--listen") {
            const std::string* text = value();
            if (text == nullptr) {
                return std::nullopt;
            }
            options.Listen = *text;
        } else if (argument == "--port") {
            const std::string* text = value();
            if (text == nullptr) {
                return std::nullopt;
            }
            int port = 0;
            const auto [end, error] =
                std::from_chars(text->data(), text->data() + text->size(), port);
            if (error != std::errc() || end != text->data() + text->size() || port < 1 ||
                port > 65535) {
                Error = "--port needs a number from 1 to 65535, not \"" + *text + "\"";
                return std::nullopt;
            }
            options.Port = port;
        } else if (argument == "--state-dir") {
            const std::string* text = value();
            if (text == nullptr) {
                return std::nullopt;
            }
            options.StateDir = *text;
        } else {
            Error = "Unknown argument \"" + argument + "\"";
            return std::nullopt;
        }
    }
    if (options.StateDir.empty()) {
        options.StateDir = DefaultStateDirectory();
    }
    return options;
}

}  // namespace nimbrel::service
