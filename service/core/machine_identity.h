// Which machine this service records: named by its host name (or --machine), keyed by
// /etc/machine-id, which stays when the host is renamed. A name given with --machine is part of
// the key, so that several services on one machine (containers, a test fleet) are machines of
// their own.
#pragma once

#include <string>

#include "store/machine.h"

namespace nimbrel::service {

// MachineIdFile: normally /etc/machine-id; when it cannot be read the host name is the key.
TMachine LocalMachine(const std::string& NameOverride,
                      const std::string& MachineIdFile = "/etc/machine-id");

}  // namespace nimbrel::service
