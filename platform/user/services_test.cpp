// The service manager, the shell's value-setting call and the privilege table, under a temporary
// VESK_ROOT.
#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host_lock.h"
#include "platform/user/machine_registry.h"
#include "platform/user/privileges.h"
#include "platform/user/services.h"
#include "platform/user/shell_values.h"

namespace user {
namespace {

// Each test runs against a fresh temporary registry root that VESK_ROOT points to, and needs root
// because the registry belongs to root.
class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the registry is root's";
        }
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // path.
        char pattern[] = "/tmp/vesk-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("VESK_ROOT", root_.c_str(), 1);
        // A manager with every right, used by most tests. OpenServiceManager reads no registry, so
        // this succeeds before any key exists.
        ASSERT_EQ(OpenServiceManager(kScManagerAllAccess, &manager_), 0U);
        // Only the path and display name are set. Type, start and error control come from
        // ServiceConfig's own defaults, which the expectations at 305 to 307 check.
        config_.imagePath = u"/opt/vesk/vesk.sys";
        config_.displayName = u"Vesk";
    }
    void TearDown() override {
        unsetenv("VESK_ROOT");
        if (!root_.empty()) {
            std::filesystem::remove_all(root_);
        }
    }

    std::string root_;
    ServiceManagerHandle manager_;
    ServiceConfig config_;
};

TEST_F(ServicesTest, CreateOpenQueryAndDelete) {
    ServiceHandle service;
    ServiceConfig read;
    EXPECT_EQ(OpenService(manager_, u"Vesk", kServiceQueryConfig, &service), 1060U)
        << "nothing before the registry exists";
    ASSERT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 0U);
    // The handle from CreateService is replaced here by one holding only kServiceQueryConfig; the
    // checks at 314 and 319 rely on that.
    ASSERT_EQ(OpenService(manager_, u"vESK", kServiceQueryConfig, &service), 0U)
        << "names compare without case";
    ASSERT_EQ(QueryServiceConfig(service, &read), 0U);
    EXPECT_EQ(read.type, 1U);
    EXPECT_EQ(read.start, 3U);
    EXPECT_EQ(read.errorControl, 1U);
    EXPECT_EQ(read.imagePath, u"/opt/vesk/vesk.sys");
    EXPECT_EQ(read.displayName, u"Vesk");

    ServiceConfig changed = config_;
    changed.start = kServiceSystemStart;
    changed.imagePath = u"/elsewhere.sys";
    // The failed create returns before touching the handle, so service still names the original
    // key with query rights only.
    EXPECT_EQ(CreateService(manager_, u"VESK", kServiceAllAccess, changed, &service), 1073U);
    ASSERT_EQ(QueryServiceConfig(service, &read), 0U);
    EXPECT_EQ(read.start, 3U) << "an existing service stays as it was";
    EXPECT_EQ(read.imagePath, u"/opt/vesk/vesk.sys");

    // Refused because the handle from 302 lacks kServiceDelete, and the service stays in place.
    EXPECT_EQ(DeleteService(service), 5U) << "opened without the right to delete";
    ASSERT_EQ(OpenService(manager_, u"Vesk", kServiceDelete, &service), 0U);
    // No host lock is held, so the key is removed at once and the repeated delete at 322 no longer
    // finds a service.
    EXPECT_EQ(DeleteService(service), 0U);
    EXPECT_EQ(DeleteService(service), 1060U);
    EXPECT_EQ(OpenService(manager_, u"Vesk", kServiceQueryConfig, &service), 1060U);
}

TEST_F(ServicesTest, BadNamesAndMissingRightsAreRefused) {
    ServiceHandle service;
    // In order: empty, backslash, slash, and one unit over kMaxServiceNameChars; ValidName rejects
    // each. manager_ has the create right, so the name check is what refuses them.
    for (std::u16string name : {std::u16string(), std::u16string(u"a\\b"), std::u16string(u"a/b"),
                                std::u16string(257, u'x')}) {
        EXPECT_EQ(CreateService(manager_, name, kServiceAllAccess, config_, &service), 123U);
    }
    ServiceManagerHandle connectOnly;
    ASSERT_EQ(OpenServiceManager(kScManagerConnect, &connectOnly), 0U);
    // The connect-only manager lacks kScManagerCreateService, and that check comes before any
    // registry access.
    EXPECT_EQ(CreateService(connectOnly, u"Vesk", kServiceAllAccess, config_, &service), 5U);
}

