// The decoder against hand-built records: well-formed ones decode to the fields they carry, and
// every kind of malformation is refused whole.
#include "record_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "record_builder.h"

namespace linux_observer {
namespace {

using testing::RecordBuilder;

// A well-formed open record with a string, an empty base walk and a two-name path walk. The
// malformed-record cases damage its bytes at offsets fixed by this exact layout, so changing any
// section here moves kBaseSection and kPathSection.
std::vector<std::uint8_t> OpenRecord()
{
    RecordBuilder b(VESK_OBS_OPEN, sizeof(vesk_obs_open));
    b.header().result = 3;
    b.header().uid = 1000;
    auto& open = b.fixed<vesk_obs_open>();
    open.opened.fd = 3;
    open.opened.ino = 77;
    open.flags = 0101;
    open.created = 1;
    b.String(VESK_OBS_SEC_PATH_STRING, "sub/new.txt");
    // A base walk with zero names still produces a section of its 16-byte head, and it decodes as
    // present with no names.
    b.Walk(VESK_OBS_SEC_BASE, 1, 0, {});
    // below is 2, matching the two names. The decoder rejects a below larger than the name count.
    b.Walk(VESK_OBS_SEC_PATH, 1, 2, {"new.txt", "sub"});
    return b.Bytes();
}

TEST(ObserverRecordDecoder, OpenCarriesItsNamesAndFixedPart)
{
    auto bytes = OpenRecord();
    ObservedRecord r;
    // ASSERT stops the test here, so the EXPECTs never read a record that failed to decode.
    ASSERT_TRUE(DecodeRecord(bytes.data(), bytes.size(), &r));
    EXPECT_EQ(r.kind(), VESK_OBS_OPEN);
    EXPECT_EQ(r.header.result, 3);
    EXPECT_EQ(r.header.uid, 1000u);
    EXPECT_EQ(r.fixed.open.opened.fd, 3);
    EXPECT_EQ(r.fixed.open.opened.ino, 77u);
    EXPECT_EQ(r.fixed.open.created, 1u);
    EXPECT_TRUE(r.string.present);
    EXPECT_FALSE(r.string.cut);
    EXPECT_EQ(r.string.text, "sub/new.txt");
    EXPECT_TRUE(r.base.present);
    EXPECT_TRUE(r.base.names.empty());
    ASSERT_TRUE(r.path.present);
    EXPECT_EQ(r.path.volume, 1u);
    EXPECT_EQ(r.path.below, 2);
    EXPECT_EQ(r.path.names, (std::vector<std::string>{"new.txt", "sub"}));
    EXPECT_EQ(r.path.mountNamespace, 4026531841u);
    // The record has no second base or second string, so they must be reported as absent.
    EXPECT_FALSE(r.base2.present);
    EXPECT_FALSE(r.string2.present);
}

TEST(ObserverRecordDecoder, SectionsOfEveryShape)
{
    // Each case pairs a builder with a checker so that several record shapes share one decode
    // loop.
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> build;
        std::function<void(const ObservedRecord&)> check;
    };
    const Case cases[] = {
        {"data with padding",
         [] {
             RecordBuilder b(VESK_OBS_WRITE, sizeof(vesk_obs_transfer));
             b.fixed<vesk_obs_transfer>().offset = 4096;
             // Five data bytes get three padding bytes, and the decoded data must hold exactly the
             // five.
             b.Section(VESK_OBS_SEC_DATA, {'h', 'e', 'l', 'l', 'o'});
             b.Walk(VESK_OBS_SEC_PATH, 2, 1, {"f"});
             return b.Bytes();
         },
         [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.transfer.offset, 4096u);
             EXPECT_EQ(r.data, (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
         }},
        {"rename: two bases, two strings",
         [] {
             RecordBuilder b(VESK_OBS_RENAME, sizeof(vesk_obs_two_names));
             b.fixed<vesk_obs_two_names>().flags = 2;
             b.String(VESK_OBS_SEC_PATH_STRING, "a");
             b.String(VESK_OBS_SEC_PATH_STRING2, "/v/b");
             b.Walk(VESK_OBS_SEC_BASE, 1, 0, {});
             // The walk's own flags word is passed through and must come back as the combined bit
             // value.
             b.Walk(VESK_OBS_SEC_BASE2, 0, 0, {"x", "y"}, VESK_OBS_PATH_WHOLE | VESK_OBS_PATH_ANCESTOR);
             return b.Bytes();
         },
         [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.twoNames.flags, 2u);
             EXPECT_EQ(r.string.text, "a");
             EXPECT_EQ(r.string2.text, "/v/b");
             EXPECT_EQ(r.base2.names, (std::vector<std::string>{"x", "y"}));
             EXPECT_EQ(r.base2.flags, VESK_OBS_PATH_WHOLE | VESK_OBS_PATH_ANCESTOR);
         }},
        {"no sections at all",
         [] {
             // The record ends right after the fixed part, which must still decode.
             RecordBuilder b(VESK_OBS_EXIT, sizeof(vesk_obs_exit));
             // 3 << 8 is 768, and the decoder must hand the exit code back unchanged.
             b.fixed<vesk_obs_exit>().exit_code = 3 << 8;
             return b.Bytes();
         },
         [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.exit.exit_code, 3u << 8); }},
        {"a section of a later layout is skipped",
         [] {
             RecordBuilder b(VESK_OBS_CLOSE, sizeof(vesk_obs_fd));
             // Section type 200 is unknown to the decoder. It must be passed over, and the path
             // section after it must still be read.
             b.Section(200, {1, 2, 3});
             b.Walk(VESK_OBS_SEC_PATH, 1, 1, {"f"});
             return b.Bytes();
         },
         [](const ObservedRecord& r) { EXPECT_EQ(r.path.names, std::vector<std::string>{"f"}); }},
        {"an unreadable string is empty and cut",
         [] {
             RecordBuilder b(VESK_OBS_UNLINK, sizeof(vesk_obs_unlink));
             // An empty payload is accepted only with the cut flag; the malformed case "empty
             // string not marked cut" clears the length without the flag and expects refusal.
             b.Section(VESK_OBS_SEC_PATH_STRING, {}, VESK_OBS_SEC_FLAG_CUT);
             return b.Bytes();
         },
         [](const ObservedRecord& r) {
             EXPECT_TRUE(r.string.present);
             EXPECT_TRUE(r.string.cut);
             EXPECT_EQ(r.string.text, "");
         }},
        {"xattr name and value",
         [] {
             RecordBuilder b(VESK_OBS_SETXATTR, sizeof(vesk_obs_change));
             b.String(VESK_OBS_SEC_XATTR_NAME, "user.k");
             // The value is raw bytes, so the embedded zero is kept rather than ending a string.
             b.Section(VESK_OBS_SEC_XATTR_VALUE, {'v', 0, 'w'});
             return b.Bytes();
         },
         [](const ObservedRecord& r) {
             EXPECT_EQ(r.xattrName.text, "user.k");
             EXPECT_EQ(r.xattrValue, (std::vector<std::uint8_t>{'v', 0, 'w'}));
         }},
        {"an empty name in a walk",
         [] {
             RecordBuilder b(VESK_OBS_CLOSE, sizeof(vesk_obs_fd));
             // A walk whose only name is empty, stored as a single NUL, must decode to one empty
             // name.
             b.Walk(VESK_OBS_SEC_PATH, 1, 1, {""});
             return b.Bytes();
         },
         [](const ObservedRecord& r) { EXPECT_EQ(r.path.names, std::vector<std::string>{""}); }},
    };
    // SCOPED_TRACE adds the case name to any failure message raised inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.build();
        ObservedRecord r;
        ASSERT_TRUE(DecodeRecord(bytes.data(), bytes.size(), &r));
        c.check(r);
    }
}

