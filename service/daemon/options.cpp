#include "daemon/options.h"

#include <charconv>
#include <cstdlib>

#include "tls/service_endpoint.h"

namespace nimbrel::service {

std::string UsageText() {
    return "Usage: nimbreld [--foreground] [--listen ADDRESS] [--port PORT] [--state-dir DIR]\n"
           "                [--tls-cert FILE --tls-key FILE] [--insecure-plain-http]\n"
           "                [--user NAME] [--fingerprint]\n"
           "\n"
           "The monitoring service: records the engine's file activity in a database and\n"
           "answers the viewer on HTTP port 8702 of the loopback address unless told otherwise.\n"
           "On any other address the port speaks only HTTPS.\n"
           "\n"
           "  --foreground          stay in the foreground (for systemd and tests)\n"
           "  --listen ADDRESS      the address to listen on (0.0.0.0 for every IPv4 address)\n"
           "  --port PORT           the port to listen on\n"
           "  --state-dir DIR       where the database, the password file and the certificate\n"
           "                        live (default /var/lib/nimbreld, or "
           "$VESK_ROOT/state/nimbreld)\n"
           "  --tls-cert FILE       the port's certificate (and chain) in PEM\n"
           "  --tls-key FILE        its private key in PEM; without these two the service makes\n"
           "                        a self-signed certificate in the state directory\n"
           "  --insecure-plain-http plain HTTP beyond loopback: the password is sent unprotected\n"
           "  --user NAME           the account to run as when started as root (default nimbrel)\n"
           "  --fingerprint         print the SHA-256 fingerprint of the port's certificate\n"
           "  --version             print the version and end\n"
           "\n"
           "On first start the service's password is random; it is in the file \"password\" of\n"
           "the state directory, which only the service's account and root can read.\n";
}

bool ListensWithTls(const TOptions& Options) {
    return !IsLoopbackHost(Options.Listen) && !Options.InsecurePlainHttp;
}

std::string DefaultStateDirectory() {
    const char* root = std::getenv("VESK_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return std::string(root) + "/state/nimbreld";
    }
    return "/var/lib/nimbreld";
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
        } else if (argument == "--fingerprint") {
            options.Fingerprint = true;
        } else if (argument == "--insecure-plain-http") {
            options.InsecurePlainHttp = true;
        } else if (argument == "--tls-cert" || argument == "--tls-key" || argument == "--user") {
            const std::string* text = value();
            if (text == nullptr) {
                return std::nullopt;
            }
            if (text->empty()) {
                Error = argument + " needs a value";
                return std::nullopt;
            }
            (argument == "--tls-cert"  ? options.TlsCertificate
             : argument == "--tls-key" ? options.TlsKey
                                       : options.User) = *text;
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
    if (options.TlsCertificate.empty() != options.TlsKey.empty()) {
        Error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }
    if (options.StateDir.empty()) {
        options.StateDir = DefaultStateDirectory();
    }
    return options;
}

}  // namespace nimbrel::service
