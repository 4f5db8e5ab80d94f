/*
 * Builds one monitor record as an nlohmann::json tree and serializes it as a single line.
 * JsonRecord fills the header from the notification and the printer's lookups, asks Details for
 * the per-operation object chosen by category and operation code, then adds the container context
 * and namespace path only when the lookups carry them. Code-to-name tables are searched linearly,
 * and an unknown code becomes JSON null rather than a missing key. SidText, Base64 and Rfc3339Utc
 * are standalone encoders that json_writer.cpp also calls; JsonLost builds the separate
 * lost-operations object, and JsonLine dumps any object with invalid UTF-8 replaced.
 */
#include "json_record.h"

#include <charconv>
#include <ctime>

#include "name_tables.h"
#include "output.h"
#include "text_conversion.h"

namespace vesk::console {

namespace {

using nlohmann::json;

// A field of a packed record, by value: a reference to it (which json's constructors take)
// could be misaligned.
template <typename T>
T Value(T value) {
    // Returning a copy hands json a temporary, so nothing ever binds a reference to the packed
    // field itself.
    return value;
}

// A code and its printed name. Find returns the first row that matches, so a repeated value would
// hide every later row with that value.
struct Named {
    std::uint32_t value;
    const char* name;
};

// Searched only for file-category records, because OperationName handles process codes before it
// gets here. A file code missing from this table gives a null "operation" with the raw
// "operation_code" beside it.
constexpr Named kFileOperations[] = {
    {VeskOpCreate, "create"},         {VeskOpClose, "close"},
    {VeskOpRead, "read"},             {VeskOpWrite, "write"},
    {VeskOpMount, "mount"},           {VeskOpUnmount, "unmount"},
    {VeskOpAttach, "attach"},         {VeskOpDetach, "detach"},
    {VeskOpLabel, "label"},           {VeskOpDelete, "delete"},
    {VeskOpLink, "link"},             {VeskOpRename, "rename"},
    {VeskOpAllocation, "allocation"}, {VeskOpBasic, "basic"},
    {VeskOpSize, "size"},             {VeskOpPosition, "position"},
    {VeskOpValidLength, "valid_length"}, {VeskOpSecurity, "security"},
    {VeskOpEa, "extended_attributes"},   {VeskOpQuota, "quota"},
    {VeskOpCompress, "compression"},  {VeskOpSparse, "sparse"},
    {VeskOpObjectId, "object_id"},    {VeskOpExtend, "extend"},
    {VeskOpShrink, "shrink"},         {VeskOpReparse, "reparse"},
    {VeskOpFlush, "flush"},
};

// The statuses file operations end with on this platform, and the few others a record carries.
constexpr Named kStatuses[] = {
    {0x00000000, "STATUS_SUCCESS"},
    {0x00000102, "STATUS_TIMEOUT"},
    {0x00000103, "STATUS_PENDING"},
    {0x80000005, "STATUS_BUFFER_OVERFLOW"},
    {0x80000006, "STATUS_NO_MORE_FILES"},
    {0xC0000001, "STATUS_UNSUCCESSFUL"},
    {0xC0000002, "STATUS_NOT_IMPLEMENTED"},
    {0xC0000008, "STATUS_INVALID_HANDLE"},
    {0xC000000D, "STATUS_INVALID_PARAMETER"},
    {0xC0000010, "STATUS_INVALID_DEVICE_REQUEST"},
    {0xC0000011, "STATUS_END_OF_FILE"},
    {0xC0000017, "STATUS_NO_MEMORY"},
    {0xC0000022, "STATUS_ACCESS_DENIED"},
    {0xC0000023, "STATUS_BUFFER_TOO_SMALL"},
    {0xC0000033, "STATUS_OBJECT_NAME_INVALID"},
    {0xC0000034, "STATUS_OBJECT_NAME_NOT_FOUND"},
    {0xC0000035, "STATUS_OBJECT_NAME_COLLISION"},
    {0xC000003A, "STATUS_OBJECT_PATH_NOT_FOUND"},
    {0xC0000043, "STATUS_SHARING_VIOLATION"},
    {0xC0000044, "STATUS_QUOTA_EXCEEDED"},
    {0xC0000056, "STATUS_DELETE_PENDING"},
    {0xC0000061, "STATUS_PRIVILEGE_NOT_HELD"},
    {0xC000007F, "STATUS_DISK_FULL"},
    {0xC0000095, "STATUS_INTEGER_OVERFLOW"},
    {0xC000009A, "STATUS_INSUFFICIENT_RESOURCES"},
    {0xC00000A2, "STATUS_MEDIA_WRITE_PROTECTED"},
    {0xC00000BA, "STATUS_FILE_IS_A_DIRECTORY"},
    {0xC00000BB, "STATUS_NOT_SUPPORTED"},
    {0xC00000D4, "STATUS_NOT_SAME_DEVICE"},
    {0xC0000101, "STATUS_DIRECTORY_NOT_EMPTY"},
    {0xC0000103, "STATUS_NOT_A_DIRECTORY"},
    {0xC0000106, "STATUS_NAME_TOO_LONG"},
    {0xC0000120, "STATUS_CANCELLED"},
    {0xC0000121, "STATUS_CANNOT_DELETE"},
    {0xC0000185, "STATUS_IO_DEVICE_ERROR"},
    {0xC0000265, "STATUS_TOO_MANY_LINKS"},
    {0xC0000275, "STATUS_NOT_A_REPARSE_POINT"},
    {0xC0000280, "STATUS_REPARSE_POINT_NOT_RESOLVED"},
    {0xC0000904, "STATUS_FILE_TOO_LARGE"},
};

// A linear scan over a few dozen rows per record; no match, or an empty table, gives nullopt.
std::optional<std::string> Find(std::span<const Named> table, std::uint32_t value) {
    for (const Named& row : table) {
        if (row.value == value) {
            return row.name;
        }
    }
    return std::nullopt;
}

// A code with the word the console prints for it.
json Coded(std::uint32_t value, const char* name) {
    // Builds an object such as {"code":5,"name":"Overwrite"}, which is what the create test
    // expects for disposition 5.
    return json{{"code", value}, {"name", name}};
}

// A null pointer gives an empty span whatever length says, so Base64 returns "" instead of reading
// through null. A non-null pointer is read for the full length in bytes.
std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::uint32_t length) {
    return data == nullptr ? std::span<const std::uint8_t>()
                           : std::span<const std::uint8_t>(data, length);
}

// An absent lookup becomes null rather than dropping the key, so every header key appears in every
// record.
json Optional(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Process records are recognised by category before the operation switch is reached, so their
// operation codes are never read as file operations.
json Details(const VeskNotification& n, const VeskOperationData& d, const RecordLookups& l) {
    if (n.Category == VeskCategoryProcess) {
        return {{"process_id", Value(d.Process.ProcessId)},
                {"parent_process_id", Value(d.Process.ParentProcessId)}};
    }
    switch (n.Operation) {
        case VeskOpCreate: {
            const VeskCreateData& c = d.Create;
            return {{"kind", Coded(c.Kind, CreateKindName(c.Kind))},
                    {"desired_access", Value(c.DesiredAccess)},
                    {"attributes", Value(c.Attributes)},
                    {"disposition", Coded(c.Disposition, DispositionName(c.Disposition))},
                    {"share_access", Value(c.ShareAccess)},
                    {"create_options", Value(c.CreateOptions)},
                    {"allocation_size", Value(c.AllocationSize)},
                    {"result", Coded(c.Result, CreateResultName(c.Result))}};
        }
        case VeskOpClose:
            return {{"kind", Coded(d.Close.Kind, CloseKindName(d.Close.Kind))}};
        case VeskOpRead:
        case VeskOpWrite: {
            const VeskTransferData& t = d.Transfer;
            json details = {{"kind", Coded(t.Kind, TransferKindName(t.Kind))},
                            {"flags", Value(t.Flags)},
                            {"offset", Value(t.Offset)},
                            {"requested_length", Value(t.RequestedLength)},
                            {"length", Value(t.Length)},
                            {"key", Value(t.Key)}};
            // What the operation moved: the length, unless the data is cut (bit 5).
            std::uint64_t transferred = t.Length;
            (void)VeskGetTransferredLength(&n, &d, &transferred);
            // The library's return value is ignored: when it reports nothing, transferred keeps
            // t.Length. In the cut-write test it reports 5000 while Length is 3.
            details["transferred"] = Value(transferred);
            // Bit 3: the record carries the bytes transferred.
            if ((t.Flags & 0x8) != 0 && t.Data != nullptr) {
                // Only Length bytes are encoded, so a cut record carries just its leading bytes
                // ("YWJj", 3 of 5000) while "transferred" holds the full count. If bit 3 is set
                // but Data is null, no "data" key is written.
                details["data"] = Base64(Bytes(t.Data, t.Length));
            }
            // Bit 4: the client asked for the bytes, the host does not show them to it.
            if ((t.Flags & 0x10) != 0) {
                // The withheld flag replaces "data" rather than excluding it, so both keys appear
                // when bits 3 and 4 are set and Data is non-null.
                details["data_withheld"] = true;
            }
            return details;
        }
        case VeskOpMount:
        case VeskOpAttach:
            // Mount and attach read the same d.Volume fields.
            return {{"file_system_type",
                     Coded(d.Volume.FileSystemType, FileSystemTypeName(d.Volume.FileSystemType))},
                    {"device_type", Coded(d.Volume.DeviceType, DeviceTypeName(d.Volume.DeviceType))},
                    {"volume_flags", Value(d.Volume.VolumeFlags)}};
        case VeskOpLabel:
            // The label is converted here with ToUtf8, unlike the record's names, which arrive
            // already converted in the lookups.
            return {{"label", ToUtf8(d.Label.Label)}};
        case VeskOpLink:
            // Link and rename read the same d.Link fields. The second name comes from the lookups,
            // not from the record, and is null when the printer found none.
            return {{"replace_if_exists", d.Link.ReplaceIfExists != 0},
                    {"link_name", Optional(l.target)}};
        case VeskOpRename:
            return {{"replace_if_exists", d.Link.ReplaceIfExists != 0},
                    {"new_name", Optional(l.target)}};
        case VeskOpAllocation:
        case VeskOpSize:
        case VeskOpPosition:
        case VeskOpValidLength:
        case VeskOpExtend:
            // These operations each carry one value under the single key "value".
            return {{"value", Value(d.Value.Value)}};
        case VeskOpBasic:
            return {{"creation_time", Value(d.Basic.CreationTime)},
                    {"last_access_time", Value(d.Basic.LastAccessTime)},
                    {"last_write_time", Value(d.Basic.LastWriteTime)},
                    {"change_time", Value(d.Basic.ChangeTime)},
                    {"attributes", Value(d.Basic.Attributes)}};
        case VeskOpSecurity: {
            const VeskSecurityData& s = d.Security;
            // The descriptor key is always present: a null pointer encodes as "".
            return {{"protection_flags",
                     Coded(s.ProtectionFlags, ProtectionFlagsName(s.ProtectionFlags))},
                    {"information_types",
                     Coded(s.InformationTypes, SecurityInformationName(s.InformationTypes))},
                    {"descriptor_length", Value(s.DescriptorLength)},
                    {"descriptor", Base64(Bytes(s.Descriptor, s.DescriptorLength))}};
        }
        case VeskOpEa:
        case VeskOpQuota:
            // As with the security descriptor, a null Data gives "data":"" and never omits the
            // key.
            return {{"length", Value(d.Sized.Length)}, {"data", Base64(Bytes(d.Sized.Data, d.Sized.Length))}};
        case VeskOpCompress:
            return {{"state",
                     Coded(d.Compression.State, CompressionStateName(d.Compression.State))}};
        case VeskOpObjectId:
            // The fixed-size array converts to a span over its whole length, so every byte is
            // encoded.
            return {{"kind", Coded(d.ObjectId.Kind, ObjectIdActionName(d.ObjectId.Kind))},
                    {"object_id", Base64(d.ObjectId.ObjectId)}};
        case VeskOpShrink:
            return {{"new_sector_count", Value(d.Shrink.NewSectorCount)},
                    {"phase", Coded(d.Shrink.Phase, ShrinkPhaseName(d.Shrink.Phase))}};
        case VeskOpReparse: {
            const VeskReparseData& r = d.Reparse;
            // The guid array is encoded whole, like the object id.
            return {{"tag", Value(r.Tag)},
                    {"guid", Base64(r.Guid)},
                    {"kind", Coded(r.Kind, ReparseKindName(r.Kind))},
                    {"flags", Coded(r.Flags, ReparseFlagsName(r.Flags))},
                    {"action", Coded(r.Action, ReparseActionName(r.Action))},
                    {"target", Optional(l.target)}};
        }
        default:
            return json::object();  // delete, sparse, flush and unknown classes carry nothing more
    }
}

}  // namespace

// Only two process operations have names. Any other process code returns nullopt here and is never
// looked up in the file table.
std::optional<std::string> OperationName(std::uint32_t category, std::uint32_t operation) {
    if (category == VeskCategoryProcess) {
        if (operation == VeskOpProcessCreate) {
            return "process_create";
        }
        return operation == VeskOpProcessExit ? std::optional<std::string>("process_exit")
                                              : std::nullopt;
    }
    return Find(kFileOperations, operation);
}

// For example, 0xC0000022 gives "STATUS_ACCESS_DENIED", while a status that is not listed, such as
// the test's 0xC0FFEE00, gives nullopt and so a null "status_name".
std::optional<std::string> StatusName(std::uint32_t status) {
    return Find(kStatuses, status);
}

// The caller must supply at least 8 + 4 × bytes[1] readable bytes. Only null is checked.
std::optional<std::string> SidText(const void* sid) {
    if (sid == nullptr) {
        return std::nullopt;
    }
    // Revision, sub-authority count, a 48-bit big-endian authority, then 32-bit little-endian
    // sub-authorities.
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    // Bytes 2 to 7 are folded in most-significant first: for the system SID, bytes 0,0,0,0,0,5
    // give authority 5.
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | bytes[i];
    }
    // "S-", at most 3 + 1 + 15 digits, then at most 255 sub-authorities of "-" and 10 digits.
    char text[2 + 3 + 1 + 15 + 255 * 11];
    char* end = text + sizeof text;
    char* p = text;
    *p++ = 'S';
    *p++ = '-';
    // uint8_t is an integer type, so to_chars prints the revision as decimal digits ("1"), not as
    // a character.
    p = std::to_chars(p, end, bytes[0]).ptr;
    *p++ = '-';
    p = std::to_chars(p, end, authority).ptr;
    // The count byte drives the loop. For kUserSid, a count of 2 appends "-1" and "-1000".
    for (std::uint32_t i = 0; i < bytes[1]; ++i) {
        const std::uint8_t* s = bytes + 8 + 4 * i;
        // s[3] is cast before the 24-bit shift because, once promoted to int, a high byte of 0x80
        // or more would overflow the sign bit. The bytes E8 03 00 00 give 1000.
        const std::uint32_t value = s[0] | (s[1] << 8) | (s[2] << 16) |
                                    (static_cast<std::uint32_t>(s[3]) << 24);
        *p++ = '-';
        p = std::to_chars(p, end, value).ptr;
    }
    // The text is copied from the used part of the stack buffer, which is written up to p only.
    return std::string(text, p);
}

