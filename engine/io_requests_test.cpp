// The file requests as they cross the port: the exact messages, the argument checks, and the
// requests built of several commands (copy, delete, take ownership) against a port that keeps
// files in memory the way the driver's services treat them.
#include <gtest/gtest.h>

#include <sys/fsuid.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_test.h"
#include "platform/kernel/port.h"
#include "port_socket_server.h"
#include "vesk/vesklib.h"
#include "wire/port_wire.h"

namespace vesk::testing {
namespace {

using namespace kernel;

// Reads a T from bytes at offset by memcpy, so unaligned fields read correctly in host byte order;
// nothing checks bounds, so offset plus sizeof(T) must lie within bytes.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Files by name; handles with their own positions; transfers at the current position.
struct FakeFiles {
    // Contents by file name; a name is present once any create, read or write touches it, even
    // when it holds no bytes.
    std::map<std::u16string, std::vector<std::uint8_t>> files;
    // One open handle: the file it names and where its next read or write begins; each handle
    // moves its own position.
    struct Open {
        std::u16string name;
        std::size_t position = 0;
    };
    std::map<std::uint32_t, Open> handles;
    // Bumped by 4 before each use, so the first handle given out is 0x44 and the next 0x48.
    std::uint32_t nextHandle = 0x40;
    std::uint32_t shortWrite = 0;  // nonzero: writes write at most this much

    // Decodes the command word at offset 0 and answers the way the driver's services would: any
    // reply body goes into out, its size into *reply, and the status is returned. Close and
    // unlisted commands leave *reply untouched, and out is written without a size check.
    NTSTATUS Answer(const std::vector<std::uint8_t>& m, std::uint8_t* out, std::uint32_t* reply) {
        const auto command = At<std::uint32_t>(m, 0);
        switch (command) {
            case wire::VeskCmdIoCreate: {
                // Create layout: disposition at 8, name length in bytes at 28, then the name's
                // UTF-16 units from 30 with no terminator; length / 2 gives the unit count, so
                // "D:\a.txt" is 16 bytes and 8 units.
                const auto disposition = At<std::uint32_t>(m, 8);
                const auto length = At<std::uint16_t>(m, 28);
                const std::u16string name(reinterpret_cast<const char16_t*>(m.data() + 30),
                                          length / 2);
                const bool exists = files.count(name) != 0;
                // Disposition 1 refuses a name that exists and 3 one that does not; every other
                // value opens an existing file or makes a new one.
                if (disposition == 1 && exists) {
                    return STATUS_OBJECT_NAME_COLLISION;
                }
                if (disposition == 3 && !exists) {
                    return STATUS_OBJECT_NAME_NOT_FOUND;
                }
                // Result 1 for a new file, 2 for an existing one; disposition 6 on an existing
                // file empties it and reports 3.
                std::uint32_t result = exists ? 2 : 1;
                if (disposition == 6 && exists) {
                    files[name].clear();
                    result = 3;
                }
                // Adds an empty entry for a new name; for an existing one it changes nothing.
                files[name];
                const std::uint32_t handle = nextHandle += 4;
                handles[handle] = {name, 0};
                const wire::IoOpenReply open{handle, result};
                std::memcpy(out, &open, sizeof open);
                *reply = sizeof open;
                return STATUS_SUCCESS;
            }
            case wire::VeskCmdIoOpenById: {
                // Ignores the id in the message: every call gets a fresh handle on the name
                // "by-id" with result 2, and that name need not be in files.
                const std::uint32_t handle = nextHandle += 4;
                handles[handle] = {u"by-id", 0};
                const wire::IoOpenReply open{handle, 2};
                std::memcpy(out, &open, sizeof open);
                *reply = sizeof open;
                return STATUS_SUCCESS;
            }
            case wire::VeskCmdIoClose:
                // Only a handle still in the table closes; a second close of the same handle gets
                // STATUS_INVALID_HANDLE.
                return handles.erase(At<std::uint32_t>(m, 4)) != 0 ? STATUS_SUCCESS
                                                                   : STATUS_INVALID_HANDLE;
            case wire::VeskCmdIoRead: {
                // Handle at 4, wanted length at 20; an unknown handle makes at() throw. Any file
                // position in the message is ignored, and reads go at the handle's own position.
                auto& open = handles.at(At<std::uint32_t>(m, 4));
                const auto& data = files[open.name];
                // Once the position reaches the end, even of an empty file, the read reports
                // STATUS_END_OF_FILE with no reply; the copy requests end on this.
                if (open.position >= data.size()) {
                    return STATUS_END_OF_FILE;
                }
                // Gives the smaller of the request and what remains: 1048576-byte reads of a 5 MiB
                // + 123 file yield five full chunks, then 123 bytes, then end of file.
                const std::size_t n =
                    std::min<std::size_t>(At<std::uint32_t>(m, 20), data.size() - open.position);
                std::memcpy(out, data.data() + open.position, n);
                open.position += n;
                *reply = static_cast<std::uint32_t>(n);
                return STATUS_SUCCESS;
            }
            case wire::VeskCmdIoWrite: {
                auto& open = handles.at(At<std::uint32_t>(m, 4));
                // Count at 20, data from 24; with shortWrite 3 a 6-byte write stores 3 bytes and
                // replies 3.
                std::uint32_t n = At<std::uint32_t>(m, 20);
                if (shortWrite != 0) {
                    n = std::min(n, shortWrite);
                }
                auto& data = files[open.name];
                // Grows the file to cover the write but never shrinks it, so bytes past the write
                // survive unless a create with disposition 6 emptied the file first.
                data.resize(std::max(data.size(), open.position + n));
                std::memcpy(data.data() + open.position, m.data() + 24, n);
                open.position += n;
                // The reply is the count actually written, as one 32-bit value.
                std::memcpy(out, &n, sizeof n);
                *reply = sizeof n;
                return STATUS_SUCCESS;
            }
            default:
                // Other commands succeed without a reply, which lets the link, delete, flush and
                // security requests pass with any handle.
                return STATUS_SUCCESS;
        }
    }
};

// Registers a communication port under the library's port name and starts the socket server on the
// same name, so each request the library sends lands in Message and is answered by FakeFiles.
class IoRequests : public sim::KernelTest {
  protected:
    // Shared with the port callbacks through the cookie; Connect and Message take mutex before
    // touching the other fields, and the tests read them under the same lock.
    struct Port {
        std::mutex mutex;
        // Every message body, copied in arrival order before it is answered.
        std::vector<std::vector<std::uint8_t>> messages;
        // Raised on each connect and never lowered, so it counts connections made, not ones still
        // open.
        int connections = 0;
        ClientPortSlot client{nullptr};
        ServerPort* server = nullptr;
        FakeFiles files;
    };