// Offsets into OpenRecord(): header 96, vesk_obs_open 56, then PATH_STRING ("sub/new.txt" + NUL =
// 12, padded 16) at 152, BASE (16) at 176, PATH (16 + 12) at 200.
constexpr std::size_t kFirstSection = sizeof(vesk_obs_header) + sizeof(vesk_obs_open);
// The first section's 8-byte head plus its 16-byte padded string: 152 + 24 = 176.
constexpr std::size_t kBaseSection = kFirstSection + 8 + 16;
// The base section's 8-byte head plus its 16-byte walk head with no names: 176 + 24 = 200.
constexpr std::size_t kPathSection = kBaseSection + 8 + 16;

// memcpy writes a value at any byte offset without alignment requirements and in host byte order,
// as the decoder reads it.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(ObserverRecordDecoder, MalformedRecordsAreRefused)
{
    // Each case changes an intact OpenRecord in one way that must make the whole decode fail.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"shorter than a header", [](auto& b) { b.resize(sizeof(vesk_obs_header) - 8); }},
        {"size says more than the buffer", [](auto& b) { b.erase(b.end() - 8, b.end()); }},
        {"size says less than the buffer", [](auto& b) { b.resize(b.size() + 8, 0); }},
        {"size not a multiple of 8",
         [](auto& b) {
             // The full record is 240 bytes (path section 200 + 8 + 16 + 12, padded). Cutting 4
             // bytes leaves 236, and writing 236 into the size keeps the size and buffer length in
             // agreement, so only the multiple-of-8 rule is broken.
             b.erase(b.end() - 4, b.end());
             Put<vesk_u32>(b, offsetof(vesk_obs_header, size), static_cast<vesk_u32>(b.size()));
         }},
        {"kind 0", [](auto& b) { Put<vesk_u16>(b, 0, 0); }},
        {"kind past the last", [](auto& b) { Put<vesk_u16>(b, 0, VESK_OBS_KIND_LIMIT); }},
        {"fixed part cut",
         [](auto& b) {
             // 96 + 48 = 144 bytes, short of the 56-byte fixed open part. The size is updated to
             // match, so only the short fixed part is wrong.
             b.resize(sizeof(vesk_obs_header) + 48);
             Put<vesk_u32>(b, offsetof(vesk_obs_header, size), static_cast<vesk_u32>(b.size()));
         }},
        {"section length past the end", [](auto& b) { Put<vesk_u32>(b, kPathSection + 4, 4096); }},
        {"padding not zero", [](auto& b) { b[kFirstSection + 8 + 13] = 'x'; }},
        {"string without its NUL", [](auto& b) { b[kFirstSection + 8 + 11] = 'x'; }},
        {"string with a NUL inside", [](auto& b) { b[kFirstSection + 8 + 3] = 0; }},
        {"empty string not marked cut", [](auto& b) { Put<vesk_u32>(b, kFirstSection + 4, 0); }},
        {"walk shorter than its head", [](auto& b) { Put<vesk_u32>(b, kBaseSection + 4, 8); }},
        {"more names counted than present",
         [](auto& b) { Put<vesk_u16>(b, kPathSection + 8 + offsetof(vesk_obs_path, count), 3); }},
        {"fewer names counted than present",
         [](auto& b) {
             // Counting one name while two are present. below is lowered to 1 too, so a
             // below-over-count check cannot be what rejects it.
             Put<vesk_u16>(b, kPathSection + 8 + offsetof(vesk_obs_path, count), 1);
             Put<vesk_u16>(b, kPathSection + 8 + offsetof(vesk_obs_path, below), 1);
         }},
        {"more names below the volume than names",
         [](auto& b) { Put<vesk_u16>(b, kPathSection + 8 + offsetof(vesk_obs_path, below), 3); }},
        {"last name not terminated", [](auto& b) { b[kPathSection + 8 + 16 + 11] = 'x'; }},
        {"a section twice",
         [](auto& b) { Put<vesk_u16>(b, kBaseSection, static_cast<vesk_u16>(VESK_OBS_SEC_PATH)); }},
        {"a section header cut",
         [](auto& b) {
             // Appends 8 zero bytes, updates the size to include them, then sets the last 4 bytes,
             // the new section's length field, to 1. The resulting section of type 0 has a 1-byte
             // payload that would lie past the record end.
             b.resize(b.size() + 8, 0);
             Put<vesk_u32>(b, offsetof(vesk_obs_header, size), static_cast<vesk_u32>(b.size()));
             Put<vesk_u32>(b, b.size() - 4, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh record, and the intact decode below shows that any refusal
        // comes from this case's damage alone.
        auto bytes = OpenRecord();
        {
            ObservedRecord intact;
            ASSERT_TRUE(DecodeRecord(bytes.data(), bytes.size(), &intact));
        }
        c.damage(bytes);
        ObservedRecord r;
        EXPECT_FALSE(DecodeRecord(bytes.data(), bytes.size(), &r));
    }
}

TEST(ObserverRecordDecoder, EveryKindHasAFixedPart)
{
    // Checks every kind from the first up to the limit, exclusive: each must have a nonzero fixed
    // part that is a multiple of 8, so that sections after it start 8-aligned.
    for (unsigned kind = VESK_OBS_OPEN; kind < VESK_OBS_KIND_LIMIT; ++kind) {
        EXPECT_GT(FixedPartSize(kind), 0u) << kind;
        EXPECT_EQ(FixedPartSize(kind) % 8, 0u) << kind;
    }
    // Kind 0 and the limit are outside the valid range and report size 0, which lets callers treat
    // 0 as an unknown kind.
    EXPECT_EQ(FixedPartSize(0), 0u);
    EXPECT_EQ(FixedPartSize(VESK_OBS_KIND_LIMIT), 0u);
}

}  // namespace
}  // namespace linux_observer
