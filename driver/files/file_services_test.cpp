// The file services on the simulated platform: the exact requests they send to the file system
// below the filter (parameters, access, buffers), what reaches the client as records, and their
// checks.
#include "file_services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/capture_test_support.h"
#include "platform/kernel/security_descriptor.h"
#include "platform/kernel/sid.h"
#include "testing/control_messages.h"

namespace vesk::testing {
namespace {

using namespace kernel;
using sim::FileRequest;
using sim::FileSystem;
using Kind = sim::FileRequest::Kind;

// The name the file system is expected to receive for D:\dir\file.txt: the drive letter is
// replaced by kVolume and the rest of the path is kept. Most checks below compare a request's name
// with it.
const std::u16string kFile = std::u16string(kVolume) + u"\\dir\\file.txt";

// Gives the eight bytes of v in memory order, the form the simulated file system takes and returns
// buffers in. For example, LE64(77) is the exact input expected for a set-position request to
// offset 77.
std::vector<std::uint8_t> LE64(std::int64_t v) {
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// The four-byte counterpart of LE64. For example, LE32(1) is the reply expected from a write the
// file system reports as one byte written.
std::vector<std::uint8_t> LE32(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Lays out a create command as six 32-bit fields followed by the counted name. The fields go in
// the order of the parameters: access, disposition, attributes, share, options, ioFlags. If that
// order and the builder calls drift apart, every open case feeds its values into the wrong field.
std::vector<std::uint8_t> CreateMessage(const std::u16string& name, std::uint32_t access,
                                        std::uint32_t disposition, std::uint32_t attributes,
                                        std::uint32_t share, std::uint32_t options,
                                        std::uint32_t ioFlags) {
    return MessageBuilder(wire::VeskCmdIoCreate)
        .U32(access)
        .U32(disposition)
        .U32(attributes)
        .U32(share)
        .U32(options)
        .U32(ioFlags)
        .CountedText(name)
        .Build();
}

// Provides helpers that open and close through the client's commands and that read back the
// requests the simulated file system recorded. Command, Receive and client_ come from CaptureTest.
class FileServicesTest : public CaptureTest {
  protected:
    // The count is read before the base teardown runs, so it reflects only what the test body left
    // open.
    void TearDown() override {
        // Every test closes what it opened: the disconnect would close the rest.
        EXPECT_EQ(FileSystem::OpenFiles(), 0) << "a service handle was left open";
        CaptureTest::TearDown();
    }

    // Opens through the create command; the records of the open are taken.
    std::uint32_t OpenFile(std::uint32_t access = 0x1F01FF, std::uint32_t ioFlags = 0,
                           const std::u16string& name = u"D:\\dir\\file.txt") {
        // Eight bytes sized for wire::IoOpenReply, which the memcpy below reads whole to get the
        // handle.
        std::vector<std::uint8_t> reply(8);
        // Wire disposition 3 becomes the platform's open (1), as kOpenCases shows, and share 7
        // keeps all three share bits. So the file must already exist, and the open leaves it
        // shareable by later opens in the same test.
        EXPECT_EQ(Command(CreateMessage(name, access, 3, 0, 7, 0, ioFlags), &reply),
                  STATUS_SUCCESS);
        wire::IoOpenReply open;
        std::memcpy(&open, reply.data(), sizeof open);
        // Only an open not sent below the filter makes a create record, as
        // AnOpenBelowTheDriverLeavesNoRecordTheSameOpenAboveLeavesThree shows. The record is
        // therefore taken only in that case, so it is not mistaken for a record of the command
        // under test.
        if ((ioFlags & wire::VeskIoBelowFilter) == 0) {
            auto record = Receive();
            EXPECT_TRUE(record && record->header.Operation == wire::VeskOpCreate);
        }
        // Clearing the open's own request lets OnlyRequest and the Requests().empty() checks see
        // just the command that follows.
        FileSystem::ClearRequests();
        return open.Handle;
    }

    // Takes no records. That is enough for a handle opened with 0x2, which leaves nothing queued
    // on close. A handle the driver saw opening needs CloseSeenFile instead.
    void CloseFile(std::uint32_t handle) {
        EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoClose).U32(handle).Build()),
                  STATUS_SUCCESS);
    }

    // Closes and takes the cleanup and close records of a file the driver saw opening.
    void CloseSeenFile(std::uint32_t handle) {
        CloseFile(handle);
        // A file the driver saw yields exactly two records on close, and both carry VeskOpClose.
        for (int i = 0; i < 2; ++i) {
            auto record = Receive();
            EXPECT_TRUE(record && record->header.Operation == wire::VeskOpClose);
        }
    }

