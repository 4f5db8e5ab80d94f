// Which programs watch an observed volume, and what the host does on a kernel that cannot observe:
// the host asks the kernel (VESK_BPF_ABSENT simulates a kernel that lacks a feature), names the
// programs it chose in its log, and interposes the observed volumes when it cannot observe at all,
// saying so in its log and to `veskd load` (the registry's record), unless told to observe only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "vesk/vesklib.h"
#include "volume_config.h"

namespace {

using host_testing::ReadFile;
using real_mounts::MountedAt;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class HostObserverChoiceTest : public host_testing::HostProgramTest {
  protected:
    HostObserverChoiceTest() : HostProgramTest("vesk-host-choice") {}

    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        data_ = std::filesystem::canonical(data_).string();
        // Observed: the default.
        ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ + " >/dev/null")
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
        unsetenv("VESK_BPF_ABSENT");
        unsetenv("VESK_OBSERVED_ONLY");
        EXPECT_FALSE(MountedAt(data_)) << "a mount stayed behind";
        HostProgramTest::TearDown();
    }

    std::string Log() { return ReadFile(root_ + "/vesk/run/host.log"); }
    // The log from `from` on, once it holds `line` (the host writes its log through a thread of
    // its own, a moment after the load answered) or 10 s passed.
    std::string LogOnceItHas(std::size_t from, const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string log = Log().substr(from);
        while (log.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = Log().substr(from);
        }
        return log;
    }
};

TEST_F(HostObserverChoiceTest, TheHostLogNamesTheProgramsTheKernelsFeaturesChose) {
    struct Case {
        const char* absent;
        const char* line;
    };
    const Case cases[] = {
        {"", "observed volumes run the newest BPF programs\n"},
        {"bpf_loop,bpf_rdonly_cast",
         "observed volumes run the older kernels' BPF programs (this kernel lacks bpf_loop, "
         "bpf_rdonly_cast)\n"},
        {"bpf_task_pt_regs",
         "observed volumes run the older kernels' BPF programs (this kernel lacks "
         "bpf_task_pt_regs)\n"},
    };
    for (const Case& c : cases) {
        setenv("VESK_BPF_ABSENT", c.absent, 1);
        const std::size_t before = Log().size();
        ASSERT_TRUE(VeskLoad()) << c.absent << ": " << VeskGetErrorCode() << Log();
        const std::string log = LogOnceItHas(before, "observing " + data_ + "\n");
        EXPECT_EQ(Count(log, c.line), 1u) << c.absent << ":\n" << log;
        EXPECT_EQ(Count(log, "observing " + data_ + "\n"), 1u) << log;
        EXPECT_FALSE(MountedAt(data_)) << "observed, not interposed";
        ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
    }
}

TEST_F(HostObserverChoiceTest, AKernelThatCannotObserveHasTheVolumeInterposedUnlessObservedOnly) {
    const std::string reason = "this kernel has no BPF ring buffer (Linux 5.8 and later have it)";
    setenv("VESK_BPF_ABSENT", "ringbuf", 1);
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode() << Log();
    EXPECT_TRUE(MountedAt(data_)) << "interposed instead";
    std::string log = LogOnceItHas(0, "interposing " + data_ + "\n");
    EXPECT_EQ(Count(log, "volume " + data_ + " is interposed: this kernel cannot observe (" + reason +
                             ")\n"),
              1u)
        << log;
    std::vector<std::string> interposed;
    std::string why;
    ASSERT_TRUE(host_config::ListInterposedInstead(&interposed, &why));
    EXPECT_EQ(interposed, std::vector<std::string>{data_}) << "what veskd load tells its user";
    EXPECT_EQ(why, reason);
    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();

    // Observed only: the load fails and the log says why.
    setenv("VESK_OBSERVED_ONLY", "1", 1);
    const std::size_t before = Log().size();
    EXPECT_FALSE(VeskLoad());
    EXPECT_NE(VeskGetErrorCode(), 0u);
    log = LogOnceItHas(before, "observed volumes cannot be watched: ");
    EXPECT_EQ(Count(log, "observed volumes cannot be watched: " + reason), 1u) << log;
    EXPECT_FALSE(MountedAt(data_));
    VeskUnload();

    // A kernel that observes clears the record.
    unsetenv("VESK_OBSERVED_ONLY");
    unsetenv("VESK_BPF_ABSENT");
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode() << Log();
    EXPECT_FALSE(MountedAt(data_));
    ASSERT_TRUE(host_config::ListInterposedInstead(&interposed, &why));
    EXPECT_TRUE(interposed.empty());
    EXPECT_EQ(why, "");
}

}  // namespace
