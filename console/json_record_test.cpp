// Records as JSON: the fields programs rely on, codes with names, data in base64, and lines that
// always parse.
#include "json_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::console {
namespace {

using nlohmann::json;

// S-1-22-1-1000: revision 1, two sub-authorities, authority 22.
constexpr std::uint8_t kUserSid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};

// A file record with fixed header values that the tests assert field by field. Status defaults to
// 0, which is success.
VeskNotification FileRecord(std::uint32_t operation, std::uint32_t status = 0) {
    VeskNotification n{};
    n.Category = VeskCategoryFileSystem;
    n.Operation = operation;
    n.Status = status;
    n.ThreadId = 4242;
    n.ProcessId = 4240;
    n.SessionId = 7;
    // Brace order is LowPart then HighPart, as the expected authentication id 0x200000010
    // confirms.
    n.AuthenticationId = {0x10, 0x2};
    // Points at a static array, so the SID stays valid for as long as the returned record exists.
    n.Sid = kUserSid;
    n.VolumeId = 0xAB;
    n.FileObjectId = 0x10AA;
    n.Name = u"/srv/data/a.txt";
    return n;
}

// Positional initialisation fills time, name, target, user and image in declaration order. context
// and pathInNamespace keep their nullopt defaults.
RecordLookups Lookups() {
    return {"2026-12-12T10:00:00.000001Z", "/srv/data/a.txt", std::nullopt, "alice",
            "/usr/bin/cp"};
}

TEST(JsonRecord, TheHeaderNamesTheActorAndTheOutcome) {
    VeskOperationData data{};
    // Delete falls to Details' default case, hence the empty "details" object expected below.
    const json record = JsonRecord(FileRecord(VeskOpDelete, 0xC0000022), data, Lookups());
    EXPECT_EQ(record["time"], "2026-12-12T10:00:00.000001Z");
    EXPECT_EQ(record["category"], "file");
    EXPECT_EQ(record["operation"], "delete");
    EXPECT_EQ(record["operation_code"], 0x200);
    EXPECT_EQ(record["status"], 0xC0000022u);
    EXPECT_EQ(record["status_name"], "STATUS_ACCESS_DENIED");
    EXPECT_EQ(record["process_id"], 4240);
    EXPECT_EQ(record["thread_id"], 4242);
    EXPECT_EQ(record["process_image"], "/usr/bin/cp");
    EXPECT_EQ(record["session_id"], 7);
    EXPECT_EQ(record["authentication_id"], 0x200000010ull);
    EXPECT_EQ(record["impersonated"], false);
    EXPECT_EQ(record["sid"], "S-1-22-1-1000");
    EXPECT_EQ(record["user"], "alice");
    EXPECT_EQ(record["volume_id"], 0xAB);
    EXPECT_EQ(record["file_object_id"], 0x10AA);
    EXPECT_EQ(record["name"], "/srv/data/a.txt");
    EXPECT_EQ(record["details"], json::object());
}

TEST(JsonRecord, WhatWasNotFoundIsNull) {
    // Neither the operation nor the status appears in the name tables, so both names must come out
    // null while the raw codes are kept.
    VeskNotification n = FileRecord(0x8000000, 0xC0FFEE00);
    n.Sid = nullptr;
    const json record = JsonRecord(n, VeskOperationData{}, {"t", "", std::nullopt, std::nullopt,
                                                            std::nullopt});
    EXPECT_TRUE(record["operation"].is_null()) << "a class without a name";
    EXPECT_EQ(record["operation_code"], 0x8000000);
    EXPECT_TRUE(record["status_name"].is_null());
    EXPECT_TRUE(record["sid"].is_null());
    EXPECT_TRUE(record["user"].is_null());
    EXPECT_TRUE(record["process_image"].is_null());
}

