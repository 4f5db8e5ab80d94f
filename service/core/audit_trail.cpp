#include "core/audit_trail.h"

#include <syslog.h>

namespace nimbrel::service {

void SyslogJournal(const std::string& Line) {
    // Opened with every line: the identity stays ours even if a library opened syslog before.
    openlog("nimbreld", LOG_PID | LOG_NDELAY, LOG_AUTHPRIV);
    syslog(LOG_NOTICE, "%s", Line.c_str());
}

void TAuditTrail::Record(const std::string& What, const std::string& Address) noexcept {
    try {
        const std::string line =
            What + " from " + (Address.empty() ? "an unknown address" : Address);
        FLog.Info(line);
        if (FJournal) {
            FJournal("audit: " + line);
        }
    } catch (...) {
        // The change itself is done; a log that cannot be written must not undo or fail it.
    }
}

}  // namespace nimbrel::service
