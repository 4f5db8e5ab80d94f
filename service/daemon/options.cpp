/*
 * Parses nimbreld's options from the command line and from a configuration file of "name = value"
 * lines, and supplies the defaults they fall back on. ParseOptions applies the command line once
 * to learn --config and to reject bad arguments early. It then turns the file into the same
 * argument form through ReadConfigFile and applies that to fresh defaults. Finally it applies the
 * command line again, so the command line wins over the file. Apply is the one parser for both
 * sources; its FromFile flag only changes whether a --store password is refused outright.
 * HasPassword, through libpq's own connection-string parser, backs both password checks.
 */
#include "daemon/options.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "tls/service_endpoint.h"

namespace nimbrel::service {

std::string UsageText() {
    return "Usage: nimbreld [--foreground] [--listen ADDRESS] [--port PORT] [--state-dir DIR]\n"
           "                [--tls-cert FILE --tls-key FILE] [--insecure-plain-http]\n"
           "                [--user NAME] [--fingerprint] [--store LOCATION] [--machine NAME]\n"
           "                [--no-capture] [--spool-mib MIB] [--config FILE]\n"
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
           "  --store LOCATION      the database: an SQLite file (default events.db in the state\n"
           "                        directory) or postgresql://USER@HOST:PORT/DB (its password\n"
           "                        from ~/.pgpass, PGPASSFILE or passfile=, never here)\n"
           "  --machine NAME        this machine's name in the store (default: the host name)\n"
           "  --no-capture          answer the viewer only: no engine connection (a front end\n"
           "                        of a shared store)\n"
           "  --spool-mib MIB       the local spool's bound while PostgreSQL is away (1024)\n"
           "  --config FILE         read options from FILE (default /etc/vesk/nimbreld.conf\n"
           "                        when it exists); the command line overrides them\n"
           "  --version             print the version and end\n"
           "\n"
           "On first start the service's password is random; it is in the file \"password\" of\n"
           "the state directory, which only the service's account and root can read.\n";
}

bool ListensWithTls(const TOptions& Options) {
    return !IsLoopbackHost(Options.Listen) && !Options.InsecurePlainHttp;
}

std::string DefaultStateDirectory() {
    // An empty VESK_ROOT counts as unset; with VESK_ROOT=/opt/v the result is
    // /opt/v/state/nimbreld.
    const char* root = std::getenv("VESK_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return std::string(root) + "/state/nimbreld";
    }
    return "/var/lib/nimbreld";
}

std::string DefaultConfigFile() {
    // Same VESK_ROOT rule as DefaultStateDirectory: VESK_ROOT=/opt/v gives
    // /opt/v/etc/vesk/nimbreld.conf.
    const char* root = std::getenv("VESK_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return std::string(root) + "/etc/vesk/nimbreld.conf";
    }
    return "/etc/vesk/nimbreld.conf";
}

bool HasPassword(const std::string& Location) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(Location.c_str(), &error);
    PQfreemem(error);
    bool found = false;
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        // A password keyword with an empty value does not count, so "password=" is accepted.
        if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
            option->val[0] != '\0') {
            found = true;
        }
    }
    PQconninfoFree(options);
    return found;
}

namespace {

// Applies Arguments to Options. FromFile: the arguments came from the configuration file.
bool Apply(TOptions& options, const std::vector<std::string>& Arguments, std::string& Error,
           bool FromFile) {
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        const std::string& argument = Arguments[i];
        // Consumes the next argument by advancing i, so the loop skips it. When the option is the
        // last argument it sets Error and returns nullptr.
        const auto value = [&]() -> const std::string* {
            if (i + 1 >= Arguments.size()) {
                Error = argument + " needs a value";
                return nullptr;
            }
            return &Arguments[++i];
        };
        // A value that names something (a file, an account, a store): an empty one is refused.
        const auto name = [&]() -> const std::string* {
            const std::string* text = value();
            if (text != nullptr && text->empty()) {
                Error = argument + " needs a value";
                return nullptr;
            }
            return text;
        };
        // Switches take no value and may repeat harmlessly; each only sets its flag to true, and
        // nothing here turns one off.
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
        } else if (argument == "--no-capture") {
            options.NoCapture = true;
        } else if (argument == "--store" || argument == "--machine" || argument == "--config") {
            const std::string* text = name();
            if (text == nullptr) {
                return false;
            }
            // Only the command line is checked here, because a password there shows in the process
            // list. A password from the file is allowed, and ParseOptions checks the file's
            // permissions instead.
            if (argument == "--store" && !FromFile && HasPassword(*text)) {
                Error = "--store must not carry a password (it would show in the process list): "
                        "put it in a password file (passfile=, PGPASSFILE or ~/.pgpass)";
                return false;
            }
            (argument == "--store"     ? options.Store
             : argument == "--machine" ? options.Machine
                                       : options.ConfigFile) = *text;
        } else if (argument == "--spool-mib") {
            const std::string* text = value();
            if (text == nullptr) {
                return false;
            }
            std::uint64_t mib = 0;
            // The whole text must parse, so "64" gives 64 but "64k" stops early and is refused.
            // The range is 1 to 2^30 MiB, and "0" is refused.
            const auto [end, error] =
                std::from_chars(text->data(), text->data() + text->size(), mib);
            if (error != std::errc() || end != text->data() + text->size() || mib < 1 ||
                mib > (std::uint64_t{1} << 30)) {
                Error = "--spool-mib needs a number of MiB from 1, not \"" + *text + "\"";
                return false;
            }
            options.SpoolMiB = mib;
        } else if (argument == "--tls-cert" || argument == "--tls-key" || argument == "--user") {
            const std::string* text = name();
            if (text == nullptr) {
                return false;
            }
            (argument == "--tls-cert"  ? options.TlsCertificate
             : argument == "--tls-key" ? options.TlsKey
                                       : options.User) = *text;
        } else if (argument == "--listen") {
            const std::string* text = value();
            if (text == nullptr) {
                return false;
            }
            options.Listen = *text;
        } else if (argument == "--port") {
            const std::string* text = value();
            if (text == nullptr) {
                return false;
            }
            int port = 0;
            // A negative number parses but fails the range check, and "80 " is refused because the
            // trailing space leaves end short of the text's end.
            const auto [end, error] =
                std::from_chars(text->data(), text->data() + text->size(), port);
            if (error != std::errc() || end != text->data() + text->size() || port < 1 ||
                port > 65535) {
                Error = "--port needs a number from 1 to 65535, not \"" + *text + "\"";
                return false;
            }
            options.Port = port;
        } else if (argument == "--state-dir") {
            const std::string* text = value();
            if (text == nullptr) {
                return false;
            }
            options.StateDir = *text;
        } else {
            Error = "Unknown argument \"" + argument + "\"";
            return false;
        }
    }
    return true;
}