// Standard alphabet with '=' padding. Empty input skips the loop and returns "".
std::string Base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters for every started group of three bytes, so 5 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // left is how many bytes remain from i. A missing second or third byte contributes zero
        // bits and is marked by '=' instead of a character.
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        // With one byte left both tail characters become '=' ("f" → "Zg=="). With two bytes left
        // only the last one does ("fo" → "Zm8=").
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::string Rfc3339Utc(std::int64_t microsecondsSinceEpoch) {
    // Division truncates toward zero, so negative times are floored by hand: -1 gives seconds 0
    // and micros -1, which becomes 999999 in second -1, that is 1969-12-31T23:59:59.999999Z.
    std::int64_t seconds = microsecondsSinceEpoch / 1000000;
    std::int64_t micros = microsecondsSinceEpoch % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    // The monitor stamps up to a million records a second: the calendar part is worked out once
    // per second (per thread), and only the microseconds for each record.
    thread_local std::int64_t cachedSeconds = -1;
    thread_local std::string cachedPrefix;
    // The empty check matters because second -1 is a real time equal to the initial cachedSeconds.
    // Without it, the first call for -1 would use an empty prefix.
    if (seconds != cachedSeconds || cachedPrefix.empty()) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm utc{};
        // POSIX gmtime_r fills utc with broken-down UTC and needs no shared static buffer. Its
        // result is not checked.
        gmtime_r(&t, &utc);
        cachedPrefix = Format("%04d-%02d-%02dT%02d:%02d:%02d.", utc.tm_year + 1900,
                              utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        cachedSeconds = seconds;
    }
    std::string text;
    // The prefix plus six digits and 'Z' fit with a single allocation.
    text.reserve(cachedPrefix.size() + 7);
    text = cachedPrefix;
    // micros is in [0, 999999], so exactly six digits are written, from the least significant up,
    // with leading zeros kept: 123456 fills "123456", and 7 gives "000007". 'Z' stays in the last
    // place.
    char digits[7] = {'0', '0', '0', '0', '0', '0', 'Z'};
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    text.append(digits, sizeof digits);
    return text;
}