    // Counts the connection and keeps its client port; the connection data is ignored.
    static NTSTATUS Connect(void* cookie, ClientPort* port, const void*, std::uint32_t) {
        auto* self = static_cast<Port*>(cookie);
        std::lock_guard lock(self->mutex);
        ++self->connections;
        self->client = port;
        return STATUS_SUCCESS;
    }
    static void Disconnect(void* cookie, ClientPort*) {
        CloseClientPort(&static_cast<Port*>(cookie)->client);
    }
    // Records the message, then answers from the recorded copy while still holding the lock, so
    // FakeFiles is never touched by two callbacks at once. The output capacity is ignored.
    static NTSTATUS Message(void* cookie, const void* in, std::uint32_t length, void* out,
                            std::uint32_t, std::uint32_t* reply) {
        auto* self = static_cast<Port*>(cookie);
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        std::lock_guard lock(self->mutex);
        self->messages.emplace_back(bytes, bytes + length);
        return self->files.Answer(self->messages.back(), static_cast<std::uint8_t*>(out), reply);
    }

    void SetUp() override {
        KernelTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template lives in a writable array;
        // VESK_ROOT then points the library at this directory.
        char root[] = "/tmp/vesk-io-requests-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        setenv("VESK_ROOT", root_.c_str(), 1);
        // The port is created before the socket server starts on the same name.
        ASSERT_EQ(CreateCommunicationPort("\\TallowmereVeskPort", &port_,
                                          {&Connect, &Disconnect, &Message}, 1, &port_.server),
                  STATUS_SUCCESS);
        ASSERT_EQ(port_socket::PortSocketServer::Start("\\TallowmereVeskPort", {}, &server_),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        // Torn down in reverse: the server first, then the client port and the server port, and
        // only then the temporary root is removed.
        server_.reset();
        CloseClientPort(&port_.client);
        CloseCommunicationPort(port_.server);
        std::system(("rm -rf " + root_).c_str());
        KernelTest::TearDown();
    }

    // Returns a copy taken under the lock, so callers inspect messages without holding it.
    std::vector<std::vector<std::uint8_t>> Messages() {
        std::lock_guard lock(port_.mutex);
        return port_.messages;
    }
    void ClearMessages() {
        std::lock_guard lock(port_.mutex);
        port_.messages.clear();
    }
    FakeFiles& Files() { return port_.files; }  // only between requests

    // Disposition 4 by default, which the fake treats as open-or-make; EXPECT rather than ASSERT,
    // so a failure prints the error code and the test goes on.
    std::uint32_t Create(const char16_t* path, std::uint32_t disposition = 4) {
        std::uint32_t handle = 0;
        EXPECT_TRUE(VeskIoCreate(&handle, nullptr, path, 0x12019F, disposition, 1, 0, 0))
            << VeskGetErrorCode();
        return handle;
    }

    std::string root_;
    Port port_;
    std::unique_ptr<port_socket::PortSocketServer> server_;
};

TEST_F(IoRequests, CreateSendsItsFieldsAndTheNameWithoutTerminator) {
    std::uint32_t handle = 0, result = 0;
    // A fresh name, so the fake answers result 1.
    ASSERT_TRUE(VeskIoCreate(&handle, &result, u"D:\\a.txt", 0x120089, 4, 7, 0x40, 0x8));
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(result, 1u);
    ASSERT_TRUE(VeskIoClose(&handle));
    ASSERT_TRUE(VeskIoCreateDirectory(&handle, nullptr, u"D:\\d", 0x1, 1, 0, 0x2 | 0x8, 0))
        << VeskGetErrorCode();
    ASSERT_TRUE(VeskIoClose(&handle));
    const auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    const auto& m = messages[0];
    // A 30-byte header plus 16 bytes for the 8 UTF-16 units of "D:\a.txt"; no terminator is sent.
    ASSERT_EQ(m.size(), 30u + 16);
    EXPECT_EQ(At<std::uint32_t>(m, 0), 127u);
    EXPECT_EQ(At<std::uint32_t>(m, 4), 0x120089u);
    EXPECT_EQ(At<std::uint32_t>(m, 8), 4u);
    EXPECT_EQ(At<std::uint32_t>(m, 12), 0u) << "attributes";
    EXPECT_EQ(At<std::uint32_t>(m, 16), 7u);
    EXPECT_EQ(At<std::uint32_t>(m, 20), 0x40u);
    EXPECT_EQ(At<std::uint32_t>(m, 24), 0x8u);
    EXPECT_EQ(At<std::uint16_t>(m, 28), 16);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(m.data() + 30), 8), u"D:\\a.txt");
    // messages[2] is the directory create (0 create, 1 close, 2 create directory); its options
    // arrive with 0x1 in place of the 0x2 passed, while 0x8 passes through.
    EXPECT_EQ(At<std::uint32_t>(messages[2], 20), 0x1u | 0x8u) << "directory, not non-directory";
}

TEST_F(IoRequests, OpenByIdJoinsTheHalves) {
    Files().files[u"x"];
    std::uint32_t handle = 0;
    VeskIoOpenById(&handle, nullptr, 0x55667788, 0x11223344, 0x80, 3, 1, 0, 0x2);
    VeskIoClose(&handle);
    const auto m = Messages().at(0);
    ASSERT_EQ(m.size(), 32u);
    EXPECT_EQ(At<std::uint32_t>(m, 0), 128u);
    EXPECT_EQ(At<std::uint32_t>(m, 20), 0x2u);
    // 0x55667788 as the low half and 0x11223344 as the high half join into 0x1122334455667788 at
    // offset 24 of the 32-byte message.
    EXPECT_EQ(At<std::int64_t>(m, 24), 0x1122334455667788);
}

TEST_F(IoRequests, CloseOfAPlaceHoldingZeroSendsNothing) {
    std::uint32_t zero = 0;
    // A null place and a place holding 0 both succeed, clear the error code and send nothing.
    ASSERT_TRUE(VeskIoClose(&zero));
    ASSERT_TRUE(VeskIoClose(nullptr));
    EXPECT_EQ(VeskGetErrorCode(), 0u);
    EXPECT_TRUE(Messages().empty());
    std::uint32_t handle = Create(u"f");
    ASSERT_TRUE(VeskIoClose(&handle));
    EXPECT_EQ(handle, 0u) << "the place is cleared";
}

TEST_F(IoRequests, WriteWithoutACountPlaceNeedsEveryByteWritten) {
    std::uint32_t handle = Create(u"w");
    // From here the fake stores at most 3 bytes per write.
    Files().shortWrite = 3;
    // Without a count place, a short write is a failure with error 13.
    EXPECT_FALSE(VeskIoWrite(handle, "abcdef", 6, 0, 0, 0, nullptr));
    EXPECT_EQ(VeskGetErrorCode(), 13u);
    std::uint32_t written = 0;
    // With a place, the same short write succeeds and reports the 3 bytes.
    EXPECT_TRUE(VeskIoWrite(handle, "abcdef", 6, 0, 0, 0, &written));
    EXPECT_EQ(written, 3u);
    const auto m = Messages().back();
    // The message still asks for all 6 bytes: a 24-byte header followed by the data.
    ASSERT_EQ(m.size(), 24u + 6);
    EXPECT_EQ(At<std::uint32_t>(m, 20), 6u);
    VeskIoClose(&handle);
}

TEST_F(IoRequests, CopyOfAnEmptyFileMakesAnEmptyOne) {
    Files().files[u"empty"];
    // Disposition 3 needs the file to exist, which the empty entry above provides.
    std::uint32_t source = Create(u"empty", 3);
    // The first read already meets end of file; the copy takes that as done and still makes and
    // closes the destination.
    ASSERT_TRUE(VeskIoCopy(source, u"copy", 0, 0)) << VeskGetErrorCode();
    EXPECT_EQ(VeskGetErrorCode(), 0u) << "the end of the file is no error";
    ASSERT_EQ(Files().files.count(u"copy"), 1u);
    EXPECT_TRUE(Files().files[u"copy"].empty());
    // Only the source handle is left in the fake's table.
    EXPECT_EQ(Files().handles.size(), 1u) << "the destination is closed";
    VeskIoClose(&source);
}

TEST_F(IoRequests, CopyMovesFiveMebibytesInChunksOfOne) {
    std::vector<std::uint8_t> content(5 * 1048576 + 123);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Varies within and across 4096-byte blocks, so a chunk placed at the wrong offset would
        // not compare equal.
        content[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    }
    Files().files[u"big"] = content;
    std::uint32_t source = Create(u"big", 3);
    // Drops the source's own create so the count below covers only the copy.
    ClearMessages();
    ASSERT_TRUE(VeskIoCopy(source, u"big-copy", 0, 0x2)) << VeskGetErrorCode();
    EXPECT_EQ(Files().files[u"big-copy"], content);
    const auto messages = Messages();
    // Create, six reads and writes, the read that meets the end, close.
    ASSERT_EQ(messages.size(), 1u + 6 * 2 + 1 + 1);
    const auto& create = messages[0];
    EXPECT_EQ(At<std::uint32_t>(create, 4), 0x120116u);
    // Disposition 1, which the fake refuses when the destination exists.
    EXPECT_EQ(At<std::uint32_t>(create, 8), 1u) << "create: never over an existing file";
    EXPECT_EQ(At<std::uint32_t>(create, 16), 1u);
    EXPECT_EQ(At<std::uint32_t>(create, 20), 0xAu);
    EXPECT_EQ(At<std::uint32_t>(create, 24), 0x2u) << "the caller's IoFlags";
    for (int i = 0; i < 6; ++i) {
        const auto& read = messages[1 + 2 * i];
        EXPECT_EQ(At<std::uint32_t>(read, 0), 130u);
        EXPECT_EQ(At<std::uint32_t>(read, 8), 1u);
        // Each read carries these same fields at 8 and 12; the fake ignores them and reads at the
        // handle's position.
        EXPECT_EQ(At<std::int64_t>(read, 12), 0);
        EXPECT_EQ(At<std::uint32_t>(read, 20), 1048576u);
        const auto& write = messages[2 + 2 * i];
        EXPECT_EQ(At<std::uint32_t>(write, 0), 131u);
        // 5 MiB + 123 bytes: five writes of 1048576 and a sixth of 123.
        EXPECT_EQ(At<std::uint32_t>(write, 20), i < 5 ? 1048576u : 123u);
    }
    // 129 is the close command, as in the delete test.
    EXPECT_EQ(At<std::uint32_t>(messages.back(), 0), 129u);
    VeskIoClose(&source);
}

TEST_F(IoRequests, CopyOntoAnExistingFileReplacesOnlyWhenAsked) {
    Files().files[u"src"] = {1, 2, 3};
    Files().files[u"dst"] = {9, 9, 9, 9, 9};
    std::uint32_t source = Create(u"src", 3);
    // Replace flag 0 with an existing destination: the fake's name collision surfaces as 183 and
    // dst keeps its five bytes.
    EXPECT_FALSE(VeskIoCopy(source, u"dst", 0, 0));
    EXPECT_EQ(VeskGetErrorCode(), 183u) << "the driver's \"exists\"";
    EXPECT_EQ(Files().files[u"dst"], (std::vector<std::uint8_t>{9, 9, 9, 9, 9}));
    ASSERT_TRUE(VeskIoCopy(source, u"dst", 1, 0)) << VeskGetErrorCode();
    // The fake keeps bytes past a write, so exactly {1, 2, 3} shows dst was emptied before the
    // copy wrote into it.
    EXPECT_EQ(Files().files[u"dst"], (std::vector<std::uint8_t>{1, 2, 3}));
    VeskIoClose(&source);
}

TEST_F(IoRequests, DeleteDeletesThenClosesTheHandle) {
    std::uint32_t handle = Create(u"d");
    ClearMessages();
    // Delete is command 132 and close 129, in that order; the place is zeroed afterwards.
    ASSERT_TRUE(VeskIoDelete(&handle));
    EXPECT_EQ(handle, 0u);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(At<std::uint32_t>(messages[0], 0), 132u);
    EXPECT_EQ(At<std::uint32_t>(messages[1], 0), 129u);
}

// A self-relative descriptor (36 bytes) with an owner S-1-22-1-1000, and 12 bytes of slack.
std::vector<std::uint8_t> Descriptor(std::uint16_t control) {
    std::vector<std::uint8_t> d = {1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};
    // The control word overwrites bytes 2 and 3 in host order; the rest of the table is the same
    // for every caller.
    std::memcpy(d.data() + 2, &control, 2);
    // Appends 12 bytes of 0xCC, making 48; the library must size the descriptor from its contents,
    // 36 bytes, and never send the slack.
    d.resize(d.size() + 12, 0xCC);
    return d;
}

TEST_F(IoRequests, SetSecuritySendsASelfRelativeDescriptorAndRefusesAnAbsoluteOne) {
    std::uint32_t handle = Create(u"s");
    ClearMessages();
    // Control 0x0004 is refused with 87 before anything is sent.
    EXPECT_FALSE(VeskIoSetSecurity(handle, 1, Descriptor(0x0004).data()));
    EXPECT_EQ(VeskGetErrorCode(), 87u) << "absolute";
    auto badRevision = Descriptor(0x8000);
    // A first byte of 2 in place of 1 is refused with 1338, again with nothing sent.
    badRevision[0] = 2;
    EXPECT_FALSE(VeskIoSetSecurity(handle, 1, badRevision.data()));
    EXPECT_EQ(VeskGetErrorCode(), 1338u);
    EXPECT_TRUE(Messages().empty());

    ASSERT_TRUE(VeskIoSetSecurity(handle, 1, Descriptor(0x8000).data()));
    const auto m = Messages().at(0);
    // A 16-byte header, the 36-byte descriptor from offset 16 to 52, then 20 zero bytes up to 72.
    ASSERT_EQ(m.size(), 36u + 36);
    EXPECT_EQ(At<std::uint32_t>(m, 0), 149u);
    EXPECT_EQ(At<std::uint32_t>(m, 8), 36u) << "the descriptor's own length, not the slack";
    EXPECT_EQ(At<std::uint32_t>(m, 12), 1u);
    const auto d = Descriptor(0x8000);
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + 36, m.begin() + 16));
    EXPECT_EQ(std::vector<std::uint8_t>(m.end() - 20, m.end()), std::vector<std::uint8_t>(20, 0));
    VeskIoClose(&handle);
}

