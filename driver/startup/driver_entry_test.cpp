// Load and unload: what the driver registers, the port's security, a load that fails at any step
// leaving nothing behind, and unloading with a client connected and operations in flight.
#include "driver_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_contexts.h"
#include "core/pool_tags.h"
#include "loaded_driver_fixture.h"
#include "platform/kernel/debug_print.h"
#include "platform/kernel/file_name_information.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool_accounting.h"
#include "platform/kernel/port.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/security_descriptor.h"
#include "platform/kernel/sid.h"
#include "sim_registry.h"
#include "testing/control_messages.h"

namespace vesk::testing {
namespace {

using namespace kernel;
using sim::FilterManager;
using sim::Operation;

// Adds nothing to LoadedDriverTest; it only puts the load and unload tests in their own suite
// while reusing the fixture's Load, Unload and client helpers.
class DriverEntryTest : public LoadedDriverTest {};

// Checks what the driver hands the filter manager: a stream context then a volume context sharing
// one cleanup routine, nineteen operations in a fixed order, the unload and instance callbacks,
// and filtering already started.
TEST_F(DriverEntryTest, RegistersContextsOperationsAndCallbacks) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const flt::Registration* r = FilterManager::RegistrationOf(Filter());
    EXPECT_EQ(r->version, 0x0202);
    EXPECT_EQ(r->flags, flt::kRegistrationDoNotSupportServiceStop);
    ASSERT_EQ(r->contextCount, 2u);
    EXPECT_EQ(r->contexts[0].type, flt::ContextType::Stream);
    EXPECT_EQ(r->contexts[0].poolType, PoolType::NonPaged);
    EXPECT_EQ(r->contexts[0].poolTag, driver::kTagStreamContext);
    EXPECT_EQ(r->contexts[1].type, flt::ContextType::Volume);
    EXPECT_EQ(r->contexts[1].poolTag, driver::kTagVolumeContext);
    EXPECT_EQ(r->contexts[0].cleanup, r->contexts[1].cleanup) << "one cleanup routine for both";
    using M = flt::MajorFunction;
    const M order[] = {M::Create,
                       M::NetworkQueryOpen,
                       M::Close,
                       M::Cleanup,
                       M::Read,
                       M::MdlRead,
                       M::MdlReadComplete,
                       M::Write,
                       M::PrepareMdlWrite,
                       M::MdlWriteComplete,
                       M::VolumeMount,
                       M::VolumeDismount,
                       M::SetVolumeInformation,
                       M::SetInformation,
                       M::SetSecurity,
                       M::SetEa,
                       M::SetQuota,
                       M::FileSystemControl,
                       M::FlushBuffers};
    // Asserted before the loop, so indexing operations[i] up to 18 stays within what was
    // registered; order[] lists the expected major functions in registration order.
    ASSERT_EQ(r->operationCount, 19u);
    for (std::uint32_t i = 0; i < 19; ++i) {
        EXPECT_EQ(r->operations[i].majorFunction, order[i]) << i;
        EXPECT_EQ(r->operations[i].flags, 0u);
        // Comparing every entry with entry 0 shows that one pre callback and one post callback
        // serve all nineteen major functions.
        EXPECT_EQ(r->operations[i].pre, r->operations[0].pre);
        EXPECT_EQ(r->operations[i].post, r->operations[0].post);
    }
    EXPECT_NE(r->unload, nullptr);
    EXPECT_NE(r->instanceSetup, nullptr);
    EXPECT_NE(r->instanceTeardownComplete, nullptr);
    EXPECT_TRUE(FilterManager::IsFiltering(Filter()));
}

// Reads the port's security descriptor back and checks that its DACL has exactly one
// access-allowed ACE for the world SID S-1-1-0, and that no SID or ACL pool is still held after
// the load.
TEST_F(DriverEntryTest, PortGrantsAllPortAccessToTheWorld) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    std::uint32_t length = 0;
    // A first query with no buffer must fail with STATUS_BUFFER_TOO_SMALL and report the needed
    // size in length; the second query uses exactly that size.
    ASSERT_EQ(QueryCommunicationPortSecurity(driver::kVeskPortName, nullptr, 0, &length),
              STATUS_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> sd(length);
    ASSERT_EQ(QueryCommunicationPortSecurity(driver::kVeskPortName, sd.data(), length, &length),
              STATUS_SUCCESS);
    std::uint16_t control;
    std::uint32_t daclOffset;
    // The control word sits at byte 2 and the DACL's offset at byte 16 of the returned descriptor,
    // so both are copied straight from those offsets.
    std::memcpy(&control, sd.data() + 2, 2);
    std::memcpy(&daclOffset, sd.data() + 16, 4);
    EXPECT_NE(control & kSeDaclPresent, 0);
    // Guards the reads below: the ACL header, the ACE's 4-byte header and 4-byte mask, and a
    // 12-byte SID with one subauthority must all lie within the returned length.
    ASSERT_GE(length, daclOffset + sizeof(Acl) + 8 + 12);
    Acl acl;
    std::memcpy(&acl, sd.data() + daclOffset, sizeof acl);
    EXPECT_EQ(acl.AclRevision, 2);
    EXPECT_EQ(acl.AceCount, 1);
    EXPECT_EQ(acl.AclSize, 12 + 20) << "the world SID and 20 bytes";
    // The ACE follows the ACL header directly: byte 0 is its type, bytes 4 to 7 its access mask,
    // and its SID starts at byte 8.
    const std::uint8_t* ace = sd.data() + daclOffset + sizeof(Acl);
    std::uint32_t mask;
    std::memcpy(&mask, ace + 4, 4);
    EXPECT_EQ(ace[0], kAccessAllowedAceType);
    EXPECT_EQ(mask, 0x1F0001u);
    EXPECT_EQ(SidToString(ace + 8), "S-1-1-0");
    // FreePortSecurity runs right after CreateCommunicationPort in StartPortAndDelivery, so while
    // the driver is loaded nothing under either tag may remain.
    EXPECT_EQ(
        QueryPoolTag(driver::kTagAcl).Outstanding() + QueryPoolTag(driver::kTagSid).Outstanding(),
        0u)
        << "the port keeps its own copy";
}

// What a load failure must leave: no filter, no process routine, no port, no pool block.
::testing::AssertionResult NothingLeftRegistered() {
    // Each check returns a failure naming the first leftover found, so the message shows which
    // undo step was missed.
    if (FilterManager::RegisteredFilter() != nullptr) {
        return ::testing::AssertionFailure() << "a filter is still registered";
    }
    // Both kinds of process routine are counted, so a leftover registration of either kind shows
    // up.
    if (sim::ProcessNotifications::BasicRoutines() +
            sim::ProcessNotifications::ExtendedRoutines() !=
        0) {
        return ::testing::AssertionFailure() << "a process routine is still registered";
    }
    std::uint32_t length = 0;
    // The port is probed through its security query: only STATUS_OBJECT_NAME_NOT_FOUND means the
    // name is free, and any other status means a port still holds it.
    if (QueryCommunicationPortSecurity(driver::kVeskPortName, nullptr, 0, &length) !=
        STATUS_OBJECT_NAME_NOT_FOUND) {
        return ::testing::AssertionFailure() << "the port still exists";
    }
    // Empty only when every pool block has been freed; otherwise the text goes into the failure
    // message.
    const std::string pool = DescribeOutstandingPool();
    if (!pool.empty()) {
        return ::testing::AssertionFailure() << "pool left allocated: " << pool;
    }
    return ::testing::AssertionSuccess();
}

// Makes each load step fail in turn (filter registration, the rule database, the port name, the
// delivery thread, starting filtering) and checks that every failed load leaves nothing behind and
// that its restore lets the next case start clean.
TEST_F(DriverEntryTest, LoadFailingAtEachStepUndoesEverything) {
    MountVolume();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    // Declared outside the table so the "port name taken" arrange and restore lambdas share it by
    // reference: arrange creates a port under the driver's name, and restore closes it.
    ServerPort* squatter = nullptr;
    const Case cases[] = {
        {"registration refused",
         [] { FilterManager::FailRegisterFilter(STATUS_INSUFFICIENT_RESOURCES); },
         [] { FilterManager::FailRegisterFilter(0); }},
        {"rule database on a read-only disk",
         [this] {
             // Reopened with the second argument true, the read-only disk this case's label names,
             // so the driver's rule database load fails; restore reopens it at the same path
             // without that flag.
             sim::Registry::Close();
             ASSERT_TRUE(sim::Registry::Open(DatabasePath(), true));
         },
         [this] {
             sim::Registry::Close();
             ASSERT_TRUE(sim::Registry::Open(DatabasePath()));
         }},
        {"port name taken",
         [&squatter] {
             // Callbacks that accept everything; only the port's name matters, because while it
             // exists the driver's own CreateCommunicationPort cannot take that name.
             const PortCallbacks none{
                 [](void*, ClientPort*, const void*, std::uint32_t) { return STATUS_SUCCESS; },
                 [](void*, ClientPort*) {},
                 [](void*, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) {
                     return STATUS_SUCCESS;
                 }};
             ASSERT_EQ(CreateCommunicationPort(driver::kVeskPortName, nullptr, none, 1, &squatter),
                       STATUS_SUCCESS);
         },
         [&squatter] { CloseCommunicationPort(squatter); }},
        {"no delivery thread",
         [] { sim::World::FailSystemThreadCreation(STATUS_INSUFFICIENT_RESOURCES); },
         [] { sim::World::FailSystemThreadCreation(0); }},
        {"filtering refused", [] { FilterManager::FailStartFiltering(STATUS_UNSUCCESSFUL); },
         [] { FilterManager::FailStartFiltering(0); }},
    };
    // SCOPED_TRACE adds the case's name to every failure reported inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        EXPECT_FALSE(NtSuccess(Load()));
        EXPECT_FALSE(Loaded());
        // The squatter still holds the port name until restore runs, so NothingLeftRegistered's
        // port check would fail; this case checks only the filter and the pool.
        if (std::string(c.what) == "port name taken") {
            EXPECT_EQ(FilterManager::RegisteredFilter(), nullptr);
            EXPECT_EQ(DescribeOutstandingPool(), "");
        } else {
            EXPECT_TRUE(NothingLeftRegistered());
        }
        c.restore();
    }
    // With every failure switched off, one more load must succeed, showing that no case left state
    // that blocks the next load.
    ASSERT_EQ(Load(), STATUS_SUCCESS) << "and a load after them all succeeds";
}

