/*
 * Maps a connection choice to its SMTP port and rewrites a server name's port, keeping only the
 * host before the first colon.
 */
#include "settings_dialog/smtp_port.h"

namespace nimbrel {

int SmtpPortOf(int ConnectionIndex) {
    return ConnectionIndex == 2 ? 465 : 25;
}

std::string WithSmtpPort(std::string_view ServName, int ConnectionIndex) {
    const std::size_t colon = ServName.find(':');
    const std::string_view host =
        colon == std::string_view::npos ? ServName : ServName.substr(0, colon);
    return std::string(host) + ":" + std::to_string(SmtpPortOf(ConnectionIndex));
}

}  // namespace nimbrel