TEST_F(IoRequests, TakeOwnershipSetsTheCallersOwnUserAsOwner) {
    std::uint32_t handle = Create(u"o");
    ClearMessages();
    // No descriptor is passed; the library builds one.
    ASSERT_TRUE(VeskIoTakeOwnership(handle)) << VeskGetErrorCode();
    const auto m = Messages().at(0);
    EXPECT_EQ(At<std::uint32_t>(m, 12), 1u);
    EXPECT_EQ(At<std::uint32_t>(m, 8), 36u);
    // Offset 16 + n reads byte n of the built descriptor, laid out like Descriptor's table.
    EXPECT_EQ(At<std::uint32_t>(m, 16 + 4), 20u) << "owner offset";
    EXPECT_EQ(m[16 + 20 + 7], 22) << "a Unix user SID";
    EXPECT_EQ(At<std::uint32_t>(m, 16 + 28), 1u);
    // setfsuid(-1) changes nothing and returns the current file-system user id, which must appear
    // as the descriptor's last 32-bit value.
    EXPECT_EQ(At<std::uint32_t>(m, 16 + 32), static_cast<std::uint32_t>(setfsuid(-1)));
    VeskIoClose(&handle);
}

TEST_F(IoRequests, DeleteSymbolicLinkSendsExactly28Bytes) {
    // Handle 0x44 was never opened here; the fake's default answer succeeds for any handle.
    ASSERT_TRUE(VeskIoDeleteSymbolicLink(0x44));
    ASSERT_TRUE(VeskIoDeleteMountPoint(0x44));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    // Command 140, handle 0x44, then the 32-bit value 0xA000000C at offset 8, zero-padded to 28
    // bytes.
    std::vector<std::uint8_t> expected = {140, 0, 0, 0, 0x44, 0, 0, 0, 0x0C, 0, 0, 0xA0};
    expected.resize(28, 0);
    EXPECT_EQ(messages[0], expected);
    // The mount-point delete differs only in the low byte at offset 8.
    expected[8] = 0x03;
    EXPECT_EQ(messages[1], expected);
}

