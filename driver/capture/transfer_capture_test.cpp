// Reads, writes, the MDL pairs and flushes: payloads, data capture through each kind of buffer,
// transfers split at 64 MiB, counting once per operation.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <numeric>

#include "capture_test_support.h"
#include "core/pool_tags.h"
#include "platform/kernel/pool_accounting.h"

namespace vesk::testing {
namespace {

using namespace kernel;
using sim::FilterManager;
using sim::Operation;
using sim::Outcome;

// How the transferred bytes reach the driver.
enum class Buffer { System, User, Mdl };

// Fills n bytes counting up from seed and wrapping past 255, so Pattern(3, 7) is 7, 8, 9, and a
// byte copied from the wrong place shows up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// Builds the expected payload from its arguments in the order offset, requested length, key,
// carried length, kind, flags; callers pass the kind and the whole flags word the record must
// carry.
wire::TransferPayload Transfer(std::int64_t offset, std::uint32_t requested, std::uint32_t key,
                               std::uint32_t length, std::uint32_t kind, std::uint32_t flags) {
    return wire::TransferPayload{offset, requested, key, length, kind, flags};
}

// Fixture for transfer records: every test works on \data.bin, opened and created in SetUp, and
// compares what the client receives against records built by Record.
class TransferCaptureTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        file_ = Open(u"\\data.bin");
        Created(file_);
    }

    // Expected record for file_: the name is the volume followed by \data.bin, and the ids come
    // from the volume and the file object, so only operation, status and payload vary per test.
    ExpectedRecord Record(std::uint32_t operation, NTSTATUS status,
                          std::vector<std::uint8_t> payload) {
        ExpectedRecord expected;
        expected.operation = operation;
        expected.status = status;
        expected.name = std::u16string(kVolume) + u"\\data.bin";
        expected.prefix = kVolumeChars;
        expected.volumeId = VolumeId();
        expected.fileObjectId = flt::FileObjectIdentity(file_);
        expected.payload = std::move(payload);
        return expected;
    }

    // A read or write of the buffer through the given path.
    void Prepare(Operation& op, Buffer kind, std::vector<std::uint8_t>& bytes, flt::Mdl* mdl) {
        // The length is always the whole vector, so RequestedLength is bytes.size(), 100 here.
        // System sets the system-buffer flag so the capture reads the buffer as it is; User sets
        // nothing, so the capture must lock and map it; Mdl builds a descriptor over the same
        // bytes, so mdl may be nullptr in the other two cases.
        auto& transfer = op.iopb.parameters.transfer;
        transfer.length = static_cast<std::uint32_t>(bytes.size());
        transfer.buffer = bytes.data();
        if (kind == Buffer::System) {
            op.data.flags |= flt::kFlagSystemBuffer;
        } else if (kind == Buffer::Mdl) {
            *mdl = flt::Mdl{nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size())};
            transfer.mdlAddress = mdl;
        }
    }

    flt::FileObject* file_ = nullptr;
};

