// What the root tests of a real host (its lifecycle, its faults) read back from the machine.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace host_testing {

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid of the host serving the state under `vesk` (a VESK_ROOT), 0 when none wrote its pidfile.
inline int HostPidUnder(const std::string& vesk) {
    std::ifstream pidfile(vesk + "/run/host.pid");
    int pid = 0;
    pidfile >> pid;
    return pid;
}

}  // namespace host_testing