    // The one request the command sent to the file system (beside none else).
    static FileRequest OnlyRequest() {
        // When nothing was recorded, an empty FileRequest is returned after the size check fails.
        // The field checks that follow then fail by value instead of reading past an empty vector.
        const auto requests = FileSystem::Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? FileRequest{} : requests.front();
    }
};

// ------------------------------------------------------------------------------------------------
// Opens
// ------------------------------------------------------------------------------------------------

struct OpenCase {
    // The case's label, which SCOPED_TRACE attaches to any failure.
    const char* what;
    std::u16string name;
    // These are the wire values as the client sends them. ioFlags 0x1, 0x4 and 0x8 select
    // ignore-share-access, a case-sensitive name and a kernel-form name.
    std::uint32_t disposition, attributes, share, options, ioFlags;
    // What the file system receives.
    std::u16string expectedName;
    // These are the platform values the file system must receive after conversion.
    std::uint32_t expectedDisposition, expectedAttributes, expectedShare, expectedOptions;
    // The object attributes default to 0x240 and the flags to 0x100; the cases show which ioFlags
    // change them.
    std::uint32_t expectedObjectAttributes, expectedFlags;
};

// Dispositions map as follows: 0 to 1, 1 to 2, 2 to 0, 3 to 1, 4 to 3, 5 to 4, 6 to 5, and
// anything else (9) to 1. Options always gain 0x20. Example: wire 0x1|0x4|0x8|0x40|0x1000 becomes
// 0x1|0x2|0x4|0x20|0x1000. The case-sensitive bit clears 0x40 from 0x240, leaving 0x200.
// Ignore-share adds 0x800 to the flags, giving 0x900.
const OpenCase kOpenCases[] = {
    {"drive letter converted, open by default, case-insensitive", u"D:\\dir\\file.txt", 0, 0, 1, 0,
     0, kFile, 1, 0, 1, 0x20, 0x240, 0x100},
    {"every disposition: create", u"D:\\a", 1, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 2, 0,
     0, 0x20, 0x240, 0x100},
    {"supersede", u"D:\\a", 2, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 0, 0, 0, 0x20, 0x240,
     0x100},
    {"open if", u"D:\\a", 4, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 3, 0, 0, 0x20, 0x240,
     0x100},
    {"overwrite", u"D:\\a", 5, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 4, 0, 0, 0x20, 0x240,
     0x100},
    {"overwrite if", u"D:\\a", 6, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 5, 0, 0, 0x20,
     0x240, 0x100},
    {"unknown disposition opens", u"D:\\a", 9, 0, 0, 0, 0, std::u16string(kVolume) + u"\\a", 1, 0,
     0, 0x20, 0x240, 0x100},
    {"attributes: the listed nine map back, the rest are dropped", u"D:\\a", 1, 0x3FFF, 0, 0, 0,
     std::u16string(kVolume) + u"\\a", 2, 0x80 | 0x10 | 0x20 | 0x4 | 0x2 | 0x1 | 0x100 | 0x2000 |
     0x1000, 0, 0x20, 0x240, 0x100},
    {"share keeps its low three bits", u"D:\\a", 3, 0, 0xFF, 0, 0,
     std::u16string(kVolume) + u"\\a", 1, 0, 7, 0x20, 0x240, 0x100},
    {"options map back; both synchronous bits give non-alertable", u"D:\\a", 3, 0, 0,
     0x1 | 0x4 | 0x8 | 0x40 | 0x1000, 0, std::u16string(kVolume) + u"\\a", 1, 0, 0,
     0x1 | 0x2 | 0x4 | 0x20 | 0x1000, 0x240, 0x100},
    {"alertable alone is replaced too", u"D:\\a", 3, 0, 0, 0x2 | 0x40, 0,
     std::u16string(kVolume) + u"\\a", 1, 0, 0, 0x40 | 0x20, 0x240, 0x100},
    {"ignore share access", u"D:\\a", 3, 0, 0, 0, 0x1, std::u16string(kVolume) + u"\\a", 1, 0, 0,
     0x20, 0x240, 0x900},
    {"case-sensitive name", u"D:\\a", 3, 0, 0, 0, 0x4, std::u16string(kVolume) + u"\\a", 1, 0, 0,
     0x20, 0x200, 0x100},
    {"kernel form: no conversion", u"\\Device\\HarddiskVolume2\\k", 3, 0, 0, 0, 0x8,
     std::u16string(kVolume) + u"\\k", 1, 0, 0, 0x20, 0x240, 0x100},
    {"kernel-form name without the flag is used as it is", u"\\Device\\HarddiskVolume2\\k", 3, 0,
     0, 0, 0, std::u16string(kVolume) + u"\\k", 1, 0, 0, 0x20, 0x240, 0x100},
};

// Every case uses the same access, 0x12019F, which must reach the file system unchanged. No case
// sets ioFlags 0x2, so each open makes a create record and its close makes two more.
TEST_F(FileServicesTest, OpensSendExactlyTheConvertedParameters) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        // Cleared on each pass because front() must be this case's open, not a leftover request
        // from the previous case.
        FileSystem::ClearRequests();
        std::vector<std::uint8_t> reply(8);
        ASSERT_EQ(Command(CreateMessage(c.name, 0x12019F, c.disposition, c.attributes, c.share,
                                        c.options, c.ioFlags),
                          &reply),
                  STATUS_SUCCESS);
        const auto requests = FileSystem::Requests();
        ASSERT_FALSE(requests.empty());
        const FileRequest& open = requests.front();
        EXPECT_EQ(open.kind, Kind::Open);
        EXPECT_EQ(Narrow(open.name), Narrow(c.expectedName));
        EXPECT_EQ(open.parameters.desiredAccess, 0x12019Fu);
        EXPECT_EQ(open.parameters.disposition, c.expectedDisposition);
        EXPECT_EQ(open.parameters.fileAttributes, c.expectedAttributes);
        EXPECT_EQ(open.parameters.shareAccess, c.expectedShare);
        EXPECT_EQ(open.parameters.createOptions, c.expectedOptions);
        EXPECT_EQ(open.objectAttributes, c.expectedObjectAttributes);
        EXPECT_EQ(open.flags, c.expectedFlags);
        wire::IoOpenReply answer;
        std::memcpy(&answer, reply.data(), sizeof answer);
        EXPECT_NE(answer.Handle, 0u);
        // A fresh open of an existing file reports result 2 here.
        // CreateResultComesFromTheCompletionInformation shows how that value is derived.
        EXPECT_EQ(answer.Result, 2u) << "opened";
        // This takes the create record so that CloseSeenFile finds exactly the two close records.
        ASSERT_TRUE(Receive());
        CloseSeenFile(answer.Handle);
    }
}

