// Where the communication port's socket lives.
//
// The run directory is /run/vesk, or $VESK_ROOT/run when VESK_ROOT is set and not empty, so tests
// and demonstrations never touch the machine's real one. A port named "\TallowmereVeskPort" is
// served on the socket "<run directory>/TallowmereVeskPort.sock": the port name without its
// leading backslashes, any other backslash becoming '-'. Both ends derive the path the same way,
// so a client needs only the port's name.
#pragma once

#include <string>
#include <string_view>

namespace port_socket {

std::string RunDirectory();

// The state directory, which holds the registry database "registry.db": /var/lib/vesk, or
// $VESK_ROOT/state when VESK_ROOT is set and not empty.
std::string StateDirectory();

// Empty when the name is empty or the path would not fit a Unix socket address (107 bytes).
std::string SocketPathForPort(std::string_view portName);

// Creates the run directory (and its parents) when missing; false with errno set on failure.
bool EnsureRunDirectory(const std::string& directory);

// The state directory holds what is watched and what is not, the saved rules and the services'
// data: root's alone. Creates it (and its parents) when missing, mode 0700; one that exists,
// belongs to this user and lets others in (an older installation) is closed to them.
bool EnsurePrivateDirectory(const std::string& directory);
// Creates the file when missing (mode 0600) or closes an existing one of this user's to others,
// so that what opens it next (SQLite, a log) never makes it readable for a moment.
bool EnsurePrivateFile(const std::string& path);

}  // namespace port_socket
