// The monitor's direct writer against the JSON tree it replaces on the hot path: the same bytes
// for every kind of record, and for the texts that are hardest to escape.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::console {
namespace {

// Fixed SID bytes handed to records whose lookups carry a user name; the other records get a null
// SID instead.
constexpr std::uint8_t kUserSid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};

// The expected bytes: the full JSON tree is built for the record and then printed, the path the
// direct writer must match byte for byte.
std::string Reference(const VeskNotification& n, const VeskOperationData& d,
                      const RecordLookups& l) {
    return JsonLine(JsonRecord(n, d, l));
}

std::string Direct(const VeskNotification& n, const VeskOperationData& d,
                   const RecordLookups& l) {
    // The five-byte prefix checks that AppendJsonLine appends. If it cleared or overwrote the
    // string, substr(5) would cut into the record itself and the comparison would fail.
    std::string line = "kept ";  // the writer appends
    AppendJsonLine(line, n, d, l);
    return line.substr(5);
}

// Sets every header field, several at the edges of their range: ThreadId at the largest uint32 and
// -1 in AuthenticationId. The loop below overwrites Status and Sid for each pass.
VeskNotification Header(std::uint32_t category, std::uint32_t operation) {
    VeskNotification n{};
    n.Category = category;
    n.Operation = operation;
    n.Status = 0xC0000034;
    n.ThreadId = 0xFFFFFFFF;
    n.ProcessId = 4240;
    n.SessionId = 7;
    n.AuthenticationId = {0xFFFFFFFF, -1};
    n.Impersonated = 1;
    n.Sid = kUserSid;
    n.VolumeId = 0xAB;
    n.FileObjectId = 0x10AA;
    n.Name = u"/srv/a";
    return n;
}