TEST_F(IoRequests, LinkRequestsCarryTheirFlagsAndNames) {
    const VeskGuid guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Move: command 133, handle, flags 3, byte length 2, then 'n' as one UTF-16 unit, 16 bytes in
    // all.
    ASSERT_TRUE(VeskIoMove(0x44, u"n", 0x3));
    ASSERT_TRUE(VeskIoCreateHardLink(0x44, u"hl", 0));
    ASSERT_TRUE(VeskIoCreateSymbolicLink(0x44, u"t", 1, 2));
    ASSERT_TRUE(VeskIoSetMountPoint(0x44, u"mp", 2));
    ASSERT_TRUE(VeskIoSetReparsePoint(0x44, 0x1234, &guid, "xy", 2));
    ASSERT_TRUE(VeskIoSetReparsePoint(0x44, 0x1234, &guid, nullptr, 0));
    const auto m = Messages();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0], (std::vector<std::uint8_t>{133, 0, 0, 0, 0x44, 0, 0, 0, 3, 0, 0, 0, 2, 0,
                                               'n', 0}));
    // A 14-byte header like the move's plus 4 bytes for "hl".
    EXPECT_EQ(m[1].size(), 14u + 4);
    // Symbolic link: two 32-bit values at 8 and 12, then the byte length at 16 and the name from
    // 18.
    EXPECT_EQ(m[2], (std::vector<std::uint8_t>{137, 0, 0, 0, 0x44, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0,
                                               0, 2, 0, 't', 0}));
    EXPECT_EQ(At<std::uint32_t>(m[3], 8), 2u);
    // Reparse point: the GUID from 12 to 28, the data length at 28, the data from 30.
    ASSERT_EQ(m[4].size(), 30u + 2);
    EXPECT_EQ(std::memcmp(m[4].data() + 12, &guid, 16), 0);
    EXPECT_EQ(At<std::uint16_t>(m[4], 28), 2);
    // With no data the message is only the 30-byte header.
    EXPECT_EQ(m[5].size(), 30u);
}

