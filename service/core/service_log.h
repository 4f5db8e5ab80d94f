// The service's own log: what the viewer's log window shows (kept in the store), echoed to
// standard error, which the system journal collects.
#pragma once

#include <string>

#include "core/clock.h"
#include "store/event_store.h"

namespace nimbrel::service {

class TServiceLog {
  public:
    TServiceLog(IEventStore& Store, IClock& Clock, bool Echo = true)
        : FStore(Store), FClock(Clock), FEcho(Echo) {}

    // Never raises: a log that cannot be written must not stop what is being logged.
    void Add(TLogItemSeverity Severity, const std::string& Message) noexcept;
    void Error(const std::string& Message) noexcept { Add(isError, Message); }
    void Warning(const std::string& Message) noexcept { Add(isWarning, Message); }
    void Info(const std::string& Message) noexcept { Add(isInfo, Message); }

  private:
    IEventStore& FStore;
    IClock& FClock;
    bool FEcho;
};

}  // namespace nimbrel::service
