// The host as administrators run it: the driver image installed and loaded through the engine
// library, which starts vesk-host, mounts the configured directory, serves the port; and unloaded,
// killed, loaded again. Whatever happens, the directory keeps its files and no mount stays behind
// that a later load cannot clean up. Root only: the host mounts FUSE file systems.
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "vesk/vesklib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using real_mounts::MountedAt;
using host_testing::ReadFile;

std::atomic<int> g_events{0};
std::atomic<int> g_portFailures{0};

void CountEvent(void*, const VeskNotification*, const VeskOperationData*) {
    ++g_events;
}

VeskBool OnStatus(void*, std::uint32_t event, std::uint32_t, uintptr_t) {
    if (event == VeskEventPortFailed) {
        ++g_portFailures;
    }
    return 0;
}

class HostLifecycleTest : public host_testing::HostProgramTest {
  protected:
    HostLifecycleTest() : HostProgramTest("vesk-host-life") {}

    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::ofstream(data_ + "/kept.txt") << "kept before the load\n";
        ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ + " --interpose" +
                               " >/dev/null")
                                  .c_str()),
                  0);
        const std::u16string image = Image();
        ASSERT_TRUE(VeskInstall(nullptr, image.c_str(), 0, u"265000", 0)) << VeskGetErrorCode();
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        VeskUnload();
        EXPECT_FALSE(MountedAt(data_)) << "a mount stayed behind";
        EXPECT_EQ(ReadFile(data_ + "/kept.txt"), "kept before the load\n");
        HostProgramTest::TearDown();
    }

    // A client connects and activates; another process writes in the directory; returns once
    // the client heard of it (g_events) or 30 s passed.
    void ConnectAndWriteThroughAnotherProcess() {
        g_events = 0;
        g_portFailures = 0;
        ASSERT_TRUE(VeskInitialize(0, &OnStatus, &CountEvent, &CountEvent, nullptr))
            << VeskGetErrorCode();
        ASSERT_TRUE(VeskActivate()) << VeskGetErrorCode();
        ASSERT_EQ(std::system(("sh -c 'echo hi > " + data_ + "/seen.txt'").c_str()), 0);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (g_events.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }

};

TEST_F(HostLifecycleTest, LoadingTwiceAndUnloadingTwiceBothSucceed) {
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    EXPECT_EQ(VeskGetErrorCode(), 0u);
    EXPECT_TRUE(MountedAt(data_));
    ASSERT_TRUE(VeskLoad()) << "a second load of a loaded driver succeeds";
    EXPECT_EQ(VeskGetErrorCode(), 0u);

    // The filtered directory shows what was there, and what is written through it stays.
    EXPECT_EQ(ReadFile(data_ + "/kept.txt"), "kept before the load\n");
    std::ofstream(data_ + "/written.txt") << "through the filter\n";

    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
    EXPECT_FALSE(MountedAt(data_));
    EXPECT_EQ(ReadFile(data_ + "/written.txt"), "through the filter\n");
    ASSERT_TRUE(VeskUnload()) << "unloading what is not loaded succeeds";
    EXPECT_EQ(VeskGetErrorCode(), 0u);
}

