/*
 * Chooses the event store for a location by its prefix alone and hands the caller sole ownership
 * of it.
 */
#include "store/open_event_store.h"

#include "store/postgresql_event_store.h"
#include "store/sqlite_event_store.h"

namespace nimbrel::service {

bool IsPostgresqlLocation(const std::string& Location) {
    return Location.starts_with("postgresql://") || Location.starts_with("postgres://");
}

std::unique_ptr<IEventStore> OpenEventStore(const std::string& Location) {
    if (IsPostgresqlLocation(Location)) {
        return std::make_unique<TPostgresqlEventStore>(Location);
    }
    return std::make_unique<TSqliteEventStore>(Location);
}

}  // namespace nimbrel::service