TEST_F(IoRequests, MissingArgumentsFailWith87AndSendNothing) {
    const VeskGuid guid{};
    std::uint8_t buffer[128] = {};
    std::uint32_t place = 0;
    const std::uint32_t zero = 0;
    // 0x8000 units take 0x10000 bytes, one more than a 16-bit length field can hold.
    const std::u16string tooLong(0x8000, u'a');
    // The calls run while the array is built, in the order written, since the elements of a braced
    // list are initialised in order.
    const struct {
        const char* what;
        VeskBool result;
    } cases[] = {
        {"create without a handle place", VeskIoCreate(nullptr, nullptr, u"x", 1, 1, 0, 0, 0)},
        {"create without a path", VeskIoCreate(&place, nullptr, nullptr, 1, 1, 0, 0, 0)},
        {"create with a name too long for its length",
         VeskIoCreate(&place, nullptr, tooLong.c_str(), 1, 1, 0, 0, 0)},
        {"open by id without a handle place", VeskIoOpenById(nullptr, nullptr, 1, 0, 1, 1, 0, 0, 0)},
        {"read of handle 0", VeskIoRead(zero, buffer, 4, 0, 0, 0, nullptr)},
        {"read without a buffer", VeskIoRead(4, nullptr, 4, 0, 0, 0, nullptr)},
        {"write of handle 0", VeskIoWrite(zero, buffer, 4, 0, 0, 0, nullptr)},
        {"write without data", VeskIoWrite(4, nullptr, 4, 0, 0, 0, nullptr)},
        {"delete of a place holding 0", VeskIoDelete(&place)},
        {"delete without a place", VeskIoDelete(nullptr)},
        {"set size of handle 0", VeskIoSetSize(zero, 1, 0)},
        {"set position of handle 0", VeskIoSetPosition(zero, 1, 0)},
        {"copy of handle 0", VeskIoCopy(zero, u"d", 0, 0)},
        {"copy without a destination", VeskIoCopy(4, nullptr, 0, 0)},
        {"move without a name", VeskIoMove(4, nullptr, 0)},
        {"hard link of handle 0", VeskIoCreateHardLink(zero, u"l", 0)},
        {"symbolic link without a target", VeskIoCreateSymbolicLink(4, nullptr, 0, 0)},
        {"mount point of handle 0", VeskIoSetMountPoint(zero, u"m", 0)},
        {"delete symbolic link of handle 0", VeskIoDeleteSymbolicLink(zero)},
        {"reparse point without a GUID", VeskIoSetReparsePoint(4, 1, nullptr, buffer, 1)},
        {"reparse point without data", VeskIoSetReparsePoint(4, 1, &guid, nullptr, 1)},
        {"delete reparse point without a GUID", VeskIoDeleteReparsePoint(4, 1, nullptr)},
        {"object id without a buffer", VeskIoSetObjectId(4, nullptr)},
        {"extended object id of handle 0", VeskIoSetObjectIdExtended(zero, buffer)},
        {"delete object id of handle 0", VeskIoDeleteObjectId(zero)},
        {"get object id without a place", VeskIoGetObjectId(4, 0, nullptr)},
        {"get size without a place", VeskIoGetSize(4, nullptr)},
        {"get information without a place", VeskIoGetInformation(4, nullptr)},
        {"set information of handle 0", VeskIoSetInformation(zero, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"flush of handle 0", VeskIoFlush(zero)},
        {"set security without a descriptor", VeskIoSetSecurity(4, 1, nullptr)},
        {"set security of handle 0", VeskIoSetSecurity(zero, 1, buffer)},
        {"take ownership of handle 0", VeskIoTakeOwnership(zero)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, 0) << c.what;
    }
    // Each case ran to its end before the next began; the last error is the last case's.
    EXPECT_EQ(VeskGetErrorCode(), 87u);
    // Nothing was sent, and Connect never ran, so each check comes before any connection.
    EXPECT_TRUE(Messages().empty());
    std::lock_guard lock(port_.mutex);
    EXPECT_EQ(port_.connections, 0) << "not even a connection";
}

TEST_F(IoRequests, WithoutInitializeTheConnectionStaysWhileItHoldsHandles) {
    // Without VeskInitialize, this first request makes the connection.
    std::uint32_t first = Create(u"h1");
    std::uint32_t second = Create(u"h2");
    ASSERT_TRUE(VeskIoFlush(first));
    ASSERT_TRUE(VeskIoClose(&first));
    ASSERT_TRUE(VeskIoWrite(second, "z", 1, 0, 0, 0, nullptr));
    {
        std::lock_guard lock(port_.mutex);
        EXPECT_EQ(port_.connections, 1) << "one connection for everything while a handle is open";
    }
    ASSERT_TRUE(VeskIoClose(&second));
    // 0x99 was never opened; the fake still answers success.
    ASSERT_TRUE(VeskIoFlush(0x99));
    ASSERT_TRUE(VeskIoFlush(0x99));
    std::lock_guard lock(port_.mutex);
    // One connection up to the last close, then one more for each flush: 1 + 2 = 3.
    EXPECT_EQ(port_.connections, 3) << "the last close gave it up: each request connects again";
}

}  // namespace
}  // namespace vesk::testing