// One read or write per case, each received as exactly one record made of payload, an optional
// transferred count and the carried bytes; statistics are checked once after all cases.
TEST_F(TransferCaptureTest, ReadsAndWritesArriveWithTheirData) {
    struct Case {
        const char* what;
        flt::MajorFunction major;
        Buffer buffer;
        std::uint8_t operationFlags;
        NTSTATUS status;
        std::uint64_t transferred;
        std::uint32_t expectedFlags;
        bool data;
    };
    // Failed and zero-byte cases never look for a view, so they carry no data. The last case
    // claims 5000 bytes from a 100-byte buffer: the capture carries the 100 it can see.
    const Case cases[] = {
        {"read into a kernel buffer", flt::MajorFunction::Read, Buffer::System, 0, 0, 100, 0x8,
         true},
        {"read into a user buffer, locked and mapped", flt::MajorFunction::Read, Buffer::User, 0, 0,
         100, 0x8, true},
        {"write from a memory descriptor", flt::MajorFunction::Write, Buffer::Mdl, 0, 0, 64, 0x8,
         true},
        {"key and verify override", flt::MajorFunction::Write, Buffer::System, 0x3, 0, 10, 0xB,
         true},
        // Pages a process made writable through a shared mapping: marked, told from write(2).
        {"write through a shared mapping", flt::MajorFunction::Write, Buffer::Mdl, 0x4, 0, 64, 0x48,
         true},
        {"failed write carries no data", flt::MajorFunction::Write, Buffer::User, 0,
         static_cast<NTSTATUS>(0xC000007F), 0, 0, false},
        {"read past the end of the file", flt::MajorFunction::Read, Buffer::User, 0,
         static_cast<NTSTATUS>(0xC0000011), 0, 0, false},
        {"zero bytes moved", flt::MajorFunction::Read, Buffer::System, 0, 0, 0, 0, false},
        // A platform that carried only the first bytes (an observed volume's data cap): the record
        // is cut and says how much moved, before the data.
        {"completion claims more than the buffer holds", flt::MajorFunction::Read, Buffer::System,
         0, 0, 5000, 0x28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = Pattern(100, 7);
        flt::Mdl mdl{};
        Operation op(c.major, file_);
        Prepare(op, c.buffer, bytes, &mdl);
        op.iopb.operationFlags = c.operationFlags;
        op.iopb.parameters.transfer.byteOffset = 0x12345678;
        op.iopb.parameters.transfer.key = 9;
        op.finalStatus = c.status;
        op.information = c.transferred;
        FilterManager::Run(op);
        // Bytes expected in the record: the transferred count clipped to the 100-byte buffer, e.g.
        // 64 for the descriptor writes and 100 for the 5000-byte claim.
        const std::uint32_t carried =
            c.data ? static_cast<std::uint32_t>(std::min<std::uint64_t>(c.transferred, 100)) : 0;
        // Without data, Length still carries the transferred figure, which is 0 in each such case
        // here.
        const std::uint32_t length = c.data ? carried : static_cast<std::uint32_t>(c.transferred);
        std::vector<std::uint8_t> data(bytes.begin(), bytes.begin() + carried);
        const std::uint32_t operation =
            c.major == flt::MajorFunction::Read ? wire::VeskOpRead : wire::VeskOpWrite;
        // Only a cut record carries the full transferred count, 5000 in the last case.
        const std::vector<std::uint8_t> count =
            (c.expectedFlags & wire::VeskTransferCut) != 0 ? Bytes(c.transferred)
                                                            : std::vector<std::uint8_t>{};
        EXPECT_TRUE(Matches(
            Receive(),
            Record(operation, c.status,
                   Concat({Bytes(Transfer(0x12345678, 100, 9, length, 1, c.expectedFlags)), count,
                           data}))));
    }
    EXPECT_TRUE(NothingMoreQueued());
    const wire::StatisticsReply s = Statistics();
    // Reads: kernel, user, zero-byte and 5000-byte cases succeed and the past-the-end read fails;
    // writes: descriptor, key/verify and shared-mapping cases succeed, one fails. Bytes follow the
    // completion, not the 100-byte buffer.
    EXPECT_EQ(s.ReadsSucceeded, 4u);
    EXPECT_EQ(s.ReadsFailed, 1u);
    EXPECT_EQ(s.WritesSucceeded, 3u);
    EXPECT_EQ(s.WritesFailed, 1u);
    EXPECT_EQ(s.BytesRead, 100u + 100 + 0 + 5000) << "counted as the completion says";
    EXPECT_EQ(s.BytesWritten, 64u + 10 + 64);
}

// Both MDL pairs run over one 8192-byte chain at file offset 4096, length 8192, key 7. Starting
// halves carry the whole chain; completions move nothing, the read completion reports zeros
// because the capture fills no field, and the write completion keeps only the offset.
TEST_F(TransferCaptureTest, MdlPairsReportTheirStartAndTheirCompletion) {
    std::vector<std::uint8_t> cache = Pattern(8192, 1);
    flt::Mdl chain{nullptr, cache.data(), 8192};
    struct Case {
        flt::MajorFunction major;
        std::uint64_t transferred;
        wire::TransferPayload expected;
        bool data;
    };
    const Case cases[] = {
        {flt::MajorFunction::MdlRead, 8192, Transfer(4096, 8192, 7, 8192, 2, 0x8), true},
        {flt::MajorFunction::MdlReadComplete, 0, Transfer(0, 0, 0, 0, 3, 0), false},
        {flt::MajorFunction::PrepareMdlWrite, 8192, Transfer(4096, 8192, 7, 8192, 2, 0x8), true},
        {flt::MajorFunction::MdlWriteComplete, 0, Transfer(4096, 0, 0, 0, 3, 0), false},
    };
    for (const Case& c : cases) {
        Operation op(c.major, file_);
        op.iopb.parameters.mdlTransfer = {4096, 8192, 7, &chain};
        op.information = c.transferred;
        FilterManager::Run(op);
        const bool read = c.major == flt::MajorFunction::MdlRead ||
                          c.major == flt::MajorFunction::MdlReadComplete;
        EXPECT_TRUE(Matches(
            Receive(),
            Record(read ? wire::VeskOpRead : wire::VeskOpWrite, 0,
                   Concat({Bytes(c.expected), c.data ? cache : std::vector<std::uint8_t>{}}))));
    }
    const wire::StatisticsReply s = Statistics();
    EXPECT_EQ(s.ReadsSucceeded, 2u) << "both halves of the pair count";
    EXPECT_EQ(s.WritesSucceeded, 2u);
    EXPECT_EQ(s.BytesRead, 8192u);
}

// A user buffer is locked and then mapped; with mapping made to fail no view exists, so the
// capture returns before emitting or counting. A null descriptor pointer is fine because the User
// path never writes through it.
TEST_F(TransferCaptureTest, DataThatCannotBeReachedIsNeitherReportedNorCounted) {
    std::vector<std::uint8_t> bytes = Pattern(100, 3);
    FilterManager::FailMdlMapping(true);
    Operation unmapped(flt::MajorFunction::Read, file_);
    Prepare(unmapped, Buffer::User, bytes, nullptr);
    unmapped.information = 100;
    FilterManager::Run(unmapped);
    // Restored before the checks so the failure does not outlast this one operation.
    FilterManager::FailMdlMapping(false);
    EXPECT_TRUE(NothingMoreQueued());
    EXPECT_EQ(Statistics().ReadsSucceeded, 0u);

    // A buffer that faults while it is copied: the record is dropped, the read was counted.
    sim::CallerMemory::MarkUnreadable(bytes.data(), bytes.size());
    // A system buffer is handed over without a lock or map, so a view is obtained and the fault
    // only shows when the bytes are copied after admission; ReadsSucceeded goes from 0 to 1.
    Operation faulting(flt::MajorFunction::Read, file_);
    Prepare(faulting, Buffer::System, bytes, nullptr);
    faulting.information = 100;
    FilterManager::Run(faulting);
    EXPECT_TRUE(NothingMoreQueued());
    EXPECT_EQ(Statistics().ReadsSucceeded, 1u);
}

// A flush carries an empty payload; its record still carries the completion's failure status
// unchanged.
TEST_F(TransferCaptureTest, FlushCarriesNoPayload) {
    Operation flush(flt::MajorFunction::FlushBuffers, file_);
    flush.finalStatus = static_cast<NTSTATUS>(0xC0000185);
    FilterManager::Run(flush);
    EXPECT_TRUE(Matches(Receive(), Record(wire::VeskOpFlush, flush.finalStatus, {})));
}

class NoDataCaptureTest : public TransferCaptureTest {
  protected:
    // options_ is set before the base SetUp so it is already in place when that setup runs.
    void SetUp() override {
        options_ = wire::VeskConnectNoData;
        TransferCaptureTest::SetUp();
    }
};

// With data turned off the capture never asks for a view, so the user buffer stays unlocked;
// Length is 100 and flags stay 0, since this client may see data and nothing counts as withheld.
TEST_F(NoDataCaptureTest, TheClientCanTurnDataOff) {
    std::vector<std::uint8_t> bytes = Pattern(100, 5);
    Operation read(flt::MajorFunction::Read, file_);
    Prepare(read, Buffer::User, bytes, nullptr);
    read.information = 100;
    FilterManager::Run(read);
    EXPECT_TRUE(
        Matches(Receive(), Record(wire::VeskOpRead, 0, Bytes(Transfer(0, 100, 0, 100, 1, 0)))));
    EXPECT_EQ(read.iopb.parameters.transfer.mdlAddress, nullptr) << "no buffer was even locked";
}

// A client the platform shows no file data (on Linux: not root, unless the host allows its
// group): whatever it asks, no bytes, the true length, and a flag saying the data was withheld
// when it had asked for data.
class WithheldDataCaptureTest : public TransferCaptureTest {
  protected:
    // SeesData is false, so no transfer reaches the data path, while the options still ask for
    // data, which makes DataWithheld true.
    void SetUp() override {
        clientSeesFileData_ = false;
        TransferCaptureTest::SetUp();
    }
};

TEST_F(WithheldDataCaptureTest, AClientThatMayNotSeeDataGetsLengthsAndTheWithheldFlag) {
    std::vector<std::uint8_t> bytes = Pattern(100, 5);
    for (const flt::MajorFunction major : {flt::MajorFunction::Read, flt::MajorFunction::Write}) {
        Operation op(major, file_);
        Prepare(op, Buffer::User, bytes, nullptr);
        op.information = 100;
        FilterManager::Run(op);
        const auto kind = major == flt::MajorFunction::Read ? wire::VeskOpRead : wire::VeskOpWrite;
        EXPECT_TRUE(Matches(Receive(), Record(kind, 0,
                                              Bytes(Transfer(0, 100, 0, 100, 1,
                                                             wire::VeskTransferDataWithheld)))));
        EXPECT_EQ(op.iopb.parameters.transfer.mdlAddress, nullptr) << "no buffer was locked";
    }
}

// With NoData set as well, DataWithheld is false, so the flags stay 0 even though the client may
// not see data.
class WithheldNoDataCaptureTest : public TransferCaptureTest {
  protected:
    void SetUp() override {
        clientSeesFileData_ = false;
        options_ = wire::VeskConnectNoData;
        TransferCaptureTest::SetUp();
    }
};

TEST_F(WithheldNoDataCaptureTest, AClientThatAsksForNoDataIsToldNothingWasWithheld) {
    std::vector<std::uint8_t> bytes = Pattern(100, 5);
    Operation read(flt::MajorFunction::Read, file_);
    Prepare(read, Buffer::User, bytes, nullptr);
    read.information = 100;
    FilterManager::Run(read);
    EXPECT_TRUE(
        Matches(Receive(), Record(wire::VeskOpRead, 0, Bytes(Transfer(0, 100, 0, 100, 1, 0)))));
}

// Transfers beyond 64 MiB. The source is mapped memory that stays mostly untouched, so only the
// messages themselves take real memory.
class LargeTransferTest : public TransferCaptureTest {
  protected:
    // A private anonymous mapping: untouched pages take no memory, so a 144 MiB source stays
    // cheap. bytes is nullptr when mmap fails, and the destructor unmaps only then-mapped memory.
    struct Mapping {
        explicit Mapping(std::size_t n) : size(n) {
            void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            bytes = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        }
        ~Mapping() {
            if (bytes != nullptr) {
                munmap(bytes, size);
            }
        }
        std::size_t size;
        std::uint8_t* bytes;
    };

    // Marks each 64 MiB chunk's first byte 0xA1 and last byte 0xB2, runs one transfer at offset
    // 0x1000 through a system buffer, and expects one message per chunk starting and ending on
    // those markers.
    void Check(flt::MajorFunction major, std::uint32_t total) {
        Mapping source(total);
        ASSERT_NE(source.bytes, nullptr);
        // Markers at the chunk borders.
        for (std::uint32_t at = 0; at < total; at += wire::kMaxDataPerMessage) {
            source.bytes[at] = 0xA1;
            // The last chunk may be short: for 0x6000000 the second chunk starts at 0x4000000 and
            // min(0x8000000, 0x6000000) - 1 puts its end marker at 0x5FFFFFF.
            source.bytes[std::min(at + wire::kMaxDataPerMessage, total) - 1] = 0xB2;
        }
        Operation op(major, file_);
        auto& transfer = op.iopb.parameters.transfer;
        transfer = {total, 0, 0x1000, nullptr, source.bytes};
        op.data.flags |= flt::kFlagSystemBuffer;
        op.information = total;
        FilterManager::Run(op);
        // For 0x9000000 this walks chunks of 0x4000000, 0x4000000 and 0x1000000 at offsets 0x1000,
        // 0x4001000 and 0x8001000.
        for (std::uint32_t done = 0; done < total; done += wire::kMaxDataPerMessage) {
            const std::uint32_t chunk = std::min(total - done, wire::kMaxDataPerMessage);
            auto record = Receive();
            ASSERT_TRUE(record);
            wire::TransferPayload payload;
            // No transferred count sits between payload and data: the system buffer covers the
            // whole transfer, so the record is never cut.
            ASSERT_EQ(record->payload.size(), sizeof payload + chunk);
            std::memcpy(&payload, record->payload.data(), sizeof payload);
            EXPECT_EQ(payload.Offset, 0x1000 + static_cast<std::int64_t>(done));
            EXPECT_EQ(payload.RequestedLength, total);
            EXPECT_EQ(payload.Length, chunk);
            EXPECT_EQ(payload.Flags, 0xCu) << "data follows, and the request was above 64 MiB";
            EXPECT_EQ(record->payload[sizeof payload], 0xA1);
            EXPECT_EQ(record->payload.back(), 0xB2);
        }
        EXPECT_TRUE(NothingMoreQueued());
    }
};

// Two messages of 0x4000000 and 0x2000000 bytes, yet the statistics show one read and the full
// byte count.
TEST_F(LargeTransferTest, ReadOf0x6000000BytesArrivesInTwoMessages) {
    Check(flt::MajorFunction::Read, 0x6000000);
    const wire::StatisticsReply s = Statistics();
    EXPECT_EQ(s.ReadsSucceeded, 1u);
    EXPECT_EQ(s.BytesRead, 0x6000000u);
}

TEST_F(LargeTransferTest, WriteOf0x9000000BytesArrivesInThreeMessagesCountedOnce) {
    Check(flt::MajorFunction::Write, 0x9000000);
    const wire::StatisticsReply s = Statistics();
    EXPECT_EQ(s.WritesSucceeded, 1u);
    EXPECT_EQ(s.BytesWritten, 0x9000000u);
}

}  // namespace
}  // namespace vesk::testing
