/*
 * Echoes each entry to standard error when asked, then stores it stamped with the clock's time; a
 * store failure goes to standard error only, even with echo off.
 */
#include "core/service_log.h"

#include <cstdio>

namespace nimbrel::service {

void TServiceLog::Add(TLogItemSeverity Severity, const std::string& Message) noexcept {
    static constexpr const char* kPrefix[] = {"error", "warning", "info"};
    if (FEcho) {
        // A severity outside isError..isInfo is printed with the error prefix instead of indexing
        // past kPrefix.
        const int index = Severity >= isError && Severity <= isInfo ? Severity : isError;
        std::fprintf(stderr, "nimbreld: %s: %s\n", kPrefix[index], Message.c_str());
    }
    try {
        FStore.AddLog(Severity, Message, FClock.Now());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbreld: the log cannot be written: %s\n", e.what());
    }
}

}  // namespace nimbrel::service
