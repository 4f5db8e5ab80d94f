/*
 * Exercises DispatchControlMessage against recording fakes of the rule, name and file components,
 * so each test can see whether a message got through and how it was decoded. The fixture wires the
 * fakes into a fresh DriverState on the simulated kernel, and its Dispatch helper supplies the
 * output buffer. SizeChecks walks each size rule with matching, one-short and one-long bodies and
 * outputs. The other tests cover that rejected messages reach no component, that fields and
 * patterns arrive decoded, and what status an allocation failure or absent component gives. They
 * also cover how activation and deactivation treat the statistics and the connection.
 */
#include "command_dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/pool_tags.h"
#include "platform/kernel/pool_accounting.h"
#include "testing/control_messages.h"
#include "testing/driver_harness.h"
#include "testing/wire_reader.h"

namespace {

using namespace kernel;
using vesk::testing::MessageBuilder;
using vesk::testing::U16;
namespace wire = vesk::wire;
namespace driver = vesk::driver;

// Components that record what the dispatcher handed them.
struct RecordingRules : driver::RuleCommands {
    // Status returned by ResolvePendingRules, so a test can make activation fail.
    NTSTATUS resolveStatus = STATUS_SUCCESS;
    int resolves = 0;
    // Its pattern pointer refers to the dispatcher's local copy, which is gone once the call
    // returns, so the text is kept separately in pattern.
    std::optional<driver::AddRuleRequest> added;
    std::u16string pattern;
    // False when the dispatcher passed a null pattern, as it does for empty text.
    bool hadPattern = false;
    std::optional<std::uint32_t> deleteStore, clearStore;

    NTSTATUS ResolvePendingRules() override {
        ++resolves;
        return resolveStatus;
    }
    NTSTATUS AddRule(const driver::AddRuleRequest& r) override {
        added = r;
        Keep(r.pattern);
        return STATUS_SUCCESS;
    }
    NTSTATUS DeleteRule(std::uint32_t store, const UnicodeString* p) override {
        deleteStore = store;
        Keep(p);
        return STATUS_SUCCESS;
    }
    NTSTATUS ClearRules(std::uint32_t store) override {
        clearStore = store;
        return STATUS_SUCCESS;
    }
    // Copies the text out while the dispatcher's copy still exists. It also checks the terminator
    // one char16_t past Length, which PoolString writes.
    void Keep(const UnicodeString* p) {
        hadPattern = p != nullptr;
        pattern = p ? std::u16string(p->Buffer, p->Length / 2) : u"";
        if (p != nullptr) {
            EXPECT_EQ(p->Buffer[p->Length / 2], u'\0') << "pool copies carry a terminator";
        }
    }
};

struct RecordingNames : driver::NameCommands {
    std::optional<driver::ResolveNameRequest> request;
    std::u16string name;
    // Copies the name while the dispatcher's copy is still alive, and reports 8 reply bytes
    // whatever the buffer size.
    NTSTATUS ResolveName(const driver::ResolveNameRequest& r, std::uint32_t* replyLength) override {
        request = r;
        name.assign(r.name->Buffer, r.name->Length / 2);
        *replyLength = 8;
        return STATUS_SUCCESS;
    }
};

struct RecordingFiles : driver::FileCommands {
    std::optional<std::uint32_t> command;
    std::size_t messageLength = 0, outputLength = 0;
    // Succeeds for any handle value, so the I/O cases with handle 5 pass once the dispatcher's own
    // checks do.
    NTSTATUS Execute(std::uint32_t c, std::span<const std::uint8_t> m, std::span<std::uint8_t> o,
                     std::uint32_t*) override {
        command = c;
        messageLength = m.size();
        outputLength = o.size();
        return STATUS_SUCCESS;
    }
};

class CommandDispatcherTest : public ::sim::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        driver_.statistics.Reset();
        driver_.rules = &rules_;
        driver_.names = &names_;
        driver_.files = &files_;
    }

    NTSTATUS Dispatch(const std::vector<std::uint8_t>& message, std::uint32_t outputLength = 0,
                      std::vector<std::uint8_t>* output = nullptr) {
        // The caller's vector is kept and only grown, so bytes it set beforehand reach the
        // dispatcher, such as the ResolveName capacities at offsets 4 and 6. A zero outputLength
        // passes a null pointer, as a caller with no output buffer would.
        std::vector<std::uint8_t> local(outputLength);
        if (output == nullptr) {
            output = &local;
        }
        output->resize(std::max<std::size_t>(output->size(), outputLength));
        std::uint32_t reply = 0;
        return driver::DispatchControlMessage(driver_, message.data(),
                                              static_cast<std::uint32_t>(message.size()),
                                              outputLength ? output->data() : nullptr,
                                              outputLength, &reply);
    }

    driver::DriverState driver_;
    RecordingRules rules_;
    RecordingNames names_;
    RecordingFiles files_;
};

