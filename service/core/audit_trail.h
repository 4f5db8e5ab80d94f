// The record of what an auditor asks about: who changed the settings, purged the database,
// erased the log or changed a report, and from where. Each entry goes to the service's log (in
// the database, what the viewer shows) and to the system's log through syslog(3), facility
// authpriv, where journald keeps it even when the service's own log is erased.
#pragma once

#include <functional>
#include <string>

#include "core/service_log.h"

namespace nimbrel::service {

// Where an audit line goes besides the service's log.
using TJournal = std::function<void(const std::string& Line)>;

// syslog(3) with identity "nimbreld", facility authpriv, priority notice.
void SyslogJournal(const std::string& Line);

class TAuditTrail {
  public:
    explicit TAuditTrail(TServiceLog& Log, TJournal Journal = SyslogJournal)
        : FLog(Log), FJournal(std::move(Journal)) {}

    // "<What> from <Address>" as an information entry of the log and a line of the journal.
    // Never raises.
    void Record(const std::string& What, const std::string& Address) noexcept;

  private:
    TServiceLog& FLog;
    TJournal FJournal;
};

}  // namespace nimbrel::service