// Records every pool allocation a successful load makes, then reloads with each one failing in
// turn, allocation n of each tag for every n up to the count seen; a failed load must undo
// everything and a load that survives must unload cleanly.
TEST_F(DriverEntryTest, LoadFailingAtEachAllocationInTurnUndoesEverything) {
    MountVolume();
    // A saved rule, so that loading reads one back.
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ConnectAndActivate();
    // VeskRuleSave writes the rule to the database, so the measured load reads it back and
    // allocates under kTagRule.
    ASSERT_EQ(Command(AddRuleMessage({7, 0, 0, {0}}, wire::kRuleAnyProcess, wire::VeskRuleSave, 0,
                                     0, u"\\DEVICE\\HARDDISKVOLUME2\\*")),
              STATUS_SUCCESS);
    // The client is dropped before Unload, so the measured load starts with no connection.
    client_.reset();
    Unload();

    // Every allocation a successful load makes, by tag.
    ResetPoolAccounting();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Maps each tag to its allocation count; a tag seen 3 times, for example, yields three runs
    // that fail its 1st, 2nd and 3rd allocation.
    std::map<std::uint32_t, std::uint64_t> made;
    for (const PoolTagUsage& usage : QueryPoolTags()) {
        if (usage.allocations != 0) {
            made[usage.tag] = usage.allocations;
        }
    }
    Unload();
    // The port's SID and ACL, the rule database's enumeration buffer, the saved rule.
    for (std::uint32_t tag :
         {driver::kTagSid, driver::kTagAcl, driver::kTagRuleEnumeration, driver::kTagRule}) {
        // Each of these four must appear, so the runs below cover the failure paths of the port's
        // security and of the rule database.
        EXPECT_EQ(made.count(tag), 1u) << PoolTagText(tag);
    }

    // Taken once before the runs; every run must come back to this count of live name records,
    // however it ends.
    const std::int64_t names = LiveFileNameInformationRecords();
    for (const auto& [tag, count] : made) {
        for (std::uint64_t n = 1; n <= count; ++n) {
            SCOPED_TRACE(PoolTagText(tag) + " allocation " + std::to_string(n));
            ResetPoolAccounting();
            FailNthPoolAllocation(tag, n);
            const NTSTATUS status = Load();
            // Switched off right after the load, so Unload and the checks below allocate normally.
            FailNthPoolAllocation(tag, 0);
            if (NtSuccess(status)) {
                Unload();  // an allocation the load can do without
            } else {
                EXPECT_TRUE(NothingLeftRegistered());
            }
            EXPECT_EQ(LiveFileNameInformationRecords(), names);
            EXPECT_EQ(DescribeOutstandingPool(), "");
        }
    }
}