TEST_F(FileServicesTest, CreateResultComesFromTheCompletionInformation) {
    // The pairs map the completion information to the wire result: 0 to 4, 1 to 2, 2 to 1, 3 to 3,
    // 4 to 5, 5 to 6, and an unknown value (9) to 0.
    const std::pair<std::uint64_t, std::uint32_t> results[] = {
        {0, 4}, {1, 2}, {2, 1}, {3, 3}, {4, 5}, {5, 6}, {9, 0}};
    for (auto [information, wireResult] : results) {
        FileSystem::Answer(Kind::Open, FileSystem::kAnyCode, STATUS_SUCCESS, {}, information);
        std::vector<std::uint8_t> reply(8);
        // The open uses ioFlags 0x2, so it makes no records and a plain CloseFile is enough.
        ASSERT_EQ(Command(CreateMessage(u"D:\\r", 1, 3, 0, 0, 0, 0x2), &reply), STATUS_SUCCESS);
        wire::IoOpenReply answer;
        std::memcpy(&answer, reply.data(), sizeof answer);
        EXPECT_EQ(answer.Result, wireResult) << "information " << information;
        CloseFile(answer.Handle);
    }
}

TEST_F(FileServicesTest, AnOpenBelowTheDriverLeavesNoRecordTheSameOpenAboveLeavesThree) {
    std::vector<std::uint8_t> reply(8);
    // The two opens differ only in ioFlags: 0x2 here, 0 below. The difference in records therefore
    // comes from that bit alone.
    ASSERT_EQ(Command(CreateMessage(u"D:\\dir\\file.txt", 0x120089, 3, 0, 1, 0, 0x2), &reply),
              STATUS_SUCCESS);
    wire::IoOpenReply below;
    std::memcpy(&below, reply.data(), sizeof below);
    CloseFile(below.Handle);
    EXPECT_TRUE(NothingMoreQueued()) << "neither the open nor its close is the driver's to see";

    ASSERT_EQ(Command(CreateMessage(u"D:\\dir\\file.txt", 0x120089, 3, 0, 1, 0, 0), &reply),
              STATUS_SUCCESS);
    wire::IoOpenReply above;
    std::memcpy(&above, reply.data(), sizeof above);
    ExpectedRecord expected;
    expected.operation = wire::VeskOpCreate;
    expected.name = kFile;
    expected.prefix = kVolumeChars;
    expected.volumeId = VolumeId();
    auto record = Receive();
    ASSERT_TRUE(record);
    // The file object id is copied from the record itself, so Matches compares every other field
    // exactly.
    expected.fileObjectId = record->header.FileObjectId;
    // The service's synchronous option is the platform's own (wire 0x80).
    expected.payload = Bytes(wire::CreatePayload{1, 0x80, 3, 0, 0, 1, 0x120089, 2});
    EXPECT_TRUE(Matches(record, expected));
    CloseSeenFile(above.Handle);
}

