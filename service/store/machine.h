// The machine a service records: its key (stable across renames) and the name the viewer shows.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrel::service {

struct TMachine {
    std::string Key = "local";
    std::string Name = "localhost";
    // False for a query-only front end, which records no machine of its own: its purge then
    // covers the whole store.
    bool Captures = true;
};

// In a store of several machines, the file tree's top level holds one node per machine; their
// IDs are this base plus the machine's ID, beyond any file node's.
constexpr std::uint64_t kMachineNodeBase = std::uint64_t{1} << 48;

}  // namespace nimbrel::service
