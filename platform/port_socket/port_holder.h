// Who holds a port: the port admits one client, and a second is refused. That refusal alone reads
// like "access denied"; the server answers a holder question (docs/port-protocol.md) with the
// connected client's process, so a refused client can say which program to stop.
#pragma once

#include <sys/types.h>

#include <string>

namespace port_socket {

// The process connected to the port served at path; 0 when none is, or when the server does not
// answer (it is gone, too old to know the question, or this process may not connect at all).
pid_t PortHolder(const std::string& path);

// "nimbreld (pid 812)": the process's command name from /proc, or "process 812" when it cannot be
// read (it ended, or another pid namespace).
std::string DescribeProcess(pid_t process);

}  // namespace port_socket