// An open below the driver needs a volume to which the driver is attached. Both failures happen
// before any request reaches the file system.
TEST_F(FileServicesTest, BelowTheDriverNeedsAVolumeWithTheDriversInstance) {
    std::vector<std::uint8_t> reply(8);
    // C: names a device that no mounted volume has.
    EXPECT_EQ(Command(CreateMessage(u"C:\\x", 1, 3, 0, 0, 0, 0x2), &reply),
              STATUS_FLT_VOLUME_NOT_FOUND);
    // Q: is no drive at all.
    EXPECT_EQ(Command(CreateMessage(u"Q:\\x", 1, 3, 0, 0, 0, 0x2), &reply),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(FileSystem::Requests().empty());
}

TEST_F(FileServicesTest, OpenByIdAddsTheOptionAndNoAttributes) {
    // Registers a name for the id in the simulated file system. An id without one has no file to
    // open.
    FileSystem::SetFileIdName(0x1122334455667788, kFile);
    std::vector<std::uint8_t> reply(8);
    const auto message = MessageBuilder(wire::VeskCmdIoOpenById)
                             .U32(0x80)
                             .U32(1)
                             .U32(3)
                             .U32(0x2)
                             .U32(0)
                             .I64(0x1122334455667788)
                             .Build();
    ASSERT_EQ(Command(message, &reply), STATUS_SUCCESS);
    const FileRequest open = FileSystem::Requests().front();
    EXPECT_EQ(Narrow(open.name), Narrow(kFile));
    // The open by id adds 0x2000 to the converted options, and, as the test name says, no
    // attributes are sent.
    EXPECT_EQ(open.parameters.createOptions, 0x40u | 0x20u | 0x2000u);
    EXPECT_EQ(open.parameters.fileAttributes, 0u);
    // The message's wire disposition 1 becomes 2, the same conversion as for a create by name.
    EXPECT_EQ(open.parameters.disposition, 2u);
    wire::IoOpenReply answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    ASSERT_TRUE(Receive());
    CloseSeenFile(answer.Handle);

    FileSystem::ClearRequests();
    auto unknown = message;
    // Changing the id's last byte gives an id with no registered name. The service refuses it with
    // a name-not-found status before sending any request.
    unknown[unknown.size() - 1] = 0x01;
    EXPECT_EQ(Command(unknown, &reply), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(FileSystem::Requests().empty());
}

TEST_F(FileServicesTest, AFailedOpenGivesTheFileSystemsStatusAndNoHandle) {
    FileSystem::Answer(Kind::Open, FileSystem::kAnyCode, STATUS_OBJECT_NAME_COLLISION);
    // The reply is filled with 0xEE so the check below can show that a failed open writes no
    // handle or result into it.
    std::vector<std::uint8_t> reply(8, 0xEE);
    EXPECT_EQ(Command(CreateMessage(u"D:\\x", 1, 1, 0, 0, 0, 0), &reply),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(reply, std::vector<std::uint8_t>(8, 0xEE));
    auto record = Receive();
    ASSERT_TRUE(record);
    // The driver still reports the failed open to the client, carrying the file system's status.
    EXPECT_EQ(record->header.Status, static_cast<std::uint32_t>(STATUS_OBJECT_NAME_COLLISION));
    EXPECT_TRUE(NothingMoreQueued()) << "a failed open has no cleanup or close";
}

// ------------------------------------------------------------------------------------------------
// Requests on an open handle
// ------------------------------------------------------------------------------------------------

struct MemberCase {
    const char* what;
    // Builds the command for a given handle, so each case can run once against a handle with the
    // access and once against a handle without it.
    std::vector<std::uint8_t> (*message)(std::uint32_t handle);
    // The reply buffer size the command expects; 0 means no reply buffer is passed.
    std::uint32_t outputLength;
    std::uint32_t access;  // what the reference asks for
    Kind kind;
    // The information class, control code or tag the request carries, depending on kind.
    std::uint32_t code;
    // The exact bytes the file system must receive as the request's input.
    std::vector<std::uint8_t> input;
};

std::vector<std::uint8_t> HandleOnly(std::uint32_t command, std::uint32_t handle) {
    return MessageBuilder(command).U32(handle).Build();
}

// Delete is sent as class 13 with the single byte 1. Set position and set size are sent as classes
// 14 and 20 with the eight-byte value. Set object id extended sends 64 bytes, 16 zeros followed by
// the 48 given bytes. Get object id uses code 0x9009C with flag 0 and 0x900C0 with flag 1.
// Deleting tag 0xA000000C sends no GUID.
const MemberCase kMemberCases[] = {
    {"read", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoRead).U32(h).U32(0).I64(0).U32(4).Build();
     }, 4, 0x1, Kind::Read, 0, {}},
    {"write", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoWrite).U32(h).U32(0).I64(0).U32(2).U16(0xBBAA)
             .Build();
     }, 4, 0x2, Kind::Write, 0, {0xAA, 0xBB}},
    {"delete", [](std::uint32_t h) { return HandleOnly(wire::VeskCmdIoDelete, h); }, 0, 0x10000,
     Kind::SetInformation, 13, {1}},
    {"set position", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoSetPosition).U32(h).I64(77).Build();
     }, 0, 0x100, Kind::SetInformation, 14, LE64(77)},
    {"set size", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoSetSize).U32(h).I64(1 << 20).Build();
     }, 0, 0x2, Kind::SetInformation, 20, LE64(1 << 20)},
    {"set object id extended", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoSetObjectIdExtended).U32(h).Zeros(16).Raw(
             std::vector<std::uint8_t>(48, 0x5A).data(), 48).Build();
     }, 0, 0x102, Kind::FsControl, 0x900BC,
     [] { std::vector<std::uint8_t> b(64, 0); std::fill(b.begin() + 16, b.end(), 0x5A); return b; }()},
    {"delete object id: no buffer", [](std::uint32_t h) {
         return HandleOnly(wire::VeskCmdIoDeleteObjectId, h);
     }, 0, 0x102, Kind::FsControl, 0x900A0, {}},
    {"get object id", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoGetObjectId).U32(h).U32(0).Build();
     }, 64, 0x80, Kind::FsControl, 0x9009C, {}},
    {"create or get object id", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoGetObjectId).U32(h).U32(1).Build();
     }, 64, 0x80, Kind::FsControl, 0x900C0, {}},
    {"delete reparse point of a platform tag: no GUID", [](std::uint32_t h) {
         return MessageBuilder(wire::VeskCmdIoDeleteReparsePoint).U32(h).U32(0xA000000C)
             .Zeros(16).Build();
     }, 0, 0x2, Kind::Untag, 0xA000000C, {}},
    {"flush", [](std::uint32_t h) { return HandleOnly(wire::VeskCmdIoFlush, h); }, 0, 0x2,
     Kind::Flush, 0, {}},
};

TEST_F(FileServicesTest, EachRequestAsksForItsAccessAndSendsItsExactRequest) {
    for (const MemberCase& c : kMemberCases) {
        SCOPED_TRACE(c.what);
        // Granted exactly the access needed: the request goes through.
        const std::uint32_t handle = OpenFile(c.access == 0 ? 1 : c.access, 0x2);
        std::vector<std::uint8_t> output(c.outputLength);
        // A reply buffer is passed only to commands that fill one.
        EXPECT_EQ(Command(c.message(handle), c.outputLength != 0 ? &output : nullptr),
                  STATUS_SUCCESS);
        const FileRequest request = OnlyRequest();
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.input, c.input);
        EXPECT_EQ(Narrow(request.name), Narrow(kFile));
        CloseFile(handle);

        // Granted everything but that access: refused before any request.
        const std::uint32_t lacking = OpenFile(0x1F01FF & ~c.access, 0x2);
        EXPECT_EQ(Command(c.message(lacking), c.outputLength != 0 ? &output : nullptr),
                  STATUS_ACCESS_DENIED);
        EXPECT_TRUE(FileSystem::Requests().empty());
        CloseFile(lacking);
    }
}

TEST_F(FileServicesTest, AHandleOfZeroOrOfNothingTouchesNoFile) {
    // Handle 0 is refused as a bad parameter. A nonzero handle the platform does not know is
    // refused as an invalid handle, for requests and for close alike.
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetSize).U32(0).I64(10).Build()),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetSize).U32(0x7770).I64(10).Build()),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoClose).U32(0x7770).Build()),
              STATUS_INVALID_HANDLE);
    EXPECT_TRUE(FileSystem::Requests().empty());
}