TEST_F(ServicesTest, AKeyWithoutTypeIsNotAService) {
    // A driver's own keys below a deleted service (its rule database) do not make one.
    ASSERT_EQ(SetMachineValue(u"System\\CurrentControlSet\\Services\\Vesk\\Rules", u"x", kRegBinary,
                              "ab", 2),
              0U);
    ServiceHandle service;
    EXPECT_EQ(OpenService(manager_, u"Vesk", kServiceQueryConfig, &service), 1060U);
    EXPECT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 0U);
}

TEST_F(ServicesTest, DeletingWhileAHostRunsMarksTheServiceUntilItIsRemoved) {
    ServiceHandle service;
    ASSERT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 0U);
    int error = 0;
    // Holding the host lock makes DeleteService take its marking branch instead of removing the
    // key.
    auto host = host_control::HostLock::Acquire(&error);
    ASSERT_NE(host, nullptr) << error;
    EXPECT_EQ(DeleteService(service), 0U);
    EXPECT_TRUE(ServiceMarkedForDelete(u"Vesk"));
    // Both calls hit the marked-for-delete checks: DeleteService directly, and CreateService
    // because a host still runs.
    EXPECT_EQ(DeleteService(service), 1072U);
    EXPECT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 1072U);
    // The lock is released before removal, the order an ending host follows.
    host.reset();
    RemoveServiceMarkedForDelete(u"Vesk");
    EXPECT_EQ(OpenService(manager_, u"Vesk", kServiceQueryConfig, &service), 1060U);
}

// A host that ended by itself (a refused image ends it) leaves nobody to remove the service it
// had marked: once no host runs, installing again replaces the marked service.
TEST_F(ServicesTest, AServiceMarkedByAHostThatHasEndedIsReplacedByTheNextInstall) {
    ServiceHandle service;
    ASSERT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 0U);
    {
        int error = 0;
        auto host = host_control::HostLock::Acquire(&error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(DeleteService(service), 0U);
    }
    ASSERT_TRUE(ServiceMarkedForDelete(u"Vesk"));
    ServiceConfig other = config_;
    other.imagePath = u"/opt/other/vesk.sys";
    // No host runs, so CreateService deletes the marked key and writes a fresh one. The new key
    // has no DeleteFlag, which 377 checks.
    EXPECT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, other, &service), 0U);
    EXPECT_FALSE(ServiceMarkedForDelete(u"Vesk"));
    ServiceConfig read;
    ASSERT_EQ(QueryServiceConfig(service, &read), 0U);
    EXPECT_EQ(read.imagePath, other.imagePath);
}

TEST_F(ServicesTest, TheShellCallCreatesMissingKeysAndOnlyRootMayWriteOrRead) {
    const std::uint32_t flags = 5;
    // C and the two keys above it do not exist yet; SetMachineValue creates them.
    ASSERT_EQ(SetMachineValue(u"System\\A\\B\\C", u"Flags", kRegDword, &flags, 4), 0U);
    std::unique_ptr<registry::RegistryStore> store;
    ASSERT_EQ(OpenMachineRegistryForRead(&store), 0U);
    registry::KeyId key = 0;
    ASSERT_EQ(store->OpenKey(registry::kRootKey, u"\\REGISTRY\\MACHINE\\System\\A\\B\\C", &key),
              registry::Result::Ok)
        << "where the kernel's routines find it";
    registry::Value value;
    // The value name is looked up without regard to case. The data is the dword's bytes, least
    // significant first on this host.
    ASSERT_EQ(store->QueryValue(key, u"flags", &value), registry::Result::Ok);
    EXPECT_EQ(value.type, 4U);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{5, 0, 0, 0}));
    // A null buffer with a nonzero length is refused as a parameter error; an empty path component
    // (the doubled backslash) is refused as an invalid name.
    EXPECT_EQ(SetMachineValue(u"System\\A", u"x", kRegBinary, nullptr, 4), 87U);
    EXPECT_EQ(SetMachineValue(u"System\\\\A", u"x", kRegBinary, nullptr, 0), 123U);

    ServiceHandle service;
    ASSERT_EQ(CreateService(manager_, u"Vesk", kServiceAllAccess, config_, &service), 0U);
    // mkdtemp creates the directory with mode 0700. Opening the root like /var/lib means the
    // child's refusals come from the registry's own directory, not from the temporary root.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));  // as /var/lib is
    // The child cannot report through gtest, so it counts each unexpected result into its exit
    // status. _exit skips the parent's atexit and test framework teardown.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A nonzero uid, so IsAdministrator is false below. Exit code 10 marks a failed switch.
        if (setresuid(65534, 65534, 65534) != 0) {
            _exit(10);
        }
        int failures = 0;
        ServiceManagerHandle manager;
        ServiceHandle opened;
        ServiceConfig read;
        failures += SetMachineValue(u"System\\A", u"x", kRegDword, &flags, 4) != 5;
        failures += OpenServiceManager(kScManagerCreateService, &manager) != 5;
        // Connect is a read-only manager right, and OpenServiceManager reads no registry, so this
        // succeeds without root.
        failures += OpenServiceManager(kScManagerConnect, &manager) != 0;
        failures += OpenService(manager, u"Vesk", kServiceDelete, &opened) != 5;
        // The state directory is root's alone: what is installed where is not for others to
        // read either.
        failures += OpenService(manager, u"Vesk", kServiceQueryConfig, &opened) != 5;
        (void)read;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Names match without regard to case; -1 marks a privilege that maps to no capability.
