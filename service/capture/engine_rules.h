// The settings' capture filter as engine rules, so that the driver keeps back what the service
// would throw away instead of sending it across the port. The rules only ever let through more
// than the filter: the service still checks every record (TCaptureFilter), so a rule that is
// broader than its setting costs traffic, never a record.
//
// What maps: the operation kinds (as the classes that carry them), included folders (the folder
// and everything below) and included file masks. What stays with the service alone: every
// exclusive list (the driver compares names ignoring case, so an exclusion there would also drop
// names that differ only in case, which Linux keeps apart), process names (rules know process ids
// only), and names with the driver's extra wildcard characters < > ".
//
// The driver's rule table is shared: saved rules an administrator set with veskd, and memory
// rules of earlier clients, are there too. The service adds its rules at the end of the table and
// removes exactly those (by pattern; its patterns carry a "**" no one else writes) when the
// filter changes and when it stops; it never clears the table. A service that was killed leaves
// its rules until it starts again or the driver unloads. An administrator's allow rules and the service's add up; their exclusions placed
// before still exclude.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "settings/filter.h"

namespace nimbrel::service {

struct TEngineRule {
    std::uint32_t Category = 0;    // the engine's record category (file system, process)
    std::uint32_t Operations = 0;  // class mask, 0 for any
    std::u16string Pattern;        // never empty: deleting by pattern must find this rule only

    bool operator==(const TEngineRule&) const = default;
};

// The rules for a filter: always one for process records, and file-system rules for the classes
// the kinds name (none when the kinds name nothing).
std::vector<TEngineRule> EngineRulesFor(const TFilter& Filter);

// Keeps the engine's table holding the rules of the current filter. Every call is made while the
// service is connected (or, for Remove, just before it disconnects).
class TEngineRules {
  public:
    // Removes the rules installed before (also those left by a connection that failed), then adds
    // the new ones. False when the engine refused one: the rules added are removed again, so
    // nothing narrower than the filter is left behind, and the service's own check still holds.
    bool Install(const std::vector<TEngineRule>& Rules, std::uint32_t* Error);
    // Removes the rules this service installed.
    void Remove();

  private:
    void RemoveLocked();

    std::mutex FLock;
    std::vector<std::u16string> FInstalled;  // patterns, in the order they were added
};

}  // namespace nimbrel::service
