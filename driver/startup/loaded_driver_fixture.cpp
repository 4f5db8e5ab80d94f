/*
 * Provides the fixture the driver tests load against. Each test gets a fresh temporary directory
 * for the simulated registry database, plus a client process with two threads, and the teardown
 * unloads any driver still loaded and removes that directory. Loading calls DriverEntry with the
 * fixed service key, and unloading goes through the filter manager while moving simulated time
 * forward. The remaining helpers act as the client over the driver's port, sending commands and
 * receiving records, then check a received record field by field and build message bytes.
 */
#include "loaded_driver_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/pool_tags.h"
#include "platform/kernel/pool_accounting.h"
#include "platform/kernel/sid.h"
#include "sim_clock.h"
#include "sim_registry.h"
#include "startup/driver_entry.h"
#include "testing/control_messages.h"

namespace vesk::testing {

using namespace kernel;

void LoadedDriverTest::SetUp() {
    NamesTest::SetUp();
    char pattern[] = "/tmp/vesk-capture-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(sim::Registry::Open(DatabasePath()));
    clientProcess_ = sim::World::CreateProcess(kClientProcessId, kTestSessionId, testToken_);
    clientThread1_ = sim::World::CreateThread(clientProcess_, kClientThreadId1);
    clientThread2_ = sim::World::CreateThread(clientProcess_, kClientThreadId2);
}

// Unloads first, while the client and the database still exist, then drops the client, closes the
// database and removes its directory; NamesTest tears down last, the reverse of SetUp.
void LoadedDriverTest::TearDown() {
    if (Loaded()) {
        Unload();
    }
    client_.reset();
    sim::Registry::Close();
    std::filesystem::remove_all(dir_);
    NamesTest::TearDown();
}

NTSTATUS LoadedDriverTest::Load() {
    // The fixed service key becomes registryPath, so the driver reads its rules and Parameters
    // from under it.
    const std::u16string path = kVeskServiceKey;
    return driver::DriverEntry(sim::FilterManager::DriverObject(), Text(path));
}

// UnloadFilter runs on its own thread because unloading can wait on simulated time: this thread
// first gives it about 50 ms of real time, then advances the simulated clock until it is done, for
// at most 10 seconds of 100 ns units.
void LoadedDriverTest::Unload() {
    flt::Filter* filter = sim::FilterManager::RegisteredFilter();
    ASSERT_NE(filter, nullptr);
    // Atomic because the unloader thread writes them while this thread reads them.
    std::atomic<bool> done{false};
    std::atomic<NTSTATUS> status{STATUS_UNSUCCESSFUL};
    std::thread unloader([&] {
        sim::World::SetCurrentThread(testThread_);
        status = sim::FilterManager::UnloadFilter(filter);
        done = true;
    });
    for (int i = 0; i < 50 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim::SimClock::AdvanceUntil([&] { return done.load(); }, 10 * 10'000'000LL);
    unloader.join();
    EXPECT_EQ(status.load(), STATUS_SUCCESS);
    EXPECT_FALSE(Loaded());
}

// True from a successful DriverEntry until its unload.
bool LoadedDriverTest::Loaded() const {
    return driver::LoadedDriverState() != nullptr;
}

// Dereferences without a check, so it may be called only while Loaded() is true.
driver::DriverState& LoadedDriverTest::Driver() {
    return *driver::LoadedDriverState();
}

flt::Filter* LoadedDriverTest::Filter() {
    return sim::FilterManager::RegisteredFilter();
}

// The connection context carries the options, the categories and both client thread ids; after
// connecting, an Activate command must also succeed.
void LoadedDriverTest::ConnectAndActivate(std::uint32_t options, std::uint32_t categories) {
    const auto context = ContextBytes(options, categories, kClientThreadId1, kClientThreadId2);
    ASSERT_EQ(ConnectCommunicationPort(driver::kVeskPortName, context.data(),
                                       static_cast<std::uint16_t>(context.size()),
                                       clientSeesFileData_, &client_),
              STATUS_SUCCESS);
    ASSERT_EQ(Command(MessageBuilder(wire::VeskCmdActivate).Build()), STATUS_SUCCESS);
}

// With no output vector the reply buffer is null with length 0; the returned byte count is
// discarded.
NTSTATUS LoadedDriverTest::Command(const std::vector<std::uint8_t>& message,
                                   std::vector<std::uint8_t>* output) {
    std::uint32_t returned = 0;
    return client_->SendMessage(message.data(), static_cast<std::uint32_t>(message.size()),
                                output != nullptr ? output->data() : nullptr,
                                output != nullptr ? static_cast<std::uint32_t>(output->size()) : 0,
                                &returned);
}

// EXPECT rather than ASSERT because the function returns a value; if the command fails, the
// zero-filled reply is returned.
wire::StatisticsReply LoadedDriverTest::Statistics() {
    std::vector<std::uint8_t> reply(sizeof(wire::StatisticsReply));
    EXPECT_EQ(Command(MessageBuilder(wire::VeskCmdGetStatistics).Build(), &reply), STATUS_SUCCESS);
    wire::StatisticsReply statistics;
    std::memcpy(&statistics, reply.data(), sizeof statistics);
    return statistics;
}

std::optional<ParsedNotification> LoadedDriverTest::Receive() {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        std::uint32_t received = 0;
        const std::int64_t timeout = -30 * 10'000'000LL;
        // Starts at 0x103, which the waits below treat as GetMessage still running.
        std::atomic<NTSTATUS> status{0x103};
        std::thread receiver([&] {
            status = client_->GetMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                         &received, &timeout);
        });
        // A queued message arrives in real time; only a missing one needs the clock to move.
        for (int i = 0; i < 2000 && status.load() == 0x103; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Stops once GetMessage returns, or after the 30-second timeout of simulated time.
        sim::SimClock::AdvanceUntil([&] { return status.load() != 0x103; }, -timeout);
        receiver.join();
        // received then holds the length the message needs; the buffer grows to it and the loop
        // retries.
        if (status.load() == STATUS_BUFFER_TOO_SMALL) {
            buffer.resize(received);  // the message waits for a larger buffer
            continue;
        }
        if (status.load() != STATUS_SUCCESS) {
            return std::nullopt;
        }
        // Trimmed to the received length so ParseReceived sees only this message.
        buffer.resize(received);
        return ParseReceived(buffer);
    }
}

::testing::AssertionResult LoadedDriverTest::NothingMoreQueued() {
    // Polls up to 2000 times, 1 ms apart, because the delivery thread empties the queue on its own
    // schedule.
    for (int i = 0; i < 2000; ++i) {
        if (QueryPoolTag(driver::kTagMessage).Outstanding() == 0 &&
            QueryPoolTag(driver::kTagQueueEntry).Outstanding() == 0) {
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionFailure()
           << QueryPoolTag(driver::kTagMessage).Outstanding() << " messages still queued";
}

flt::Volume* LoadedDriverTest::MountVolume(const std::u16string& deviceName,
                                           std::uint32_t deviceType) {
    sim::VolumeSpec spec;
    spec.deviceName = deviceName;
    spec.deviceType = deviceType;
    return sim::FilterManager::MountVolume(spec);
}

::testing::AssertionResult LoadedDriverTest::Matches(
    const std::optional<ParsedNotification>& received, const ExpectedRecord& expected) {
    // A missing record fails at once; otherwise every field is checked and all the mismatches go
    // into one message.
    if (!received) {
        return ::testing::AssertionFailure() << "no record arrived";
    }
    const wire::NotificationHeader& h = received->header;
    const std::vector<std::uint8_t> testSid = SidFromString(kTestUserSid);
    std::string mismatches;
    // Appends the name of each field that differs, giving for example " Status Name".
    auto check = [&mismatches](bool ok, const char* what) {
        if (!ok) {
            mismatches += std::string(" ") + what;
        }
    };
    check(h.Category == expected.category, "Category");
    check(h.Operation == expected.operation, "Operation");
    check(h.Status == static_cast<std::uint32_t>(expected.status), "Status");
    check(h.ThreadId == expected.threadId, "ThreadId");
    check(h.ProcessId == expected.processId, "ProcessId");
    check(h.SessionId == kTestSessionId, "SessionId");
    check(h.AuthenticationIdLow == kTestLogonId.LowPart &&
              h.AuthenticationIdHigh == kTestLogonId.HighPart,
          "AuthenticationId");
    check(h.Impersonated == 0, "Impersonated");
    check(h.VolumeId == expected.volumeId, "VolumeId");
    check(h.FileObjectId == expected.fileObjectId, "FileObjectId");
    check(h.VolumePrefixLength == expected.prefix, "VolumePrefixLength");
    check(received->name == expected.name, "Name");
    check(h.NameLength == expected.name.size() * 2, "NameLength");
    check(h.PayloadLength == expected.payload.size(), "PayloadLength");
    check(received->payload == expected.payload, "Payload");
    check(received->sid == testSid, "Sid");
    // A 10-character name (20 bytes), a 12-byte SID and an 8-byte payload, for example, must give
    // the fixed length plus 40.
    check(h.TotalLength == wire::kNotificationFixedLength + h.NameLength + received->sid.size() +
                               h.PayloadLength,
          "TotalLength");
    if (!mismatches.empty()) {
        return ::testing::AssertionFailure()
               << "record differs in" << mismatches << " (operation 0x" << std::hex << h.Operation
               << ", status 0x" << h.Status << ", name length " << std::dec << h.NameLength
               << ", prefix " << h.VolumePrefixLength << ", payload " << h.PayloadLength
               << " bytes)";
    }
    return ::testing::AssertionSuccess();
}

// Appends each part in order; the empty check keeps memcpy from getting an empty vector's data
// pointer.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        const std::size_t at = all.size();
        all.resize(at + part.size());
        if (!part.empty()) {
            std::memcpy(all.data() + at, part.data(), part.size());
        }
    }
    return all;
}

// Copies each UTF-16 unit as two bytes and adds two zero bytes when terminated, so u"ab"
// terminated gives 6 bytes.
std::vector<std::uint8_t> TextBytes(const std::u16string& text, bool terminated) {
    std::vector<std::uint8_t> bytes(text.size() * 2 + (terminated ? 2 : 0), 0);
    if (!text.empty()) {
        std::memcpy(bytes.data(), text.data(), text.size() * 2);
    }
    return bytes;
}

}  // namespace vesk::testing