// Compares 35 cases, times five lookup sets, times three statuses: 525 lines, each checked byte
// for byte against the tree.
TEST(JsonWriter, EveryKindOfRecordAsTheTreePrintsIt) {
    // A shared 48-byte payload: its first bytes are set and the rest are zero, and it is long
    // enough for the 16-byte Guid copy below.
    const std::uint8_t bytes[48] = {0xff, 0, 'a', 0x80, 1, 2, 3};
    struct Case {
        const char* what;
        std::uint32_t category;
        std::uint32_t operation;
        VeskOperationData data;
    };
    std::vector<Case> cases;
    // Category defaults to the file system. fill is a generic lambda that sets only the union
    // member its operation reads.
    auto add = [&](const char* what, std::uint32_t operation, auto fill,
                   std::uint32_t category = VeskCategoryFileSystem) {
        // The data starts zeroed, so every field that fill leaves alone is 0 or null.
        Case c{what, category, operation, {}};
        fill(c.data);
        cases.push_back(c);
    };
    add("process create", VeskOpProcessCreate, [](auto& d) { d.Process = {5000, 4240}; },
        VeskCategoryProcess);
    add("process exit", VeskOpProcessExit, [](auto& d) { d.Process = {5000, 0}; },
        VeskCategoryProcess);
    // An operation number outside the named ones, under the process category.
    add("process of no known class", 77, [](auto&) {}, VeskCategoryProcess);
    add("create", VeskOpCreate,
        [](auto& d) { d.Create = {1, 0x120116, 0x80, 5, 7, 0x60, -1, 1}; });
    // Codes past the known ones, and INT64_MAX, check that the writer prints the same fallback and
    // the same number the tree does.
    add("create with unknown codes", VeskOpCreate,
        [](auto& d) { d.Create = {99, 0, 0, 99, 0, 0, INT64_MAX, 99}; });
    add("close", VeskOpClose, [](auto& d) { d.Close.Kind = 2; });
    // INT64_MIN is the one 64-bit value whose magnitude has no positive counterpart, a usual edge
    // for hand-written number formatting.
    add("write with data", VeskOpWrite,
        [&](auto& d) { d.Transfer = {3, 7, INT64_MIN, 1, 0x8, 7, bytes}; });
    add("write with empty data", VeskOpWrite,
        [&](auto& d) { d.Transfer = {0, 0, 0, 1, 0x8, 0, bytes}; });
    add("read without data", VeskOpRead, [](auto& d) { d.Transfer = {0, 100, 0, 2, 0, 0, nullptr}; });
    // Length and flag claim data while the pointer is null; the writer must take whatever branch
    // the tree takes.
    add("read flagged but without bytes", VeskOpRead,
        [](auto& d) { d.Transfer = {0, 100, 0, 2, 0x8, 5, nullptr}; });
    add("read whose data the host withheld", VeskOpRead,
        [](auto& d) { d.Transfer = {0, 100, 0, 2, 0x10, 100, nullptr}; });
    add("mount", VeskOpMount, [](auto& d) { d.Volume = {2, 7, 0x20}; });
    add("attach", VeskOpAttach, [](auto& d) { d.Volume = {999, 999, 0}; });
    // A quote needing escape, a two-byte character and one outside the BMP, which UTF-16 holds as
    // a surrogate pair.
    add("label", VeskOpLabel, [](auto& d) { d.Label.Label = u"Data \"disk\"\u00e9\U0001F600"; });
    // A high surrogate with no low half after it cannot become valid UTF-8 as it stands, so the
    // converter's handling of it must agree.
    add("label with a lone surrogate", VeskOpLabel,
        [](auto& d) { d.Label.Label = u"bad \xD800 half"; });
    add("link", VeskOpLink, [](auto& d) { d.Link = {0, u"/srv/b", 0}; });
    add("rename", VeskOpRename, [](auto& d) { d.Link = {1, u"/srv/b", 0}; });
    // The five operations that carry a single value all get the same negative number.
    for (const std::uint32_t value : {VeskOpAllocation, VeskOpSize, VeskOpPosition,
                                      VeskOpValidLength, VeskOpExtend}) {
        add("value", value, [](auto& d) { d.Value.Value = -4096; });
    }
    add("basic", VeskOpBasic, [](auto& d) { d.Basic = {1, -2, 3, INT64_MAX, 0x20}; });
    add("security", VeskOpSecurity, [&](auto& d) { d.Security = {1, 0xF, 5, bytes}; });
    add("security without descriptor", VeskOpSecurity,
        [](auto& d) { d.Security = {0, 4, 0, nullptr}; });
    add("extended attributes", VeskOpEa, [&](auto& d) { d.Sized = {3, bytes}; });
    add("quota without data", VeskOpQuota, [](auto& d) { d.Sized = {0, nullptr}; });
    add("compression", VeskOpCompress, [](auto& d) { d.Compression.State = 1; });
    add("object id", VeskOpObjectId, [&](auto& d) {
        d.ObjectId.Kind = 2;
        std::copy(std::begin(bytes), std::end(bytes), d.ObjectId.ObjectId);
    });
    add("shrink", VeskOpShrink, [](auto& d) { d.Shrink = {-5, 2}; });
    add("reparse", VeskOpReparse, [&](auto& d) {
        d.Reparse.Tag = 0xA000000C;
        std::copy(bytes, bytes + 16, d.Reparse.Guid);
        d.Reparse.Kind = 1;
        d.Reparse.Flags = 1;
        d.Reparse.Action = 3;
    });
    // Operations with no payload of their own, including an operation number that matches no named
    // constant.
    for (const std::uint32_t plain : {std::uint32_t{VeskOpDelete}, std::uint32_t{VeskOpSparse},
                                      std::uint32_t{VeskOpFlush}, std::uint32_t{0x8000000}}) {
        add("nothing more", plain, [](auto&) {});
    }

    RecordLookups found{"2026-12-12T10:00:00.000001Z", "/srv/a", "/srv/b", "alice", "/usr/bin/cp"};
    // The time is present but the path is empty and every optional lookup is absent, so each
    // absent-field branch is compared too.
    RecordLookups missing{"t", "", std::nullopt, std::nullopt, std::nullopt};
    // A process in a container of a pod, seeing the file elsewhere; one in no container.
    RecordLookups contained = found;
    contained.context = RecordLookups::Context{
        "/kubepods/pod1/abc", RecordLookups::Container{"crio", "abc", "web"}, "1b4e28ba"};
    contained.pathInNamespace = "/data/a";
    RecordLookups unnamed = missing;
    // A container without a name and a context without a namespace id.
    unnamed.context = RecordLookups::Context{
        "/docker/abc", RecordLookups::Container{"docker", "abc", std::nullopt}, std::nullopt};
    RecordLookups host = missing;
    // A context with no container at all.
    host.context = RecordLookups::Context{"/user.slice", std::nullopt, std::nullopt};
    for (const Case& c : cases) {
        for (const RecordLookups* lookups : {&found, &missing, &contained, &unnamed, &host}) {
            for (const std::uint32_t status : {0u, 0xC0000034u, 0xC0FFEE00u}) {
                VeskNotification n = Header(c.category, c.operation);
                n.Status = status;
                // A SID goes only with the two lookup sets that carry a user name; the other three
                // get nullptr.
                n.Sid = lookups == &found || lookups == &contained ? kUserSid : nullptr;
                EXPECT_EQ(Direct(n, c.data, *lookups), Reference(n, c.data, *lookups))
                    << c.what << ", status " << status;
            }
        }
    }
}

