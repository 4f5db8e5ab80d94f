// The store a service's --store names: a PostgreSQL connection URI ("postgresql://..." or
// "postgres://...") or, for anything else, the path of an SQLite database file.
#pragma once

#include <memory>
#include <string>

#include "store/event_store.h"

namespace nimbrel::service {

bool IsPostgresqlLocation(const std::string& Location);

std::unique_ptr<IEventStore> OpenEventStore(const std::string& Location);

}  // namespace nimbrel::service