TEST_F(FileServicesTest, TransfersGoAtTheCurrentPositionWithTheirFlagsAndReportTheirCounts) {
    // Access 0x3 covers both the read (0x1) and the write (0x2) that follow.
    const std::uint32_t handle = OpenFile(0x3, 0x2);
    FileSystem::Answer(Kind::Read, FileSystem::kAnyCode, STATUS_SUCCESS, {1, 2, 3});
    std::vector<std::uint8_t> output(8, 0);
    std::uint32_t returned = 0;
    const auto read =
        MessageBuilder(wire::VeskCmdIoRead).U32(handle).U32(0x6).I64(4096).U32(8).Build();
    // Sent through the client directly so the test can read the returned length, which should be
    // the 3 bytes the file system produced rather than the 8 that were asked for.
    ASSERT_EQ(client_->SendMessage(read.data(), static_cast<std::uint32_t>(read.size()),
                                   output.data(), 8, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 3u);
    // The five bytes past the file system's data keep the zeros the buffer was filled with.
    EXPECT_EQ(output, (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    FileRequest r = OnlyRequest();
    // The read goes at the file's current position even though the message carries 4096.
    EXPECT_FALSE(r.hasOffset) << "the offset field is not handed on";
    // Flags 0x6 reach the file system unchanged.
    EXPECT_EQ(r.flags, 0x6u);
    EXPECT_EQ(r.length, 8u);

    FileSystem::ClearRequests();
    // The answer reports one byte written although three are sent. The reply must carry the file
    // system's count.
    FileSystem::Answer(Kind::Write, FileSystem::kAnyCode, STATUS_SUCCESS, {}, 1);
    std::vector<std::uint8_t> written(4);
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoWrite).U32(handle).U32(0x1).I64(0).U32(3)
                          .Raw("xyz", 3).Build(),
                      &written),
              STATUS_SUCCESS);
    EXPECT_EQ(written, LE32(1)) << "the count the file system wrote";
    r = OnlyRequest();
    EXPECT_EQ(r.flags, 0u) << "only the keep-position and non-cached bits travel";
    EXPECT_EQ(r.input, (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    CloseFile(handle);
}

TEST_F(FileServicesTest, MoveAndLinkSendTheirBuffersAndTheStreamFollowsTheMove) {
    // Opened above the driver with full access, so the close at the end makes records that show
    // which name the stream holds.
    const std::uint32_t handle = OpenFile();
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoCreateHardLink)
                          .U32(handle)
                          .U32(0)
                          .CountedText(u"D:\\dir\\second.txt")
                          .Build()),
              STATUS_SUCCESS);
    FileRequest link = OnlyRequest();
    // The hard link is sent as class 11, with the destination converted like an open's name.
    EXPECT_EQ(link.code, 11u);
    EXPECT_EQ(Narrow(link.destination), Narrow(std::u16string(kVolume) + u"\\dir\\second.txt"));
    flt::RenameInformation header{};
    // Only the fixed part before fileName is copied. The name itself is checked through
    // link.destination.
    std::memcpy(&header, link.input.data(), offsetof(flt::RenameInformation, fileName));
    EXPECT_EQ(header.replaceIfExists, 0);
    EXPECT_EQ(header.rootDirectory, nullptr);
    // The length is in bytes: two per character of the converted name.
    EXPECT_EQ(header.fileNameLength, (std::u16string(kVolume) + u"\\dir\\second.txt").size() * 2);

    FileSystem::ClearRequests();
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoMove)
                          .U32(handle)
                          .U32(wire::VeskLinkReplace | wire::VeskLinkKernelName)
                          .CountedText(u"\\Device\\HarddiskVolume2\\moved.txt")
                          .Build()),
              STATUS_SUCCESS);
    FileRequest move = OnlyRequest();
    EXPECT_EQ(move.code, 10u);
    std::memcpy(&header, move.input.data(), offsetof(flt::RenameInformation, fileName));
    EXPECT_EQ(header.replaceIfExists, 1);
    EXPECT_TRUE(NothingMoreQueued()) << "the move itself is below the driver";

    CloseFile(handle);
    // Both close records carry the name after the move, not the name the file was opened with.
    for (int i = 0; i < 2; ++i) {
        auto record = Receive();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->header.Operation, wire::VeskOpClose);
        EXPECT_EQ(Narrow(record->name), Narrow(std::u16string(kVolume) + u"\\moved.txt"));
    }
}