// Names as the file system may hold them go through every text field the same way.
TEST(JsonWriter, HostileTextsAreEscapedAsBefore) {
    // Every C0 control byte, 0x00 through 0x1f, then DEL.
    std::string everyControl;
    for (int c = 0; c < 0x20; ++c) {
        everyControl += static_cast<char>(c);
    }
    everyControl += "\x7f";
    // Each string runs through every text field: empty, invalid and truncated UTF-8, embedded NUL
    // (kept by the explicit length of 10), and long runs of characters that do or do not need
    // escaping.
    const std::string names[] = {
        "",
        "plain/ascii name.txt",
        everyControl,
        std::string("nul\0inside", 10),
        "\"quoted\" and \\back\\slashed\\",
        "\\u0041 is not an escape",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",  // valid: 2, 3 and 4 bytes
        "\xff\xfe latin-1 \xe9t\xe9",                            // stray bytes
        "cut short \xE2\x82",                                     // truncated at the end
        "cut short \xF0\x9F\x98 in the middle",                   // truncated before ASCII
        "\xC0\xAF overlong slash",                                 // overlong form
        "\xE0\x80\xAF overlong three",                             // overlong three-byte form
        "\xED\xA0\x80 surrogate",                                  // a UTF-16 surrogate
        "\xF4\x90\x80\x80 past U+10FFFF",                          // beyond Unicode
        "\x80\x80 continuation only",
        "mixed \x01\xff\"\\\xC3\xA9\n",
        std::string(4096, 'n'),
        std::string(4095, 'q') + "\xff",
        std::string(2048, '"') + std::string(2048, '\x1f'),
    };
    VeskOperationData rename{};
    // A rename with a null target name, so all its text comes from the lookups.
    rename.Link = {1, nullptr, 0};
    for (const std::string& name : names) {
        // The same text fills all five lookup fields, the time included, so each field's escaping
        // is compared.
        const RecordLookups lookups{name, name, name, name, name};
        const VeskNotification n = Header(VeskCategoryFileSystem, VeskOpRename);
        // Only the first 64 bytes go in the failure message, which keeps the 4096-byte names
        // readable.
        EXPECT_EQ(Direct(n, rename, lookups), Reference(n, rename, lookups))
            << testing::PrintToString(name.substr(0, 64));
    }
}

}  // namespace
}  // namespace vesk::console