// The event queue's bound comes from the service's Parameters key; anything but a number of
// mebibytes in range keeps the default and says so on the debug output.
TEST_F(DriverEntryTest, TheEventQueueBoundIsReadFromTheServiceParameters) {
    struct Case {
        const char* what;
        std::uint32_t type;  // 0: no value at all
        std::uint32_t data;
        // The byte bound expected on the loaded queue.
        std::uint64_t bound;
        // Whether exactly one debug line is expected for this case.
        bool complains;
    };
    constexpr std::uint64_t kDefault = driver::EventQueue::kDefaultByteBound;
    // 8 gives 8 << 20 bytes and 4096, the largest accepted, gives 4096 << 20; 0 and 4097 fall
    // outside 1 to 4096 and REG_BINARY is refused by type, so those three keep the default and
    // print one line.
    const Case cases[] = {
        {"no value", 0, 0, kDefault, false},
        {"8 MiB", REG_DWORD, 8, 8ull << 20, false},
        {"the most", REG_DWORD, 4096, 4096ull << 20, false},
        {"zero would leave no room", REG_DWORD, 0, kDefault, true},
        {"past the most", REG_DWORD, 4097, kDefault, true},
        {"not a number", REG_BINARY, 8, kDefault, true},
    };
    // Static so the capture-less lambda below can append to it without capturing anything.
    static std::vector<std::string> printed;
    SetDebugPrintSink([](const char* line) { printed.emplace_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printed.clear();
        RegistryKey* key = nullptr;
        // The same path ReadEventQueueBound builds from the registry path that Load passes to
        // DriverEntry.
        const std::u16string path = std::u16string(kVeskServiceKey) + u"\\Parameters";
        ASSERT_EQ(CreateRegistryKey(nullptr, ConstantUnicodeString(path.c_str()), &key),
                  STATUS_SUCCESS);
        const UnicodeString name = ConstantUnicodeString(u"EventQueueMegabytes");
        (void)DeleteValueKey(key, name);
        if (c.type != 0) {
            // Four bytes from c.data; the REG_BINARY case stores the same bytes under a type the
            // reader refuses.
            ASSERT_EQ(SetValueKey(key, name, c.type, &c.data, sizeof c.data), STATUS_SUCCESS);
        }
        CloseRegistryKey(key);
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        EXPECT_EQ(driver::LoadedDriverState()->queue.ByteBound(), c.bound);
        EXPECT_EQ(printed.size(), c.complains ? 1u : 0u);
        Unload();
    }
    // Cleared so that later tests no longer write into printed.
    SetDebugPrintSink(nullptr);
}

// A connected client that never receives leaves five flush records queued; unloading must free
// every message and queue entry, and the client then finds its port disconnected.
TEST_F(DriverEntryTest, UnloadWithAClientConnectedDiscardsTheQueue) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    flt::Volume* volume = MountVolume();
    ConnectAndActivate();
    flt::FileObject* file =
        FilterManager::OpenFileObject(volume, u"\\Device\\HarddiskVolume2\\queued.txt");
    for (int i = 0; i < 5; ++i) {
        Operation flush(flt::MajorFunction::FlushBuffers, file);
        FilterManager::Run(flush);
    }
    EXPECT_EQ(QueryPoolTag(driver::kTagMessage).Outstanding(), 5u) << "nobody received";
    Unload();
    EXPECT_EQ(QueryPoolTag(driver::kTagMessage).Outstanding(), 0u);
    EXPECT_EQ(QueryPoolTag(driver::kTagQueueEntry).Outstanding(), 0u);
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t received = 0;
    // A relative wait of one second in 100 ns units: negative means relative to now.
    const std::int64_t timeout = -10'000'000;
    // STATUS_PORT_DISCONNECTED rather than a timeout shows that the unload closed the client's
    // port.
    EXPECT_EQ(client_->GetMessage(buffer.data(), 4096, &received, &timeout),
              STATUS_PORT_DISCONNECTED);
    FilterManager::CloseFileObject(file);
}