json JsonRecord(const VeskNotification& n, const VeskOperationData& d, const RecordLookups& l) {
    // HighPart is cast to uint32_t first so a negative value cannot sign-extend into the upper
    // bits. LowPart goes in unshifted: {0x10, 0x2} gives 0x200000010.
    const std::uint64_t authenticationId =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n.AuthenticationId.HighPart))
         << 32) |
        n.AuthenticationId.LowPart;
    // nlohmann::json's default object keeps its keys sorted, so the order written here does not
    // affect the output.
    json record = {
        {"time", Value(l.time)},
        {"category", n.Category == VeskCategoryProcess ? "process" : "file"},
        {"operation", Optional(OperationName(n.Category, n.Operation))},
        {"operation_code", Value(n.Operation)},
        {"status", Value(n.Status)},
        {"status_name", Optional(StatusName(n.Status))},
        {"process_id", Value(n.ProcessId)},
        {"thread_id", Value(n.ThreadId)},
        {"process_image", Optional(l.image)},
        {"session_id", Value(n.SessionId)},
        {"authentication_id", authenticationId},
        {"impersonated", n.Impersonated != 0},
        {"sid", Optional(SidText(n.Sid))},
        {"user", Optional(l.user)},
        {"volume_id", Value(n.VolumeId)},
        {"file_object_id", Value(n.FileObjectId)},
        {"name", Value(l.name)},
        {"details", Details(n, d, l)},
    };
    // cgroup, container and pod appear only with a context. Within one, container is null outside
    // a container and pod is null when absent.
    if (l.context) {
        record["cgroup"] = l.context->cgroup;
        if (const auto& c = l.context->container) {
            record["container"] = {{"runtime", c->runtime}, {"id", c->id}, {"name", Optional(c->name)}};
        } else {
            record["container"] = nullptr;
        }
        record["pod"] = Optional(l.context->pod);
    }
    // "path_in_ns" is left out entirely when unset, rather than written as null.
    if (l.pathInNamespace) {
        record["path_in_ns"] = *l.pathInNamespace;
    }
    return record;
}

