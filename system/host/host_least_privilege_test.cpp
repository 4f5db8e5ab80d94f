// What the real host lets a client that is not root do and see: a member of the port's group
// reaches through the driver's file services only the files it could reach itself, and gets the
// bytes of reads and writes only when the host allows its group; root reaches and sees
// everything. And the host loads only a driver image no one but root could have changed. Root
// only: the host mounts FUSE file systems, and the test hands files to other owners.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host_test_support.h"
#include "vesk/vesklib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_testing::ReadFile;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr std::uint32_t kReadAccess = 0x120089;  // generic read
constexpr std::uint32_t kOpen = 3;
constexpr std::uint32_t kCreate = 1;
constexpr std::uint32_t kAccessDenied = 5;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string Narrow(const VeskChar* text) {
    std::string s;
    for (; text != nullptr && *text != 0; ++text) {
        s += static_cast<char>(*text);
    }
    return s;
}

// The first read record of the watched file the client heard of: its flags and length.
std::string g_watched;
std::atomic<bool> g_seen{false};
std::atomic<std::uint32_t> g_flags{0};
std::atomic<std::uint32_t> g_length{0};
std::atomic<bool> g_hadData{false};

void OnFile(void*, const VeskNotification* n, const VeskOperationData* d) {
    if (g_seen.load() || n->Operation != VeskOpRead || Narrow(n->Name) != g_watched ||
        d->Transfer.Length == 0) {
        return;
    }
    g_flags.store(d->Transfer.Flags);
    g_length.store(d->Transfer.Length);
    g_hadData.store(d->Transfer.Data != nullptr);
    g_seen.store(true);
}

class HostLeastPrivilegeTest : public host_testing::HostProgramTest {
  protected:
    HostLeastPrivilegeTest() : HostProgramTest("vesk-host-least") {}

    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A stranger must be able to walk to the volume at all.
        fs::permissions(root_, fs::perms(0755));
        fs::permissions(data_, fs::perms(0755));
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        VeskUnload();
        HostProgramTest::TearDown();
    }

    bool Load(const std::string& image = "", bool interposed = true) {
        EXPECT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ +
                               (interposed ? " --interpose" : "") + " >/dev/null")
                                  .c_str()),
                  0);
        const std::u16string path = image.empty() ? Image() : Wide(image);
        EXPECT_TRUE(VeskInstall(nullptr, path.c_str(), 0, u"265000", 0)) << VeskGetErrorCode();
        return VeskLoad() != 0;
    }

    // The group that owns the port's socket: its members may connect.
    gid_t PortGroup() const {
        struct stat st {};
        EXPECT_EQ(stat((root_ + "/vesk/run/TallowmereVeskPort.sock").c_str(), &st), 0);
        return st.st_gid;
    }

    // Runs body in a child that is nobody with the port's group as its only supplementary
    // group; the child's exit status, or -1.
    template <typename Body>
    int AsGroupMember(Body body) {
        const gid_t group = PortGroup();
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(1, &group) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) {
                _exit(100);
            }
            _exit(body());
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    std::string In(const std::string& name) const { return data_ + "/" + name; }
};

// Opens path for reading and reads it whole through the driver; the Win32 error, 0 on success.
std::uint32_t ReadThroughDriver(const std::string& path, std::string* content) {
    std::uint32_t handle = 0;
    if (!VeskIoCreate(&handle, nullptr, Wide(path).c_str(), kReadAccess, kOpen, 7, 0, 0)) {
        return VeskGetErrorCode();
    }
    char buffer[256];
    std::uint32_t read = 0;
    const bool ok = VeskIoRead(handle, buffer, sizeof buffer, 0, 0, 0, &read);
    const std::uint32_t error = ok ? 0 : VeskGetErrorCode();
    content->assign(buffer, ok ? read : 0);
    VeskIoClose(&handle);
    return error;
}