// Holds a flush inside the file system during unload, with its post callback run while draining at
// DISPATCH_LEVEL so its name release is deferred, and checks that the final Drain in FilterUnload
// releases it.
TEST_F(DriverEntryTest, UnloadWaitsForOperationsInFlightAndReleasesWhatTheyDeferred) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    flt::Volume* volume = MountVolume();
    ConnectAndActivate();
    flt::FileObject* file =
        FilterManager::OpenFileObject(volume, u"\\Device\\HarddiskVolume2\\inflight.txt");
    sim::Operation create(flt::MajorFunction::Create, file);
    FilterManager::Run(create);
    ASSERT_TRUE(Receive());
    // Counted after the create's record arrives; the end compares against this count.
    const std::int64_t names = LiveFileNameInformationRecords();

    // running says the flush has reached the file system; go lets it return.
    std::atomic<bool> running{false};
    std::atomic<bool> go{false};
    std::thread operation([&] {
        sim::World::SetCurrentThread(testThread_);
        // Drained at dispatch level while the driver unloads: its name release is deferred to a
        // queue whose delivery thread has already stopped.
        Operation flush(flt::MajorFunction::FlushBuffers, file);
        flush.draining = true;
        flush.postIrql = DISPATCH_LEVEL;
        flush.fileSystem = [&](flt::CallbackData&) {
            running = true;
            while (!go.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        FilterManager::Run(flush);
    });
    // Unload must not begin until the flush is held, or there would be nothing in flight for it to
    // wait on.
    while (!running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // go is set only once the port's name is gone, that is after StopPortAndDelivery closed the
    // server port, so the flush's deferred release meets a stopped delivery thread.
    std::thread releaser([&] {
        // Let the operation finish once the port (and with it delivery) is gone.
        std::uint32_t length = 0;
        while (QueryCommunicationPortSecurity(driver::kVeskPortName, nullptr, 0, &length) !=
               STATUS_OBJECT_NAME_NOT_FOUND) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        go = true;
    });
    Unload();
    operation.join();
    releaser.join();
    EXPECT_EQ(LiveFileNameInformationRecords(), names - 1)
        << "the stream's name went with the driver's contexts, the deferred one with the last "
           "drain";
    FilterManager::CloseFileObject(file);
}

}  // namespace
}  // namespace vesk::testing