nlohmann::json JsonLost(const std::string& time, std::uint64_t lost, std::uint64_t total,
                        const VeskLostOperations* since) {
    nlohmann::json object{{"time", time}, {"lost", lost}, {"lost_total", total}};
    if (since == nullptr) {
        return object;
    }
    // Indexed by the kind and place indices of since->Lost[place][kind].
    static constexpr const char* kKinds[VeskLostKindCount] = {
        "create", "close", "read", "write", "set_information", "other", "process", "unknown"};
    static constexpr const char* kPlaces[VeskLostPlaceCount] = {
        "buffer_full", "size_check", "unnamed", "undecodable", "driver_queue"};
    nlohmann::json kinds = nlohmann::json::object();
    nlohmann::json places = nlohmann::json::object();
    // Every cell is summed twice, across places into kinds and across kinds into places.
    // Lost[buffer_full][read]=3 and Lost[driver_queue][read]=2 give kinds {"read":5} and places
    // {"buffer_full":3,"driver_queue":2}. Zero cells are skipped, so both objects may be empty but
    // are always present.
    for (int p = 0; p < VeskLostPlaceCount; ++p) {
        std::uint64_t here = 0;
        for (int k = 0; k < VeskLostKindCount; ++k) {
            const std::uint64_t n = since->Lost[p][k];
            if (n != 0) {
                // value() reads the running sum for this kind, or 0 the first time the kind
                // appears.
                kinds[kKinds[k]] = kinds.value(kKinds[k], std::uint64_t{0}) + n;
                here += n;
            }
        }
        if (here != 0) {
            places[kPlaces[p]] = here;
        }
    }
    object["kinds"] = std::move(kinds);
    object["places"] = std::move(places);
    return object;
}

std::string JsonLine(const nlohmann::json& record) {
    // Compact dump with ensure_ascii off keeps valid UTF-8 as it is and escapes control
    // characters, so the only newline is the one appended. The replace handler turns each invalid
    // byte into U+FFFD instead of throwing.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace vesk::console
