/*
 * Checks MapFileRecord against one table of operations it must store and one it must drop, and
 * pins the text and SID helpers with fixed inputs. TRecord owns the name and target strings whose
 * buffers the notification points into, and it gives each case a zeroed record to fill.
 */
#include "capture/record_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nimbrel::service {
namespace {

struct TRecord {
    VeskNotification Notification{};
    VeskOperationData Data{};
    std::u16string Name = u"/srv/data/a.txt";
    std::u16string Target = u"/srv/data/b.txt";

    TRecord(std::uint32_t Operation, std::uint32_t Status = 0) {
        // `{}` zeroes only a union's first member (clang leaves the rest as it was): the cases
        // fill single fields of the others and expect the rest to be zero, as the engine hands
        // them over.
        std::memset(&Data, 0, sizeof Data);
        Notification.Category = VeskCategoryFileSystem;
        Notification.Operation = Operation;
        Notification.Status = Status;
    }
    std::optional<TOperationRecord> Map() {
        // The pointer is taken at mapping time, after a case may have changed Name, as the unnamed
        // case does by clearing it.
        Notification.Name = Name.c_str();
        // Target is written only for rename and link, because Link shares storage with the members
        // other cases fill and would overwrite them.
        if (Notification.Operation == VeskOpRename || Notification.Operation == VeskOpLink) {
            Data.Link.Target = Target.c_str();
        }
        return MapFileRecord(Notification, Data);
    }
};

TEST(RecordMapping, EveryStoredClass) {
    struct Case {
        const char* what;
        std::uint32_t operation;
        void (*fill)(VeskOperationData&);
        TOperKind kind;
        TOperInfo info;
        std::uint32_t attributes;
    };
    // The created-folder case expects 0x30: the table maps wire 0x4 to 0x20, and the directory
    // create option adds 0x10. The attribute case maps wire 0x30 to 0x3, which shows up both as
    // Info and as Attributes.
    const Case cases[] = {
        {"created", VeskOpCreate, [](VeskOperationData& d) { d.Create.Result = 1; }, okCreate,
         std::uint32_t{0}, 0},
        {"overwritten", VeskOpCreate, [](VeskOperationData& d) { d.Create.Result = 3; }, okCreate,
         std::uint32_t{1}, 0},
        {"superseded", VeskOpCreate, [](VeskOperationData& d) { d.Create.Result = 4; }, okCreate,
         std::uint32_t{2}, 0},
        {"created folder, archive", VeskOpCreate,
         [](VeskOperationData& d) {
             d.Create.Result = 1;
             d.Create.CreateOptions = 0x1;
             d.Create.Attributes = 0x4;
         },
         okCreate, std::uint32_t{0}, 0x30},
        {"read", VeskOpRead, [](VeskOperationData& d) { d.Transfer.Length = 4096; }, okRead,
         std::uint64_t{4096}, 0},
        {"write", VeskOpWrite,
         [](VeskOperationData& d) {
             d.Transfer.Length = 5000;
             // Kind 3 shows that only transfer kind 2 is skipped.
             d.Transfer.Kind = 3;
         },
         okWrite, std::uint64_t{5000}, 0},
        {"delete", VeskOpDelete, [](VeskOperationData&) {}, okDelete, {}, 0},
        {"rename", VeskOpRename, [](VeskOperationData&) {}, okMove, std::string("/srv/data/b.txt"),
         0},
        {"link", VeskOpLink, [](VeskOperationData&) {}, okLink, std::string("/srv/data/b.txt"), 0},
        {"security", VeskOpSecurity, [](VeskOperationData&) {}, okSecurity, {}, 0},
        {"attributes hidden, read-only", VeskOpBasic,
         [](VeskOperationData& d) { d.Basic.Attributes = 0x30; }, okAttributes, std::uint32_t{0x3},
         0x3},
    };
    for (const Case& c : cases) {
        TRecord record(c.operation);
        c.fill(record.Data);
        const auto mapped = record.Map();
        ASSERT_TRUE(mapped) << c.what;
        EXPECT_EQ(mapped->Kind, c.kind) << c.what;
        EXPECT_EQ(mapped->Info, c.info) << c.what;
        EXPECT_EQ(mapped->Attributes, c.attributes) << c.what;
        EXPECT_EQ(mapped->Path, "/srv/data/a.txt") << c.what;
    }
}

TEST(RecordMapping, WhatIsNotStored) {
    struct Case {
        const char* what;
        std::uint32_t operation;
        std::uint32_t status;
        void (*fill)(VeskOperationData&);
    };
    // Result 2 is none of the three stored outcomes, both failing statuses have the top bit set,
    // kind 2 is a started memory transfer, and zero attributes mean a change of times only.
    const Case cases[] = {
        {"plain open", VeskOpCreate, 0, [](VeskOperationData& d) { d.Create.Result = 2; }},
        {"failed create", VeskOpCreate, 0xC0000022,
         [](VeskOperationData& d) { d.Create.Result = 1; }},
        {"failed write", VeskOpWrite, 0xC000007F, [](VeskOperationData&) {}},
        {"memory transfer started", VeskOpRead, 0,
         [](VeskOperationData& d) { d.Transfer.Kind = 2; }},
        {"times only", VeskOpBasic, 0, [](VeskOperationData&) {}},
        {"close", VeskOpClose, 0, [](VeskOperationData&) {}},
        {"flush", VeskOpFlush, 0, [](VeskOperationData&) {}},
        {"size", VeskOpSize, 0, [](VeskOperationData&) {}},
    };
    for (const Case& c : cases) {
        TRecord record(c.operation, c.status);
        c.fill(record.Data);
        EXPECT_FALSE(record.Map()) << c.what;
    }
    TRecord process(VeskOpProcessCreate);
    process.Notification.Category = VeskCategoryProcess;
    EXPECT_FALSE(process.Map());
    TRecord unnamed(VeskOpDelete);
    unnamed.Name.clear();
    // An empty name, not a null one, is dropped by the first-character check.
    EXPECT_FALSE(unnamed.Map());
}

TEST(RecordMapping, TextsAndSids) {
    // Covers one-, two-, three- and four-byte encodings; the last comes from a surrogate pair.
    EXPECT_EQ(Utf8(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The explicit length 2 keeps the unpaired high surrogate followed by x, which gives EF BF BD
    // and then x.
    EXPECT_EQ(Utf8(std::u16string_view(u"\xD800x", 2)), "\xEF\xBF\xBDx");
    const std::uint8_t sid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0};
    // Revision 1, two sub-authorities, an authority whose last byte is 22, then sub-authorities 1
    // and E8 03 00 00 read as 1000; the length is 8 + 4 * 2 = 16.
    EXPECT_EQ(SidText(sid), "S-1-22-1-1000");
    EXPECT_EQ(SidLength(sid), 16u);
    // 0x3FFF sets every wire bit the table lists, so the result is the OR of all its platform
    // bits.
    EXPECT_EQ(PlatformAttributes(0x3FFF), 0x17FB7u);
}

}  // namespace
}  // namespace nimbrel::service
