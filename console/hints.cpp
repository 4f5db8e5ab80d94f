/*
 * Builds the "Hint:" lines that follow a failure message. HintFor maps a situation and an error
 * code to advice, and the builders below take their facts as arguments. The ...ForThisMachine
 * functions gather those facts from this machine (the volume lists, the port's holder, the run
 * directory) and pass them on. An empty string means there is nothing to add, so callers can
 * append the result as it is.
 */
#include "hints.h"

#include <sys/stat.h>

#include "port_holder.h"
#include "run_directory.h"
#include "volume_config.h"

namespace vesk::console {

namespace {

// Error codes as the commands report them, compared against the code passed in.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kBadExeFormat = 193;
constexpr std::uint32_t kInvalidImageHash = 577;
constexpr std::uint32_t kServiceRequestTimeout = 1053;
constexpr std::uint32_t kServiceDoesNotExist = 1060;
constexpr std::uint32_t kServiceNotActive = 1062;
constexpr std::uint32_t kProcessAborted = 1067;
constexpr std::uint32_t kServiceMarkedForDelete = 1072;

// For example, Line("x") gives "  Hint: x\r\n". Every hint line has this form.
std::string Line(std::string_view text) {
    return "  Hint: " + std::string(text) + "\r\n";
}

std::string SeeHostLog(std::string_view runDirectory) {
    return Line("the host's reasons are in " + std::string(runDirectory) + "/host.log");
}

}  // namespace

// Most situations give nothing for a code they do not list. Load is the exception: every unlisted
// nonzero code points to host.log.
std::string HintFor(HintSituation situation, std::uint32_t code, std::string_view runDirectory) {
    switch (situation) {
        case HintSituation::UseDriver:
            switch (code) {
                case kFileNotFound:
                case kServiceNotActive:
                    return Line("the driver is not loaded: run 'veskd load' as root");
                case kAccessDenied:
                    return Line("only root and group vesk may use the driver");
                default:
                    return {};
            }
        case HintSituation::Load:
            switch (code) {
                case kAccessDenied:
                    return Line("only root may load the driver: run 'sudo veskd load'");
                case kServiceDoesNotExist:
                case kServiceMarkedForDelete:
                    return Line("the engine is not installed: run 'veskd install /usr/lib/vesk' "
                                "as root first");
                case kFileNotFound:
                    return Line("the host program vesk-host was not found: install the package, "
                                "or set VESK_HOST to it");
                case kBadExeFormat:
                    return Line("the host program could not be run: check VESK_HOST or "
                                "/usr/libexec/vesk/vesk-host");
                case kInvalidImageHash:
                    return Line("the driver image, or a directory above it, does not belong to "
                                "root or is writable by others: the host refuses to run it") +
                           SeeHostLog(runDirectory);
                case kServiceRequestTimeout:
                case kProcessAborted:
                    return SeeHostLog(runDirectory);
                // Listed explicitly because the default below would otherwise send a success to
                // host.log.
                case 0:
                    return {};
                default:
                    // The driver's entry refused: only the host knows why.
                    return SeeHostLog(runDirectory);
            }
        case HintSituation::Unload:
            switch (code) {
                case kAccessDenied:
                    return Line("only root may unload the driver: run 'sudo veskd unload'");
                case kServiceRequestTimeout:
                case kProcessAborted:
                    return SeeHostLog(runDirectory);
                default:
                    return {};
            }
        case HintSituation::Register:
            // Registration has advice only for a denied access.
            return code == kAccessDenied ? Line("only root may install or uninstall the engine")
                                         : std::string();
    }
    // Reached only for a situation value outside the enumeration.
    return {};
}

std::string ImageNotTrustedHint(const std::string& image, const std::string& fault) {
    return Line("vesk-host will not load " + image + ": " + fault) +
           Line("install a copy that root owns in a directory only root may write (the package's "
                "is /usr/lib/vesk)");
}

// isDirectory is passed in so that tests need no real paths. With volumes "/a" and "/b" where only
// "/b" exists, the result is one line, for "/a".
std::string MissingVolumeHints(const std::vector<std::string>& volumes,
                               const std::function<bool(const std::string&)>& isDirectory) {
    std::string text;
    for (const std::string& volume : volumes) {
        if (!isDirectory(volume)) {
            text += Line("volume " + volume + " is missing and is not watched");
        }
    }
    return text;
}

// Every listed volume gets its own line, each with the same reason.
std::string InterposedInsteadHints(const std::vector<std::string>& volumes, const std::string& reason) {
    std::string text;
    for (const std::string& volume : volumes) {
        text += Line("volume " + volume + " is interposed: this kernel cannot observe (" + reason + ")");
    }
    return text;
}

std::string InterposedInsteadHintsForThisMachine() {
    std::vector<std::string> volumes;
    std::string reason;
    // A failed listing gives no hint rather than an error.
    if (!host_config::ListInterposedInstead(&volumes, &reason)) {
        return {};
    }
    return InterposedInsteadHints(volumes, reason);
}

std::string MissingVolumeHintsForThisMachine() {
    std::vector<std::string> volumes;
    if (!host_config::ListVolumes(&volumes)) {
        return {};
    }
    return MissingVolumeHints(volumes, [](const std::string& directory) {
        // A path that cannot be stat'ed, or is not a directory, counts as missing.
        struct stat status;
        return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    });
}

std::string BusyPortHint(std::string_view holder) {
    return Line("the engine is in use by " + std::string(holder) +
                ": stop it first, or use the service's viewer");
}

// Adds the machine's own facts to HintFor: who holds the port, and the run directory for the
// host.log path.
std::string HintForThisMachine(HintSituation situation, std::uint32_t code) {
    // The port admits one client: a second one is refused like a stranger. The host says who
    // holds it, to those it would admit.
    if (situation == HintSituation::UseDriver && code == kAccessDenied) {
        const pid_t holder =
            port_socket::PortHolder(port_socket::SocketPathForPort("\\TallowmereVeskPort"));
        // A holder of 0 falls back to the general access-denied hint.
        if (holder != 0) {
            return BusyPortHint(port_socket::DescribeProcess(holder));
        }
    }
    return HintFor(situation, code, port_socket::RunDirectory());
}

}  // namespace vesk::console