// Builds the code, a u32 handle at offset 4 and extra zero bytes, giving a body of 4 + extra.
// Handle(129, 5, 1) has a 5-byte body, one more than IoClose allows.
std::vector<std::uint8_t> Handle(std::uint32_t command, std::uint32_t handle, std::size_t extra) {
    return MessageBuilder(command).U32(handle).Zeros(extra).Build();
}

TEST_F(CommandDispatcherTest, SizeChecks) {
    const wire::Guid id{1, 2, 3, {4}};
    auto pattern = vesk::testing::AddRuleMessage(id, 7, 0, 0, 0, U16("*.log"));
    auto patternShort = pattern;
    patternShort.resize(patternShort.size() - 1);
    auto patternLong = pattern;
    patternLong.push_back(0);
    // Builds handle 5, a u32 and an i64, then TransferLength 3 at message offset 20 and 3 data
    // bytes, giving a body of 23 = 20 + 3. Dropping a byte leaves the length claiming data that is
    // not there.
    auto write = MessageBuilder(wire::VeskCmdIoWrite).U32(5).U32(0).I64(0).U32(3).Zeros(3).Build();
    auto writeShort = write;
    writeShort.resize(writeShort.size() - 1);
    // The body is 4 + 4 + 4 + 40 = 52, which matches 32 fixed bytes plus the length 20 at offset
    // 8.
    auto security = MessageBuilder(wire::VeskCmdIoSetSecurity).U32(5).U32(20).U32(4).Zeros(40).Build();

    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        std::uint32_t output;
        NTSTATUS expected;
    };
    // Each case holds the message, the output length handed to Dispatch and the expected status;
    // an output of 0 means a null output pointer.
    const Case cases[] = {
        {"three bytes", {6, 0, 0}, 88, STATUS_INVALID_BUFFER_SIZE},
        {"command 7", MessageBuilder(7).Build(), 0, STATUS_INVALID_DEVICE_REQUEST},
        {"command 126", MessageBuilder(126).Build(), 0, STATUS_INVALID_DEVICE_REQUEST},
        {"command 150", MessageBuilder(150).Build(), 0, STATUS_INVALID_DEVICE_REQUEST},
        {"statistics, 88-byte output", MessageBuilder(6).Build(), 88, STATUS_SUCCESS},
        {"statistics, 87-byte output", MessageBuilder(6).Build(), 87, STATUS_INVALID_BUFFER_SIZE},
        {"statistics, 89-byte output", MessageBuilder(6).Build(), 89, STATUS_INVALID_BUFFER_SIZE},
        {"statistics with losses, 96-byte output", MessageBuilder(6).Build(), 96, STATUS_SUCCESS},
        {"statistics, 95-byte output", MessageBuilder(6).Build(), 95, STATUS_INVALID_BUFFER_SIZE},
        {"statistics, 97-byte output", MessageBuilder(6).Build(), 97, STATUS_INVALID_BUFFER_SIZE},
        {"statistics with a body", MessageBuilder(6).U32(0).Build(), 88, STATUS_INVALID_BUFFER_SIZE},
        {"add rule", pattern, 0, STATUS_SUCCESS},
        {"add rule, pattern one byte short", patternShort, 0, STATUS_INVALID_BUFFER_SIZE},
        {"add rule, pattern one byte long", patternLong, 0, STATUS_INVALID_BUFFER_SIZE},
        {"add rule, body shorter than its fixed part", MessageBuilder(2).Zeros(20).Build(), 0,
         STATUS_INVALID_BUFFER_SIZE},
        {"clear rules, 4-byte body", MessageBuilder(4).U32(3).Build(), 0, STATUS_SUCCESS},
        {"clear rules, 8-byte body", MessageBuilder(4).U32(3).U32(0).Build(), 0,
         STATUS_INVALID_BUFFER_SIZE},
        {"delete rule without pattern", MessageBuilder(3).U32(0).U32(2).U16(0).Build(), 0,
         STATUS_SUCCESS},
        {"activate with any body", MessageBuilder(0).Zeros(13).Build(), 0, STATUS_SUCCESS},
        {"deactivate with any body", MessageBuilder(1).Zeros(3).Build(), 0, STATUS_SUCCESS},
        {"io close", Handle(129, 5, 0), 0, STATUS_SUCCESS},
        {"io close, handle 0", Handle(129, 0, 0), 0, STATUS_INVALID_PARAMETER},
        {"io close, long body", Handle(129, 5, 1), 0, STATUS_INVALID_BUFFER_SIZE},
        {"io set size, handle 0", Handle(136, 0, 8), 0, STATUS_INVALID_PARAMETER},
        {"io get size, 24-byte output", Handle(145, 5, 0), 24, STATUS_SUCCESS},
        {"io get size, 23-byte output", Handle(145, 5, 0), 23, STATUS_INVALID_BUFFER_SIZE},
        {"io get information, 89 bytes", Handle(146, 5, 0), 89, STATUS_SUCCESS},
        {"io get information, 88 bytes", Handle(146, 5, 0), 88, STATUS_INVALID_BUFFER_SIZE},
        {"io get object id, 64 bytes", Handle(144, 5, 4), 64, STATUS_SUCCESS},
        {"io open by id, 8 bytes", MessageBuilder(128).Zeros(28).Build(), 8, STATUS_SUCCESS},
        {"io open by id, no output", MessageBuilder(128).Zeros(28).Build(), 0,
         STATUS_INVALID_BUFFER_SIZE},
        {"io create", MessageBuilder(127).Zeros(24).CountedText(U16("C:\\a")).Build(), 8,
         STATUS_SUCCESS},
        {"io read of 16 into 16", MessageBuilder(130).U32(5).U32(0).I64(0).U32(16).Build(), 16,
         STATUS_SUCCESS},
        {"io read of 16 into 15", MessageBuilder(130).U32(5).U32(0).I64(0).U32(16).Build(), 15,
         STATUS_INVALID_BUFFER_SIZE},
        {"io read of 0 bytes", MessageBuilder(130).U32(5).U32(0).I64(0).U32(0).Build(), 16,
         STATUS_INVALID_BUFFER_SIZE},
        {"io write of 3", write, 4, STATUS_SUCCESS},
        {"io write, data one byte short", writeShort, 4, STATUS_INVALID_BUFFER_SIZE},
        {"io write, 3-byte output", write, 3, STATUS_INVALID_BUFFER_SIZE},
        {"io set security", security, 0, STATUS_SUCCESS},
        {"io set security, trailer missing",
         MessageBuilder(149).U32(5).U32(20).U32(4).Zeros(20).Build(), 0, STATUS_INVALID_BUFFER_SIZE},
        {"io set security, length overflowing",
         MessageBuilder(149).U32(5).U32(0xFFFFFFF0).U32(4).Zeros(20).Build(), 0,
         STATUS_INVALID_BUFFER_SIZE},
        {"io set object id", Handle(141, 5, 64), 0, STATUS_SUCCESS},
        {"io set object id, short", Handle(141, 5, 63), 0, STATUS_INVALID_BUFFER_SIZE},
        {"io symbolic link", MessageBuilder(137).U32(5).U32(1).U32(0).CountedText(U16("t")).Build(),
         0, STATUS_SUCCESS},
        {"io set reparse", MessageBuilder(139).U32(5).U32(7).Zeros(16).U16(2).Zeros(2).Build(), 0,
         STATUS_SUCCESS},
        {"io set reparse, data missing", MessageBuilder(139).U32(5).U32(7).Zeros(16).U16(2).Build(),
         0, STATUS_INVALID_BUFFER_SIZE},
    };
    // SCOPED_TRACE labels any failure with the case's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Dispatch(c.message, c.output), c.expected);
    }
}

