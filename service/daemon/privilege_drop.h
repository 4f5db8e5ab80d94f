// nimbreld parses network input, so it does not run as root: started as root (by hand; systemd
// starts it as its user already), it gives its state directory to its own account and becomes
// that account, with the account's groups (vesk among them, for the engine's port), before it
// opens anything else or listens.
#pragma once

#include <string>

namespace nimbrel::service {

struct TPrivilegeDrop {
    bool Dropped = false;  // the process now runs as the account
    std::string Note;      // what the log should say about it (empty: nothing happened)
};

// Does nothing unless the process runs as root. As root: hands StateDir and everything in it to
// User, then takes User's groups, group and user id for good. An account that does not exist is
// refused with a message saying how to make it, unless User is "root" (an explicit choice,
// warned about). Raises std::runtime_error with a clear message on every failure.
TPrivilegeDrop DropPrivileges(const std::string& User, const std::string& StateDir);

}  // namespace nimbrel::service