TEST(JsonRecord, DetailsOfEachKindOfRecord) {
    const std::uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o'};
    VeskOperationData write{};
    // Positional Transfer fields, as the expected details show: key 0, requested length 5, offset
    // 4096, kind 1, flags 0x8, length 5, then the data pointer.
    write.Transfer = {0, 5, 4096, 1, 0x8, 5, bytes};
    VeskOperationData readWithoutData{};
    readWithoutData.Transfer = {0, 100, 0, 1, 0, 0, nullptr};
    VeskOperationData readWithheld{};
    readWithheld.Transfer = {0, 100, 0, 1, 0x10, 100, nullptr};
    // A cut write: the first 3 of 5000 bytes, the count just before the data (as the library
    // lays a received record out).
    std::uint8_t cutBytes[11] = {};
    const std::uint64_t moved = 5000;
    std::memcpy(cutBytes, &moved, sizeof moved);
    std::memcpy(cutBytes + 8, "abc", 3);
    VeskOperationData cutWrite{};
    // Flags 0x28 set bits 3 and 5, so the data is present and cut. Data points past the 8-byte
    // count, which is where the transferred length is read from.
    cutWrite.Transfer = {0, 5000, 0, 1, 0x28, 3, cutBytes + 8};
    VeskOperationData rename{};
    rename.Link = {1, u"/srv/data/b.txt", 9};
    VeskOperationData create{};
    create.Create = {1, 0x120116, 0x80, 5, 7, 0x60, 0, 1};
    VeskOperationData process{};
    process.Process = {5000, 4240};
    // Built as a file record, then switched to the process category. Details checks the category
    // before the operation, so this exercises the process branch.
    VeskNotification processRecord = FileRecord(VeskOpProcessCreate);
    processRecord.Category = VeskCategoryProcess;

    RecordLookups renamed = Lookups();
    // Rename takes its new name from the lookups, not from the record's Link data.
    renamed.target = "/srv/data/b.txt";
    const struct Case {
        const char* name;
        json record;
        json details;
    } cases[] = {
        {"write", JsonRecord(FileRecord(VeskOpWrite), write, Lookups()),
         {{"kind", {{"code", 1}, {"name", "Normal"}}},
          {"flags", 8},
          {"offset", 4096},
          {"requested_length", 5},
          {"length", 5},
          {"transferred", 5},
          {"key", 0},
          {"data", "aGVsbG8="}}},
        {"read without data", JsonRecord(FileRecord(VeskOpRead), readWithoutData, Lookups()),
         {{"kind", {{"code", 1}, {"name", "Normal"}}},
          {"flags", 0},
          {"offset", 0},
          {"requested_length", 100},
          {"length", 0},
          {"transferred", 0},
          {"key", 0}}},
        {"rename", JsonRecord(FileRecord(VeskOpRename), rename, renamed),
         {{"replace_if_exists", true}, {"new_name", "/srv/data/b.txt"}}},
        {"create", JsonRecord(FileRecord(VeskOpCreate), create, Lookups()),
         {{"kind", {{"code", 1}, {"name", "Normal"}}},
          {"desired_access", 0x120116},
          {"attributes", 0x80},
          {"disposition", {{"code", 5}, {"name", "Overwrite"}}},
          {"share_access", 7},
          {"create_options", 0x60},
          {"allocation_size", 0},
          {"result", {{"code", 1}, {"name", "Created"}}}}},
        {"process", JsonRecord(processRecord, process, Lookups()),
         {{"process_id", 5000}, {"parent_process_id", 4240}}},
        {"read whose data the host withheld",
         JsonRecord(FileRecord(VeskOpRead), readWithheld, Lookups()),
         {{"kind", {{"code", 1}, {"name", "Normal"}}},
          {"flags", 0x10},
          {"offset", 0},
          {"requested_length", 100},
          {"length", 100},
          {"transferred", 100},
          {"key", 0},
          {"data_withheld", true}}},
        {"write whose data is cut", JsonRecord(FileRecord(VeskOpWrite), cutWrite, Lookups()),
         {{"kind", {{"code", 1}, {"name", "Normal"}}},
          {"flags", 0x28},
          {"offset", 0},
          {"requested_length", 5000},
          {"length", 3},
          {"transferred", 5000},
          {"key", 0},
          {"data", "YWJj"}}},
    };
    // Only details are compared. On failure the whole record is dumped with indentation so the
    // differing field can be seen.
    for (const Case& c : cases) {
        EXPECT_EQ(c.record["details"], c.details) << c.name << "\n" << c.record.dump(2);
    }
    // This index depends on the order of cases: "process" is the fifth entry.
    EXPECT_EQ(cases[4].record["category"], "process");
    EXPECT_EQ(cases[4].record["operation"], "process_create");
}

TEST(JsonRecord, EveryLineParsesBackEvenFromBrokenText) {
    RecordLookups lookups = Lookups();
    // Two invalid bytes, quotes, a newline and a tab: each must survive as valid JSON.
    lookups.name = "/srv/\xff\xfe odd \"quoted\"\n\ttext";
    const std::string line = JsonLine(JsonRecord(FileRecord(VeskOpClose), VeskOperationData{},
                                                 lookups));
    ASSERT_EQ(line.back(), '\n');
    // The embedded newline and tab are escaped, so the only raw newline is the terminator.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
    const json parsed = json::parse(line);
    // Each invalid byte is replaced by its own U+FFFD (EF BF BD), and the escapes parse back to
    // the original characters.
    EXPECT_EQ(parsed["name"], "/srv/\xEF\xBF\xBD\xEF\xBF\xBD odd \"quoted\"\n\ttext");
}

TEST(JsonRecord, Encodings) {
    const struct {
        std::string in;
        std::string out;
    } base64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}};
    for (const auto& c : base64) {
        std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(Base64(bytes), c.out) << c.in;
    }
    const std::uint8_t bytes[] = {0xff, 0xfe, 0xfd, 0x00};
    // High bytes and a zero byte, including the characters '/' and 'A' from the alphabet's ends.
    EXPECT_EQ(Base64(bytes), "//79AA==");
    // One sub-authority with value 18, authority 5.
    const std::uint8_t system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(SidText(system), "S-1-5-18");
    EXPECT_EQ(Rfc3339Utc(0), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(Rfc3339Utc(1796083200123456), "2026-12-01T00:00:00.123456Z");
    // A negative reading floors into the previous second rather than printing a negative fraction.
    EXPECT_EQ(Rfc3339Utc(-1), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace vesk::console