TEST_F(FileServicesTest, LinkBuffersAreLaidOutAsPromised) {
    const std::uint32_t handle = OpenFile(0x2, 0x2);
    // Four UTF-16 characters make n = 8, so both the symbolic link buffer and the mount point
    // buffer are n + 24 = 32 bytes long.
    const std::u16string target = u"..\\t";  // 8 bytes
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoCreateSymbolicLink)
                          .U32(handle)
                          .U32(1)
                          .U32(0)
                          .CountedText(target)
                          .Build()),
              STATUS_SUCCESS);
    FileRequest r = OnlyRequest();
    EXPECT_EQ(r.kind, Kind::Tag);
    // A symbolic link is tagged 0xA000000C, and no GUID is sent with that tag.
    EXPECT_EQ(r.code, 0xA000000Cu);
    EXPECT_TRUE(r.guid.empty());
    const std::vector<std::uint8_t> symlink = {
        0x0C, 0x00, 0x00, 0xA0, 24, 0, 0, 0,  // tag, data length n + 16, reserved
        0, 0, 8, 0, 0, 0, 0, 0,               // substitute 0/n, print 0/0
        1, 0, 0, 0,                           // relative
        '.', 0, '.', 0, '\\', 0, 't', 0,      // the name
        0, 0, 0, 0};
    EXPECT_EQ(r.input, symlink);

    FileSystem::ClearRequests();
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetMountPoint)
                          .U32(handle)
                          .U32(wire::VeskLinkKernelName)
                          .CountedText(u"D:\\m")
                          .Build()),
              STATUS_SUCCESS);
    r = OnlyRequest();
    EXPECT_EQ(r.code, 0xA0000003u);
    // For the mount point, the name at byte 16 is followed by eight zero bytes to fill the 32.
    const std::vector<std::uint8_t> mount = {
        0x03, 0x00, 0x00, 0xA0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0,
        'D', 0, ':', 0, '\\', 0, 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(r.input, mount) << "kernel-form flag: the drive letter is kept";

    FileSystem::ClearRequests();
    const std::uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetReparsePoint)
                          .U32(handle)
                          .U32(0x00001234)
                          .Raw(guid, 16)
                          .U16(3)
                          .Raw("abc", 3)
                          .Build()),
              STATUS_SUCCESS);
    r = OnlyRequest();
    EXPECT_EQ(r.code, 0x1234u);
    EXPECT_EQ(r.guid, std::vector<std::uint8_t>(guid, guid + 16));
    std::vector<std::uint8_t> other(31, 0);
    other[0] = 0x34;
    other[1] = 0x12;
    other[4] = 3;
    other[24] = 'a';
    other[25] = 'b';
    other[26] = 'c';
    EXPECT_EQ(r.input, other);

    FileSystem::ClearRequests();
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoDeleteReparsePoint)
                          .U32(handle)
                          .U32(0x1234)
                          .Raw(guid, 16)
                          .Build()),
              STATUS_SUCCESS);
    // For this tag, unlike the 0xA000000C delete in kMemberCases, the delete sends the GUID.
    EXPECT_EQ(OnlyRequest().guid, std::vector<std::uint8_t>(guid, guid + 16));
    CloseFile(handle);
}

TEST_F(FileServicesTest, APlatformTagIsRefusedBeforeAnythingIsTouched) {
    const std::uint32_t handle = OpenFile(0x2, 0x2);
    // Tag 0x80000017 is refused outright, with STATUS_INVALID_PARAMETER and no request sent.
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetReparsePoint)
                          .U32(handle)
                          .U32(0x80000017)
                          .Zeros(16)
                          .U16(0)
                          .Build()),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(FileSystem::Requests().empty());
    CloseFile(handle);
}

TEST_F(FileServicesTest, LinkBuffersWhoseLengthsWouldWrapAreRefused) {
    void* buffer = nullptr;
    std::uint16_t length = 0;
    // A target of 0xFFFF - 23 = 65512 bytes makes a symbolic link or mount point buffer of 65512 +
    // 24 = 65536 bytes, one more than the 16-bit length can hold.
    const std::vector<std::uint8_t> big(0xFFFF - 23, 'a');
    EXPECT_EQ(driver::BuildSymbolicLinkBuffer(big, 0, &buffer, &length),
              STATUS_IO_REPARSE_DATA_INVALID);
    EXPECT_EQ(driver::BuildMountPointBuffer(big, &buffer, &length),
              STATUS_IO_REPARSE_DATA_INVALID);
    // After subspan(4) the data is 65508 bytes, and 65508 + 28 is again 65536.
    EXPECT_EQ(driver::BuildReparseBuffer(1, std::span(big).subspan(4), &buffer, &length),
              STATUS_IO_REPARSE_DATA_INVALID);
    // A refused build allocates nothing, so the buffer is never freed here.
    EXPECT_EQ(buffer, nullptr);
    // 65511 + 24 = 65535 is the largest size that fits, and it is reported as a length of 0xFFFF.
    const std::vector<std::uint8_t> fits(0xFFFF - 24, 'a');
    ASSERT_EQ(driver::BuildSymbolicLinkBuffer(fits, 0, &buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 0xFFFF);
    driver::FreeReparseBuffer(buffer);
}

TEST_F(FileServicesTest, SetObjectIdSetsTheIdThenTheExtendedInformation) {
    // Access 0x102 matches what kMemberCases needs for the object id requests.
    const std::uint32_t handle = OpenFile(0x102, 0x2);
    std::vector<std::uint8_t> buffer(64);
    for (int i = 0; i < 64; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i + 1);
    }
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetObjectId)
                          .U32(handle)
                          .Raw(buffer.data(), 64)
                          .Build()),
              STATUS_SUCCESS);
    const auto requests = FileSystem::Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::uint8_t> idOnly(64, 0);
    // The first request carries only the first 16 bytes of the 64, with the rest zero. The second
    // request carries all 64.
    std::copy(buffer.begin(), buffer.begin() + 16, idOnly.begin());
    EXPECT_EQ(requests[0].code, 0x90098u);
    EXPECT_EQ(requests[0].input, idOnly);
    EXPECT_EQ(requests[1].code, 0x900BCu);
    EXPECT_EQ(requests[1].input, buffer);

    // The first step failing ends it.
    FileSystem::ClearRequests();
    FileSystem::Answer(Kind::FsControl, 0x90098, STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetObjectId)
                          .U32(handle)
                          .Raw(buffer.data(), 64)
                          .Build()),
              STATUS_OBJECT_NAME_COLLISION);
    // The failing first request ends the command: its status is returned and the second request is
    // never sent.
    EXPECT_EQ(FileSystem::Requests().size(), 1u);
    CloseFile(handle);
}

