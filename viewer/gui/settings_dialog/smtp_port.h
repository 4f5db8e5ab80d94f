// The SMTP server name follows the connection security chosen for it.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// The port of a connection choice: 465 for a dedicated TLS port (choice 2), 25 otherwise.
int SmtpPortOf(int ConnectionIndex);

// ServName as host:port with the port of ConnectionIndex: everything after the first ":" is
// replaced, or ":" and the port are appended when there is none.
std::string WithSmtpPort(std::string_view ServName, int ConnectionIndex);

}  // namespace nimbrel
