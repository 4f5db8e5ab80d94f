/*
 * Builds the TMachine record: the name comes from gethostname or NameOverride, the key from the
 * first word of MachineIdFile, and an override is appended to the key.
 */
#include "core/machine_identity.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace nimbrel::service {

TMachine LocalMachine(const std::string& NameOverride, const std::string& MachineIdFile) {
    TMachine machine;
    char host[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed buffer keeps the name terminated even when gethostname
    // truncates it.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        machine.Name = host;
    }
    std::string id;
    std::ifstream(MachineIdFile) >> id;
    machine.Key = id.empty() ? "host:" + machine.Name : id;
    if (!NameOverride.empty()) {
        machine.Name = NameOverride;
        // With key "abc" and override "node2", the key becomes "abc/node2".
        machine.Key += "/" + NameOverride;
    }
    return machine;
}

}  // namespace nimbrel::service