TEST_F(FileServicesTest, GetSizeAndGetInformationFillTheirReplies) {
    const std::uint32_t handle = OpenFile(0x80, 0x2);
    // The answers for classes 20 and 19 give EndOfFile and AllocationSize. A failing class 28
    // costs only the compressed size, which stays 0 while the command still succeeds.
    FileSystem::Answer(Kind::QueryInformation, 20, STATUS_SUCCESS, LE64(1000));
    FileSystem::Answer(Kind::QueryInformation, 19, STATUS_SUCCESS, LE64(4096));
    FileSystem::Answer(Kind::QueryInformation, 28, STATUS_INVALID_PARAMETER);
    std::vector<std::uint8_t> size(24);
    ASSERT_EQ(Command(HandleOnly(wire::VeskCmdIoGetSize, handle), &size), STATUS_SUCCESS);
    wire::IoGetSizeReply sizes;
    std::memcpy(&sizes, size.data(), sizeof sizes);
    EXPECT_EQ(sizes.EndOfFile, 1000);
    EXPECT_EQ(sizes.AllocationSize, 4096);
    EXPECT_EQ(sizes.CompressedSize, 0) << "no compression information: 0";

    // This basic answer supplies the four times and the attributes of the information reply.
    flt::BasicInformation basic{111, 222, 333, 444, 0x1 | 0x20};  // read-only, archive
    std::vector<std::uint8_t> basicBytes(sizeof basic);
    std::memcpy(basicBytes.data(), &basic, sizeof basic);
    // This standard answer supplies NumberOfLinks 2 and DeletePending 1.
    flt::StandardInformation standard{4096, 1000, 2, 1, 0};
    std::vector<std::uint8_t> standardBytes(sizeof standard);
    std::memcpy(standardBytes.data(), &standard, sizeof standard);
    FileSystem::Answer(Kind::QueryInformation, 4, STATUS_SUCCESS, basicBytes);
    FileSystem::Answer(Kind::QueryInformation, 5, STATUS_SUCCESS, standardBytes);
    // Class 6 gives the FileId and class 7 the EaSize. Class 8 gives the AccessFlags, class 16 is
    // converted into Mode, and class 17 gives the alignment.
    FileSystem::Answer(Kind::QueryInformation, 6, STATUS_SUCCESS, LE64(0x55AA));
    FileSystem::Answer(Kind::QueryInformation, 7, STATUS_SUCCESS, LE32(12));
    FileSystem::Answer(Kind::QueryInformation, 8, STATUS_SUCCESS, LE32(0x80));
    FileSystem::Answer(Kind::QueryInformation, 16, STATUS_SUCCESS, LE32(0x20 | 0x1000 | 0x4));
    FileSystem::Answer(Kind::QueryInformation, 17, STATUS_SUCCESS, LE32(0));
    flt::CompressionInformation compression{800, 2, 0, 0, 0, {}};
    std::vector<std::uint8_t> compressionBytes(sizeof compression);
    std::memcpy(compressionBytes.data(), &compression, sizeof compression);
    FileSystem::Answer(Kind::QueryInformation, 28, STATUS_SUCCESS, compressionBytes);
    // 89 bytes, the size this test gives for wire::IoInformationReply.
    std::vector<std::uint8_t> info(89);
    ASSERT_EQ(Command(HandleOnly(wire::VeskCmdIoGetInformation, handle), &info), STATUS_SUCCESS);
    wire::IoInformationReply reply;
    std::memcpy(&reply, info.data(), sizeof reply);
    // Platform attributes 0x1|0x20 come back as wire 0x4|0x20. The unary plus hands each field to
    // EXPECT_EQ by value.
    EXPECT_EQ(+reply.Attributes, 0x20u | 0x4u);
    EXPECT_EQ(+reply.CreationTime, 111);
    EXPECT_EQ(+reply.LastAccessTime, 222);
    EXPECT_EQ(+reply.LastWriteTime, 333);
    EXPECT_EQ(+reply.ChangeTime, 444);
    EXPECT_EQ(+reply.NumberOfLinks, 2u);
    EXPECT_EQ(reply.DeletePending, 1);
    EXPECT_EQ(+reply.EndOfFile, 1000);
    EXPECT_EQ(+reply.AllocationSize, 4096);
    EXPECT_EQ(+reply.CompressedSize, 800);
    EXPECT_EQ(+reply.EaSize, 12u);
    EXPECT_EQ(+reply.FileId, 0x55AA);
    EXPECT_EQ(+reply.AccessFlags, 0x80u);
    EXPECT_EQ(+reply.AlignmentRequirement, 0u);
    // Answer 0x20|0x1000|0x4 for class 16 becomes wire mode 0x10|0x20|0x02.
    EXPECT_EQ(+reply.Mode, 0x10u | 0x20u | 0x02u);

    // The queries stop at the first failure.
    FileSystem::ClearRequests();
    FileSystem::Answer(Kind::QueryInformation, 6, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Command(HandleOnly(wire::VeskCmdIoGetInformation, handle), &info),
              STATUS_ACCESS_DENIED);
    // The queries go in the order 4, 5, 6. Three requests mean that the failure at class 6 stopped
    // the rest.
    EXPECT_EQ(FileSystem::Requests().size(), 3u);
    CloseFile(handle);
}

TEST_F(FileServicesTest, SetInformationSendsTheTimesAndTheDecodedAttributes) {
    const std::uint32_t handle = OpenFile(0x100, 0x2);
    // The times are given as 1, 0, 3 and 0, and the attributes as wire 0x20|0x10.
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdIoSetInformation)
                          .U32(handle)
                          .I64(1)
                          .I64(0)
                          .I64(3)
                          .I64(0)
                          .U32(0x20 | 0x10)
                          .Build()),
              STATUS_SUCCESS);
    const FileRequest r = OnlyRequest();
    EXPECT_EQ(r.code, 4u);
    flt::BasicInformation basic;
    ASSERT_EQ(r.input.size(), sizeof basic);
    std::memcpy(&basic, r.input.data(), sizeof basic);
    // Times are sent exactly as given, zeros included, and not filled in by the service.
    EXPECT_EQ(basic.creationTime, 1);
    EXPECT_EQ(basic.lastAccessTime, 0);
    EXPECT_EQ(basic.lastWriteTime, 3);
    EXPECT_EQ(basic.changeTime, 0);
    // Wire 0x20|0x10 is sent as platform 0x1|0x2.
    EXPECT_EQ(basic.fileAttributes, 0x1u | 0x2u);
    CloseFile(handle);
}