// Unloading while a process still uses an interposed volume would leave that process with a
// dead mount ("Transport endpoint is not connected"): the unload is refused, the host's log names
// the process, and the volume keeps working until the process lets go.
TEST_F(HostLifecycleTest, UnloadingWhileAProcessUsesTheVolumeIsRefusedNamingIt) {
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    const int held = open((data_ + "/kept.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(VeskUnload()) << "refused while the file is open";
    EXPECT_TRUE(MountedAt(data_));
    char text[8] = {};
    EXPECT_EQ(pread(held, text, 4, 0), 4) << "the open file still answers";
    EXPECT_EQ(std::string(text), "kept");
    const std::string log = ReadFile(root_ + "/vesk/run/host.log");
    EXPECT_NE(log.find("is in use by " + std::to_string(getpid())), std::string::npos) << log;
    close(held);
    EXPECT_TRUE(VeskUnload()) << VeskGetErrorCode();
    EXPECT_FALSE(MountedAt(data_));
}

// What is watched, the saved rules and the host's log are root's alone, from the first load on;
// an installation left open to others by an older version is closed at the next load.
TEST_F(HostLifecycleTest, TheStateDirectoryAndTheLogAreClosedToOthers) {
    const std::string state = root_ + "/vesk/state";
    const std::string log = root_ + "/vesk/run/host.log";
    auto openToOthers = [](const std::string& path) {
        return (fs::status(path).permissions() &
                (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
    };
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
    std::vector<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
        seen.push_back(entry.path().filename());
        EXPECT_FALSE(openToOthers(entry.path())) << entry.path();
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "registry.db"), seen.end());
    EXPECT_FALSE(openToOthers(state));
    EXPECT_FALSE(openToOthers(log));

    fs::permissions(state, fs::perms(0755));
    fs::permissions(state + "/registry.db", fs::perms(0644));
    fs::permissions(log, fs::perms(0644));
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    EXPECT_FALSE(openToOthers(state));
    EXPECT_FALSE(openToOthers(state + "/registry.db"));
    EXPECT_FALSE(openToOthers(log));
}

TEST_F(HostLifecycleTest, AHostKilledOutrightIsCleanedUpByTheNextLoadOrUnload) {
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    std::ofstream(data_ + "/before-kill.txt") << "x";
    const int pid = HostPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The dead host's mount answers nothing until someone cleans it up.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    struct stat st {};
    while (stat(data_.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Older kernels say "not connected", newer ones "connection aborted".
    EXPECT_TRUE(errno == ENOTCONN || errno == ECONNABORTED) << errno;

    ASSERT_TRUE(VeskLoad()) << "the next load cleans up: " << VeskGetErrorCode();
    EXPECT_TRUE(MountedAt(data_));
    EXPECT_EQ(ReadFile(data_ + "/before-kill.txt"), "x");

    // Killed again, and this time only unloaded: the unload cleans up too.
    ASSERT_EQ(kill(HostPid(), SIGKILL), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
    EXPECT_FALSE(MountedAt(data_));
    EXPECT_EQ(ReadFile(data_ + "/before-kill.txt"), "x");
}

TEST_F(HostLifecycleTest, UnloadingWhileAClientIsConnectedEndsItsConnection) {
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteThroughAnotherProcess());
    EXPECT_GT(g_events.load(), 0);

    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode() << ReadFile(root_ + "/vesk/run/host.log");
    EXPECT_FALSE(MountedAt(data_));
    const auto gone = std::chrono::steady_clock::now() + 30s;
    while (g_portFailures.load() == 0 && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(g_portFailures.load(), 1) << "the client learns that the port went away";
    EXPECT_TRUE(VeskUninitialize());
    EXPECT_EQ(ReadFile(data_ + "/seen.txt"), "hi\n");
}

// Nice value and scheduling policy of every thread of a process, from /proc/<pid>/task.
struct ThreadPriority {
    int nice = 0;
    int policy = 0;
};
std::vector<ThreadPriority> ThreadPriorities(int pid) {
    std::vector<ThreadPriority> found;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string stat = ReadFile(task.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // Fields after the command's closing parenthesis, starting at the third (state).
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> field(1 + 2);  // fields 1 and 2 precede the parenthesis' end
        std::string value;
        while (fields >> value) {
            field.push_back(value);
        }
        if (field.size() > 41) {
            found.push_back({std::stoi(field[19]), std::stoi(field[41])});
        }
    }
    return found;
}

TEST_F(HostLifecycleTest, TheThreadsThatCarryRecordsRunAsBackgroundWork) {
    unsetenv("VESK_BACKGROUND_NICE");  // the default, 10
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteThroughAnotherProcess());
    ASSERT_GT(g_events.load(), 0);

    int background = 0;
    int normal = 0;
    for (const ThreadPriority& thread : ThreadPriorities(HostPid())) {
        if (thread.policy == SCHED_BATCH && thread.nice == 10) {
            ++background;
        } else if (thread.policy == SCHED_OTHER && thread.nice == 0) {
            ++normal;
        } else {
            ADD_FAILURE() << "a host thread with policy " << thread.policy << " and nice "
                          << thread.nice;
        }
    }
    // At least the driver's delivery thread, the port's acceptor, the connection's reader and
    // its pump; the main thread and the FUSE workers, which processes wait for, stay as they are.
    EXPECT_GE(background, 4);
    EXPECT_GE(normal, 2);
    EXPECT_TRUE(VeskUninitialize());
}

TEST_F(HostLifecycleTest, AUserOutsideTheSocketsGroupCannotConnect) {
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody, with no supplementary group: neither root nor in the socket's group.
        std::uint32_t result = 0xFFFFFFFF;
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            result = VeskInitialize(0, nullptr, &CountEvent, &CountEvent, nullptr)
                         ? 0
                         : VeskGetErrorCode();
        }
        (void)!write(pipeFds[1], &result, sizeof result);
        _exit(0);
    }
    close(pipeFds[1]);
    std::uint32_t result = 0;
    ASSERT_EQ(read(pipeFds[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(result, 5u) << "access denied";
}

}  // namespace