TEST_F(HostLeastPrivilegeTest, AGroupMemberReachesOnlyWhatItCouldItselfRootReachesEverything) {
    for (const bool interposed : {true, false}) {
        SCOPED_TRACE(interposed ? "interposed" : "observed");
        data_ = root_ + (interposed ? "/interposed" : "/observed");
        fs::create_directories(data_);
        fs::permissions(data_, fs::perms(0755));
        if (!Load("", interposed)) {
            ASSERT_FALSE(interposed) << VeskGetErrorCode();
            GTEST_SKIP() << "this machine cannot observe: " << VeskGetErrorCode();
        }
        const std::string secret = In("root-only.txt");
        std::ofstream(secret) << "root's";
        fs::permissions(secret, fs::perms(0600));
        const std::string own = In("nobody");
        fs::create_directories(own);
        std::ofstream(own + "/own.txt") << "nobody's";
        ASSERT_EQ(chown(own.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(chown((own + "/own.txt").c_str(), kNobody, kNogroup), 0);
        fs::permissions(own + "/own.txt", fs::perms(0600));

        const int status = AsGroupMember([&] {
            std::string content;
            if (ReadThroughDriver(secret, &content) != kAccessDenied) {
                return 1;  // root's file reached, or refused otherwise
            }
            std::uint32_t handle = 0;
            if (VeskIoCreate(&handle, nullptr, Wide(In("made-in-root-dir.txt")).c_str(), 0x1F01FF,
                             kCreate, 7, 0, 0) ||
                VeskGetErrorCode() != kAccessDenied) {
                return 2;  // created where only root may
            }
            if (ReadThroughDriver(own + "/own.txt", &content) != 0 || content != "nobody's") {
                return 3;  // its own file refused
            }
            if (!VeskIoCreate(&handle, nullptr, Wide(own + "/made.txt").c_str(), 0x1F01FF, kCreate,
                              7, 0, 0)) {
                return 4;  // could not create in its own directory
            }
            VeskIoClose(&handle);
            return 0;
        });
        EXPECT_EQ(status, 0) << "1 root's file, 2 root's directory, 3 its own file, 4 its own "
                                "directory, 100 could not become nobody";
        EXPECT_FALSE(fs::exists(In("made-in-root-dir.txt")));
        struct stat made {};
        ASSERT_EQ(stat((own + "/made.txt").c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, kNobody) << "the file is the client's, not root's";

        // Root is refused nothing.
        std::string content;
        EXPECT_EQ(ReadThroughDriver(secret, &content), 0u);
        EXPECT_EQ(content, "root's");
        EXPECT_EQ(ReadThroughDriver(own + "/own.txt", &content), 0u);
        EXPECT_EQ(content, "nobody's");
        ASSERT_TRUE(VeskUnload());
        std::system(
            (std::string(VESK_HOST_PROGRAM) + " volumes remove " + data_ + " >/dev/null").c_str());
    }
}

// A client that asks for data: what its first read record of the file carries. Returns the
// flags, or a value above 0xFFFF for a failure.
std::uint32_t FirstReadRecord(const std::string& file) {
    g_watched = file;
    g_seen.store(false);
    if (!VeskInitialize(0, nullptr, &OnFile, &OnFile, nullptr) || !VeskActivate()) {
        return 0x10000;
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!g_seen.load() && std::chrono::steady_clock::now() < until) {
        (void)ReadFile(file);
        std::this_thread::sleep_for(100ms);
    }
    VeskUninitialize();
    if (!g_seen.load()) {
        return 0x20000;
    }
    if (g_length.load() != 5) {
        return 0x30000;  // the length must stay what was read
    }
    return g_flags.load() | (g_hadData.load() ? 0x8000 : 0);
}

TEST_F(HostLeastPrivilegeTest, AGroupMembersRecordsCarryNoDataUnlessTheHostAllowsIt) {
    ASSERT_TRUE(Load()) << VeskGetErrorCode();
    const std::string file = In("public.txt");
    std::ofstream(file) << "hello";
    fs::permissions(file, fs::perms(0644));
    constexpr std::uint32_t kHasData = 0x8, kWithheld = 0x10, kDataPointer = 0x8000;

    // The child reports its record's data flags in its exit status.
    const auto memberSees = [&] {
        return AsGroupMember([&] {
            const std::uint32_t flags = FirstReadRecord(file);
            if (flags > 0xFFFF) {
                return 99;
            }
            return ((flags & kHasData) != 0 ? 1 : 0) | ((flags & kWithheld) != 0 ? 2 : 0) |
                   ((flags & kDataPointer) != 0 ? 4 : 0);
        });
    };
    EXPECT_EQ(memberSees(), 2) << "by default: no data, and the record says it was withheld";

    ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " data group >/dev/null").c_str()), 0);
    EXPECT_EQ(memberSees(), 1 | 4) << "the group allowed: the bytes, and nothing withheld";
    ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " data root >/dev/null").c_str()), 0);
    EXPECT_EQ(memberSees(), 2);

    // Root sees the bytes whatever the setting.
    const std::uint32_t rootFlags = FirstReadRecord(file);
    ASSERT_LE(rootFlags, 0xFFFFu);
    EXPECT_NE(rootFlags & kHasData, 0u);
    EXPECT_EQ(rootFlags & kWithheld, 0u);
}

// The image is copied with these owners and modes: the host refuses it, naming the fault in its
// log, and the engine says 577 (the platform's "cannot vouch for this image").
TEST_F(HostLeastPrivilegeTest, OnlyAnImageNoOneButRootCouldChangeIsLoaded) {
    const struct Case {
        const char* name;
        uid_t imageOwner;
        mode_t directoryMode;
        const char* fault;  // in the host's log; nullptr: loads
    } cases[] = {
        {"another user's image", 1000, 0755, "belongs to uid 1000, not root"},
        {"in a directory others may write", 0, 0777, "is writable by others (mode 0777)"},
        {"root's copy in root's directory, as the demo and the package install it", 0, 0755,
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = root_ + "/image" + std::to_string(n++);
        fs::create_directories(directory);
        const std::string image = directory + "/vesk.sys";
        fs::copy_file(VESK_DRIVER_IMAGE, image);
        ASSERT_EQ(chown(image.c_str(), c.imageOwner, 0), 0);
        ASSERT_EQ(chmod(directory.c_str(), c.directoryMode), 0);
        const bool loaded = Load(image);
        // The host's log is written by its own thread: wait for the line.
        std::string log;
        for (int i = 0; i < 100; ++i) {
            log = ReadFile(root_ + "/vesk/run/host.log");
            if (c.fault == nullptr || log.find(c.fault) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (c.fault == nullptr) {
            EXPECT_TRUE(loaded) << VeskGetErrorCode() << "\n" << log;
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(VeskGetErrorCode(), 577u);
            const std::string named = "the driver image " + image + " is not loaded: ";
            EXPECT_NE(log.find(named), std::string::npos) << log;
            EXPECT_NE(log.find(c.fault), std::string::npos) << log;
        }
        VeskUnload();
        VeskUninstall();  // an existing service keeps its image path
        std::system(
            (std::string(VESK_HOST_PROGRAM) + " volumes remove " + data_ + " >/dev/null 2>&1")
                .c_str());
    }
}

}  // namespace