// Null input is refused before the length is looked at.
TEST_F(CommandDispatcherTest, NoInputBuffer) {
    std::uint32_t reply = 0;
    EXPECT_EQ(driver::DispatchControlMessage(driver_, nullptr, 0, nullptr, 0, &reply),
              STATUS_INVALID_USER_BUFFER);
}

TEST_F(CommandDispatcherTest, FailedSizeChecksChangeNothing) {
    const wire::Guid id{9, 9, 9, {9}};
    auto message = vesk::testing::AddRuleMessage(id, 1, 1, 2, 4, U16("a"));
    // One byte past the pattern length the header claims, so the body check fails and the fake
    // never records a rule.
    message.push_back(0);
    EXPECT_EQ(Dispatch(message), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_FALSE(rules_.added);
    EXPECT_EQ(Dispatch(MessageBuilder(4).U32(3).U32(0).Build()), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_FALSE(rules_.clearStore);
    EXPECT_EQ(Dispatch(Handle(145, 5, 0), 23), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_FALSE(files_.command);
}

TEST_F(CommandDispatcherTest, RuleCommandsArriveDecoded) {
    const wire::Guid id{0xAABBCCDD, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The all-ones process id and the distinct GUID bytes show that each header field is copied
    // whole into the request.
    ASSERT_EQ(Dispatch(vesk::testing::AddRuleMessage(id, 0xFFFFFFFF, 3, 2, 0x5, U16("C:\\DATA\\*"))),
              STATUS_SUCCESS);
    ASSERT_TRUE(rules_.added);
    EXPECT_EQ(std::memcmp(&rules_.added->ruleId, &id, 16), 0);
    EXPECT_EQ(rules_.added->processId, 0xFFFFFFFFu);
    EXPECT_EQ(rules_.added->flags, 3u);
    EXPECT_EQ(rules_.added->category, 2u);
    EXPECT_EQ(rules_.added->operations, 0x5u);
    EXPECT_EQ(rules_.pattern, U16("C:\\DATA\\*"));

    // PatternLength 0 gives a 34-byte body and a null pattern pointer.
    ASSERT_EQ(Dispatch(vesk::testing::AddRuleMessage(id, 1, 0, 0, 0, u"")), STATUS_SUCCESS);
    EXPECT_FALSE(rules_.hadPattern) << "a 34-byte body adds a rule without a pattern";

    // Only the u32 at offset 8 reaches the component, as the store; the 0xFFFF at offset 4 is not
    // passed on.
    ASSERT_EQ(Dispatch(MessageBuilder(3).U32(0xFFFF).U32(3).CountedText(U16("*.tmp")).Build()),
              STATUS_SUCCESS);
    EXPECT_EQ(rules_.deleteStore, 3u);
    EXPECT_EQ(rules_.pattern, U16("*.tmp"));

    ASSERT_EQ(Dispatch(MessageBuilder(4).U32(1).Build()), STATUS_SUCCESS);
    EXPECT_EQ(rules_.clearStore, 1u);
}

TEST_F(CommandDispatcherTest, PatternCopyWithoutMemoryFails) {
    const wire::Guid id{};
    // The first string allocation fails, so the pattern copy fails before the rule component is
    // reached.
    FailNthPoolAllocation(driver::kTagString, 1);
    EXPECT_EQ(Dispatch(vesk::testing::AddRuleMessage(id, 1, 0, 0, 0, U16("x"))),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(rules_.added);
}

TEST_F(CommandDispatcherTest, ResolveNameChecksTheOfferedCapacities) {
    // Flags 3, session 1 and logon id 0x1234 with a high part of 0 come first, then the counted
    // name. The fixed part is these 16 bytes plus the 2-byte length.
    const auto message = MessageBuilder(5)
                             .U32(3)
                             .U32(1)
                             .U32(0x1234)
                             .U32(0)
                             .CountedText(U16("\\Device\\HarddiskVolume2\\x"))
                             .Build();
    // Capacities 10 and 20 at offsets 4 and 6: the output must be 8 + 30 bytes.
    std::vector<std::uint8_t> output(38);
    output[4] = 10;
    output[6] = 20;
    // The name component receives the whole 38-byte output as its reply span.
    EXPECT_EQ(Dispatch(message, 38, &output), STATUS_SUCCESS);
    ASSERT_TRUE(names_.request);
    EXPECT_EQ(names_.request->flags, 3u);
    EXPECT_EQ(names_.request->logonId.LowPart, 0x1234u);
    EXPECT_EQ(names_.request->reply.size(), 38u);
    EXPECT_EQ(names_.name, U16("\\Device\\HarddiskVolume2\\x"));

    names_.request.reset();
    // 37 and 39 each miss 38 by one byte, and the exact-sum rule refuses both.
    EXPECT_EQ(Dispatch(message, 37, &output), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(Dispatch(message, 39, &output), STATUS_INVALID_BUFFER_SIZE);
    std::vector<std::uint8_t> zeros(8);
    EXPECT_EQ(Dispatch(message, 8, &zeros), STATUS_SUCCESS) << "capacities 0 and 0 with 8 bytes";
    // Seven bytes fail the minimum-size test before the capacities would be read.
    EXPECT_EQ(Dispatch(message, 7, &zeros), STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(CommandDispatcherTest, IoCommandsReachTheFileServicesWhole) {
    // The message length of 8 counts the 4-byte code, so the file component receives the message
    // unstripped.
    ASSERT_EQ(Dispatch(Handle(146, 5, 0), 89), STATUS_SUCCESS);
    EXPECT_EQ(files_.command, 146u);
    EXPECT_EQ(files_.messageLength, 8u);
    EXPECT_EQ(files_.outputLength, 89u);
}

TEST_F(CommandDispatcherTest, MissingComponentsAnswerNotImplemented) {
    driver_.rules = nullptr;
    driver_.names = nullptr;
    driver_.files = nullptr;
    // Clear rules without a rule component, then flush (148) without a file component. Both pass
    // the size checks and stop at the missing component.
    EXPECT_EQ(Dispatch(MessageBuilder(4).U32(1).Build()), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Dispatch(Handle(148, 5, 0)), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Dispatch(MessageBuilder(0).Build()), STATUS_SUCCESS) << "activation needs no rules";
}

TEST_F(CommandDispatcherTest, ActivateResolvesRulesThenResetsStatisticsAndStartsCapture) {
    // A counted create and 5 seconds of simulated time give activation something to reset, and a
    // start time distinct from the clock's earlier value.
    driver_.statistics.CountOperation(wire::VeskOpCreate, STATUS_SUCCESS, 0);
    sim::SimClock::AdvanceSeconds(5);
    ASSERT_EQ(Dispatch(MessageBuilder(0).Build()), STATUS_SUCCESS);
    EXPECT_EQ(rules_.resolves, 1);
    EXPECT_TRUE(driver_.connection.IsActive());
    const auto stats = driver_.statistics.Read();
    EXPECT_EQ(stats.CreatesSucceeded, 0u);
    EXPECT_EQ(stats.StartTime, static_cast<std::uint64_t>(sim::SimClock::Now()));

    std::vector<std::uint8_t> reply(88);
    ASSERT_EQ(Dispatch(MessageBuilder(6).Build(), 88, &reply), STATUS_SUCCESS);
    std::uint64_t start = 0;
    // StartTime sits at offset 64 of the 88-byte statistics reply.
    std::memcpy(&start, reply.data() + 64, 8);
    EXPECT_EQ(start, stats.StartTime);
}

TEST_F(CommandDispatcherTest, ActivateFailsWhenRulesCannotBeResolved) {
    rules_.resolveStatus = STATUS_INSUFFICIENT_RESOURCES;
    // The counted create must survive the failed activation.
    driver_.statistics.CountOperation(wire::VeskOpCreate, STATUS_SUCCESS, 0);
    EXPECT_EQ(Dispatch(MessageBuilder(0).Build()), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(driver_.connection.IsActive());
    EXPECT_EQ(driver_.statistics.Read().CreatesSucceeded, 1u) << "nothing else happened";
}

TEST_F(CommandDispatcherTest, DeactivateClearsCaptureButKeepsStatistics) {
    ASSERT_EQ(Dispatch(MessageBuilder(0).Build()), STATUS_SUCCESS);
    // Counted after activation, so the later read shows that deactivation leaves the statistics as
    // they were.
    driver_.statistics.CountOperation(wire::VeskOpRead, STATUS_SUCCESS, 10);
    ASSERT_EQ(Dispatch(MessageBuilder(1).Build()), STATUS_SUCCESS);
    EXPECT_FALSE(driver_.connection.IsActive());
    EXPECT_EQ(driver_.connection.Options(), 0u);
    EXPECT_EQ(driver_.connection.Categories(), 0u);
    EXPECT_EQ(driver_.statistics.Read().BytesRead, 10u);
    // A later activation does not bring the categories back.
    ASSERT_EQ(Dispatch(MessageBuilder(0).Build()), STATUS_SUCCESS);
    EXPECT_EQ(driver_.connection.Categories(), 0u);
}

}  // namespace
