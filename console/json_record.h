// One record as a JSON object, for programs that read the monitor's output (jq, log shippers,
// SIEMs): every field of the record, numbers as numbers, codes with their names, data bytes in
// base64. A pure function of the record and of what the printer looked up beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "vesk/vesklib.h"

namespace vesk::console {

// What the record does not carry itself; texts are UTF-8.
struct RecordLookups {
    std::string time;                  // when the operation happened (RFC 3339, UTC)
    std::string name;                  // the name as the monitor prints it
    std::optional<std::string> target;  // the second name (link, rename, reparse)
    std::optional<std::string> user;   // the account of the record's SID
    std::optional<std::string> image;  // the acting process's image
    // Where the acting process runs (VeskGetProcessContext), when the host told: "cgroup",
    // "container" (null outside one) and "pod" (null outside one) appear only then.
    struct Container {
        std::string runtime;
        std::string id;
        std::optional<std::string> name;
    };
    struct Context {
        std::string cgroup;
        std::optional<Container> container;
        std::optional<std::string> pod;
    };
    std::optional<Context> context = std::nullopt;
    // The name as the process named it inside its mount namespace or root, only where it differs
    // from the host's name ("path_in_ns").
    std::optional<std::string> pathInNamespace = std::nullopt;
};

nlohmann::json JsonRecord(const VeskNotification& notification, const VeskOperationData& data,
                          const RecordLookups& lookups);

// The object that says operations were lost (neither received nor reported): `lost` since the
// previous such object (or the start), `lost_total` the driver's count since the activation;
// `kinds` and `places` (when the driver says) split `lost` by what was lost and where, naming
// only those that are not zero.
nlohmann::json JsonLost(const std::string& time, std::uint64_t lost, std::uint64_t total,
                        const VeskLostOperations* since = nullptr);

// The object on one line, ended by "\n"; text that is not UTF-8 is replaced, never an error.
std::string JsonLine(const nlohmann::json& record);

// "create", "rename", "process_create", ...; nothing for a class without a name.
std::optional<std::string> OperationName(std::uint32_t category, std::uint32_t operation);
// "STATUS_SUCCESS", "STATUS_ACCESS_DENIED", ...; nothing for a status without a name here.
std::optional<std::string> StatusName(std::uint32_t status);
// "S-1-22-1-1000"; nothing for a null SID.
std::optional<std::string> SidText(const void* sid);
std::string Base64(std::span<const std::uint8_t> bytes);
// A microsecond clock reading as "2026-12-12T10:11:12.123456Z".
std::string Rfc3339Utc(std::int64_t microsecondsSinceEpoch);

}  // namespace vesk::console
