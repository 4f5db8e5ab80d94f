/*
 * Implements the volumes subcommand. With no arguments it lists each configured volume with its
 * mode. Otherwise it accepts exactly "add DIR", "add DIR --interpose" or "remove DIR" and turns
 * the result into a message and an exit code through Report: 0 done, 1 refused, 2 usage, 3
 * registry failure, 4 not root.
 */
#include "volumes_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "volume_config.h"

namespace host_config {
namespace {

constexpr const char* kUsage =
    "usage: vesk-host volumes                      list the directories offered as volumes\n"
    "       vesk-host volumes add DIR              observe DIR (from the next load)\n"
    "       vesk-host volumes add DIR --interpose  mount a filtering file system over DIR\n"
    "                                              instead: exact, but every request costs\n"
    "                                              a round trip through the host\n"
    "       vesk-host volumes remove DIR           stop offering DIR (from the next load)\n";

// done prefixes the success line, for example "observing /srv/data (takes effect at the next
// load)". RegistryFailed breaks out to the shared message after the switch, which also handles any
// value no case returns for.
int Report(const VolumeResult& result, const char* done, std::ostream& out, std::ostream& err) {
    const std::string& dir = result.directory;
    switch (result.error) {
        case VolumeError::None:
            out << done << dir << " (takes effect at the next load)\n";
            return 0;
        case VolumeError::NotADirectory:
            err << "vesk-host: " << dir << " is not an existing directory: " << result.detail << "\n";
            return 1;
        case VolumeError::NotUtf8:
            err << "vesk-host: " << dir << " is not valid UTF-8, which the configuration cannot keep\n";
            return 1;
        case VolumeError::Root:
            err << "vesk-host: / cannot be an interposed volume (observe it instead)\n";
            return 1;
        case VolumeError::Reserved:
            err << "vesk-host: " << dir << " overlaps " << result.detail
                << ", where the host keeps its own state; it cannot be an interposed volume\n";
            return 1;
        case VolumeError::AlreadyConfigured:
            err << "vesk-host: " << dir << " is already a volume\n";
            return 1;
        case VolumeError::Overlaps:
            err << "vesk-host: " << dir << " overlaps the volume " << result.detail
                << "; volumes may not lie inside one another\n";
            return 1;
        case VolumeError::NotConfigured:
            err << "vesk-host: " << dir << " is not a volume\n";
            return 1;
        case VolumeError::AccessDenied:
            err << "vesk-host: only root may change the volumes\n";
            return 4;
        case VolumeError::RegistryFailed:
            break;
    }
    err << "vesk-host: the registry could not be read or written\n";
    return 3;
}

}  // namespace

int RunVolumesCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // argc counts the command name, so 1 means no further arguments.
    if (argc == 1) {
        std::vector<ConfiguredVolume> volumes;
        if (!ListConfiguredVolumes(&volumes)) {
            err << "vesk-host: the registry could not be read\n";
            return 3;
        }
        // An empty list prints one line so that the output is never blank.
        if (volumes.empty()) {
            out << "no volumes configured\n";
        }
        for (const ConfiguredVolume& volume : volumes) {
            out << volume.directory << (volume.interposed ? " (interposed)" : " (observed)")
                << "\n";
        }
        return 0;
    }
    // Argument positions are fixed: --interpose is recognised only as the fourth word, after DIR.
    if (argc == 3 && std::strcmp(argv[1], "add") == 0) {
        return Report(AddVolume(argv[2]), "observing ", out, err);
    }
    if (argc == 4 && std::strcmp(argv[1], "add") == 0 && std::strcmp(argv[3], "--interpose") == 0) {
        return Report(AddVolume(argv[2], true), "interposing ", out, err);
    }
    if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
        return Report(RemoveVolume(argv[2]), "removed ", out, err);
    }
    // Anything else, including extra arguments or an unknown word, prints the usage text and
    // returns 2.
    err << kUsage;
    return 2;
}

}  // namespace host_config