TEST(PrivilegesTest, EveryNameLooksUpAndMapsAsDecided) {
    struct Case {
        const char16_t* name;
        int capability;
    } cases[] = {
        {u"SeLoadDriverPrivilege", CAP_SYS_ADMIN},   {u"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
        {u"SeRestorePrivilege", CAP_DAC_OVERRIDE},   {u"SeTakeOwnershipPrivilege", CAP_FOWNER},
        {u"SeDebugPrivilege", CAP_SYS_PTRACE},       {u"SeSystemtimePrivilege", CAP_SYS_TIME},
        {u"SeShutdownPrivilege", CAP_SYS_BOOT},      {u"SeSecurityPrivilege", CAP_AUDIT_CONTROL},
        {u"seloaddriverprivilege", CAP_SYS_ADMIN},   {u"SeChangeNotifyPrivilege", -1},
        {u"SeUnsolicitedInputPrivilege", -1},        {u"SeTcbPrivilege", -1},
    };
    for (const Case& c : cases) {
        PrivilegeValue value;
        ASSERT_EQ(LookupPrivilegeValue(c.name, &value), 0U);
        EXPECT_EQ(CapabilityOfPrivilege(value), c.capability);
    }
    PrivilegeValue value;
    // An exact name is required: a valid name with extra characters is not found.
    EXPECT_EQ(LookupPrivilegeValue(u"SeNoSuchPrivilege", &value), 1313U);
    EXPECT_EQ(LookupPrivilegeValue(u"SeLoadDriverPrivilegeX", &value), 1313U);
    bool all = true;
    // The values 0 and 36 are refused, so neither counts as a privilege.
    EXPECT_EQ(EnablePrivilege(PrivilegeValue{0}, &all), 1313U);
    EXPECT_EQ(EnablePrivilege(PrivilegeValue{36}, &all), 1313U);
}

TEST(PrivilegesTest, APrivilegeNotPermittedIsReportedAsNotAssignedAndChangesNothing) {
    // Capabilities set with cap_set_proc apply to the calling thread on Linux, so dropping
    // CAP_SYS_TIME in this thread leaves the rest of the test process untouched.
    std::thread([] {
        cap_t caps = cap_get_proc();
        const cap_value_t time = CAP_SYS_TIME;
        cap_set_flag(caps, CAP_EFFECTIVE, 1, &time, CAP_CLEAR);
        // Clearing the permitted bit as well means the thread cannot raise the capability again,
        // so EnablePrivilege must report it as missing.
        cap_set_flag(caps, CAP_PERMITTED, 1, &time, CAP_CLEAR);
        ASSERT_EQ(cap_set_proc(caps), 0);
        cap_free(caps);
        PrivilegeValue value;
        ASSERT_EQ(LookupPrivilegeValue(u"SeSystemtimePrivilege", &value), 0U);
        bool all = true;
        // The call itself succeeds; the missing privilege shows only in all being false.
        EXPECT_EQ(EnablePrivilege(value, &all), 0U);
        EXPECT_FALSE(all);
        caps = cap_get_proc();
        cap_flag_value_t effective = CAP_SET;
        // effective starts as CAP_SET, so the check fails if cap_get_flag leaves it unwritten.
        cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &effective);
        EXPECT_EQ(effective, CAP_CLEAR);
        cap_free(caps);
        // Without a capability: nothing to hold, nothing missing.
        ASSERT_EQ(LookupPrivilegeValue(u"SeCreateSymbolicLinkPrivilege", &value), 0U);
        EXPECT_EQ(EnablePrivilege(value, &all), 0U);
        EXPECT_TRUE(all);
    }).join();
}

}  // namespace
}  // namespace user