// The configuration file's lines as arguments: "name = value" as --name value, a switch's
// "yes"/"true"/"1" as --name alone ("no" leaves it off).
bool ReadConfigFile(const std::string& File, std::vector<std::string>& Arguments,
                    std::string& Error) {
    // A file named by --config that cannot be opened is an error; the default file is only tried
    // when access finds it.
    std::ifstream in(File);
    if (!in) {
        Error = "Cannot read the configuration file " + File;
        return false;
    }
    const auto trim = [](std::string Text) {
        const auto first = Text.find_first_not_of(" \t\r");
        const auto last = Text.find_last_not_of(" \t\r");
        // An all-blank line gives an empty string rather than a substring from npos.
        return first == std::string::npos ? std::string() : Text.substr(first, last - first + 1);
    };
    std::string line;
    // Counts every line, comments and blanks included, so error messages point at the file's real
    // line.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Everything from the first '#' on is dropped, so "machine = web-01   # note" becomes
        // "--machine", "web-01".
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        const std::string name = trim(line.substr(0, equals));
        // A line without '=' gets the value "yes", so a bare "foreground" turns that switch on.
        const std::string value = equals == std::string::npos ? "yes" : trim(line.substr(equals + 1));
        // These names are refused because they control the run rather than configure it, and a
        // file naming another file is ruled out by refusing "config".
        if (name == "config" || name == "help" || name == "version" || name == "fingerprint") {
            Error = File + " line " + std::to_string(number) + ": \"" + name +
                    "\" belongs on the command line";
            return false;
        }
        if (name == "foreground" || name == "no-capture" || name == "insecure-plain-http") {
            // "no", "false" and "0" push nothing, leaving the switch at its default of off.
            // Anything else, such as "maybe", is an error.
            if (value == "yes" || value == "true" || value == "1") {
                Arguments.push_back("--" + name);
            } else if (value != "no" && value != "false" && value != "0") {
                Error = File + " line " + std::to_string(number) + ": " + name +
                        " is yes or no, not \"" + value + "\"";
                return false;
            }
            continue;
        }
        Arguments.push_back("--" + name);
        Arguments.push_back(value);
    }
    return true;
}

}  // namespace

std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments,
                                     std::string& Error) {
    TOptions options;
    // This first pass rejects a bad command line before any file is read, and gives --config its
    // value.
    if (!Apply(options, Arguments, Error, false)) {
        return std::nullopt;
    }
    // The file first, then the command line again over it.
    std::string file = options.ConfigFile;
    // The default file is optional, so its absence is not an error; a file named by --config must
    // exist.
    if (file.empty() && access(DefaultConfigFile().c_str(), F_OK) == 0) {
        file = DefaultConfigFile();
    }
    if (!file.empty()) {
        std::vector<std::string> fromFile;
        if (!ReadConfigFile(file, fromFile, Error)) {
            return std::nullopt;
        }
        // The file is applied to fresh defaults, so only the file's values and then the command
        // line's count, with nothing carried over from the first pass.
        options = TOptions();
        if (!Apply(options, fromFile, Error, true)) {
            Error = file + ": " + Error;
            return std::nullopt;
        }
        struct stat status {};
        // A password in the store string is only allowed when "others" cannot read the file. In
        // the tests, 0640 passes and 0644 is refused. When stat fails, the check is skipped.
        if (HasPassword(options.Store) && stat(file.c_str(), &status) == 0 &&
            (status.st_mode & S_IROTH) != 0) {
            Error = file + " holds the database's password and everyone may read it: make it "
                           "readable by root and the service's group only (chmod 640)";
            return std::nullopt;
        }
        // The same arguments already passed Apply at the first pass, so this pass succeeds as
        // well; it overrides the file's values.
        Apply(options, Arguments, Error, false);
        // Records the default file too when it was used without --config.
        options.ConfigFile = file;
    }
    // Exactly one of the two set is refused; both empty means the self-made certificate.
    if (options.TlsCertificate.empty() != options.TlsKey.empty()) {
        Error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }
    // The default is filled in last, so both the file and the command line can set state-dir.
    if (options.StateDir.empty()) {
        options.StateDir = DefaultStateDirectory();
    }
    return options;
}

}  // namespace nimbrel::service