// A self-relative descriptor with an owner (and, when asked, a DACL present flag).
std::vector<std::uint8_t> OwnerDescriptor(bool daclPresent) {
    // Lays out a 20-byte self-relative header followed by the owner SID. Byte 0 is the revision.
    // Bytes 2 to 3 hold the control, with 0x8000 as self-relative. The four 32-bit offsets follow,
    // and only the owner's, 20, is nonzero. So there is no group, SACL or DACL.
    const std::vector<std::uint8_t> sid = SidFromString("S-1-22-1-1000");
    std::vector<std::uint8_t> d(20 + sid.size(), 0);
    d[0] = 1;
    const std::uint16_t control = 0x8000 | (daclPresent ? 0x4 : 0);
    std::memcpy(d.data() + 2, &control, 2);
    const std::uint32_t ownerOffset = 20;
    std::memcpy(d.data() + 4, &ownerOffset, 4);
    std::memcpy(d.data() + 20, sid.data(), sid.size());
    return d;
}

std::vector<std::uint8_t> SetSecurityMessage(std::uint32_t handle, std::uint32_t types,
                                             const std::vector<std::uint8_t>& descriptor) {
    // The descriptor's length precedes the types, and 20 zero bytes trail the descriptor. The test
    // expects the service to send only the counted bytes.
    return MessageBuilder(wire::VeskCmdIoSetSecurity)
        .U32(handle)
        .U32(static_cast<std::uint32_t>(descriptor.size()))
        .U32(types)
        .Raw(descriptor.data(), descriptor.size())
        .Zeros(20)
        .Build();
}

TEST_F(FileServicesTest, SetSecurityChecksTypesAndDescriptorThenFallsBackToTheObject) {
    // 0x1000000 is added to full access so that the SACL case can be granted.
    const std::uint32_t all = OpenFile(0x1F01FF | 0x1000000, 0x2);
    const auto owner = OwnerDescriptor(false);
    // Types 0, asking for nothing, are refused as a bad parameter.
    EXPECT_EQ(Command(SetSecurityMessage(all, 0, owner)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Command(SetSecurityMessage(all, 0x4, owner)), STATUS_INVALID_SECURITY_DESCR)
        << "a DACL asked for, none present";
    EXPECT_EQ(Command(SetSecurityMessage(all, 0x2, owner)), STATUS_INVALID_SECURITY_DESCR)
        << "a group asked for, none there";
    auto broken = owner;
    // Revision 2 in byte 0 makes the descriptor invalid.
    broken[0] = 2;
    EXPECT_EQ(Command(SetSecurityMessage(all, 0x1, broken)), STATUS_INVALID_SECURITY_DESCR);
    // Every refusal above comes before any request reaches the file system.
    EXPECT_TRUE(FileSystem::Requests().empty());

    ASSERT_EQ(Command(SetSecurityMessage(all, 0x1, owner)), STATUS_SUCCESS);
    FileRequest r = OnlyRequest();
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.input, owner) << "the descriptor alone, without the 20 trailing bytes";
    EXPECT_FALSE(r.byPointer);

    FileSystem::ClearRequests();
    FileSystem::Answer(Kind::SetSecurity, 0, STATUS_NOT_IMPLEMENTED);
    // When the file system answers STATUS_NOT_IMPLEMENTED, the service retries by pointer. The
    // second attempt, under the default answer, succeeds, and so does the command.
    ASSERT_EQ(Command(SetSecurityMessage(all, 0x1, owner)), STATUS_SUCCESS);
    const auto requests = FileSystem::Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].byPointer);
    CloseFile(all);

    // Owner and group need write-owner; a DACL write-DAC; a SACL system security.
    const std::pair<std::uint32_t, std::uint32_t> needs[] = {
        {0x1, 0x80000}, {0x4, 0x40000}, {0x8, 0x1000000}};
    for (auto [types, access] : needs) {
        std::vector<std::uint8_t> d = OwnerDescriptor(true);
        // The DACL and SACL present flags (0x4, 0x10) with zero offsets let the descriptor pass
        // the checks shown above. Each refusal here then comes from the handle lacking the one
        // access its types need.
        std::uint16_t control = 0x8000 | 0x4 | 0x10;
        std::memcpy(d.data() + 2, &control, 2);
        const std::uint32_t lacking = OpenFile((0x1F01FF | 0x1000000) & ~access, 0x2);
        EXPECT_EQ(Command(SetSecurityMessage(lacking, types, d)), STATUS_ACCESS_DENIED)
            << "types " << types;
        CloseFile(lacking);
    }
}

TEST_F(FileServicesTest, AClientThatLeavesTakesItsOpenHandlesWithIt) {
    std::uint32_t handles[3];
    for (std::uint32_t& handle : handles) {
        // These handles are opened below the driver, so closing them makes no records for the
        // disconnect to leave behind.
        handle = OpenFile(0x1, 0x2);
    }
    EXPECT_EQ(FileSystem::OpenFiles(), 3);
    client_->Disconnect();
    // Disconnecting closes all three handles.
    EXPECT_EQ(FileSystem::OpenFiles(), 0);
    ConnectAndActivate();
    // After the client reconnects, a handle from the earlier connection is no longer valid.
    EXPECT_EQ(Command(HandleOnly(wire::VeskCmdIoFlush, handles[0])), STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace vesk::testing
