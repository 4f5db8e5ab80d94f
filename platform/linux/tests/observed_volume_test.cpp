// Observed volumes on the real kernel: the same script of file operations in an observed and in
// an interposed directory gives the client the same records, except where the two ways of
// watching differ by nature (README, "Observed and interposed volumes"); closes of files a process
// still had open when it ended; identities of processes gone before their records were read;
// nothing from outside every volume or from the client's own threads; losses counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

namespace linux_test {
namespace {

class ObservedVolumeTest : public HostTest {
  protected:
    void SetUp() override {
        observe_ = true;
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        observed_ = MakeDirectory("observed");
        ASSERT_EQ(linux_host::AttachVolume(observed_, linux_host::VolumeMode::Observed),
                  kernel::STATUS_SUCCESS);
    }
    void TearDown() override {
        for (const std::string& dir : {observed_, interposed_}) {
            if (!dir.empty()) {
                EXPECT_EQ(linux_host::DetachVolume(dir), kernel::STATUS_SUCCESS);
            }
        }
        HostTest::TearDown();
    }

    // The records of the process, each as "operation name status [bytes]" with the directory's
    // part of names left out, so two directories' records compare.
    std::vector<std::string> Lines(std::uint32_t pid, const std::string& dir) {
        std::vector<std::string> lines;
        auto relative = [&](std::string name) {
            if (name.compare(0, dir.size(), dir) == 0) {
                name = "<dir>" + name.substr(dir.size());
            }
            return name;
        };
        for (const Record& r : RecordsOf(pid)) {
            char line[160];
            std::snprintf(line, sizeof line, "op 0x%x status 0x%08x ", r.operation, r.status);
            std::string text = line + relative(r.name);
            if (!r.target.empty()) {
                text += " -> " + relative(r.target);
            }
            if (r.operation == VeskOpRead || r.operation == VeskOpWrite) {
                text += " requested " + std::to_string(Copy(r.data.Transfer.RequestedLength)) +
                        " at " + std::to_string(Copy(r.data.Transfer.Offset)) + " data '" +
                        std::string(r.bytes.begin(), r.bytes.end()) + "'";
            }
            text += " " + r.sid;
            lines.push_back(text);
        }
        return lines;
    }

    // Waits until the process's records end with the close of the named file.
    bool WaitForClose(std::uint32_t pid, const std::string& name) {
        linux_host::DrainObserver();
        return WaitFor([&](const std::vector<Record>& all) {
            for (const Record& r : all) {
                if (r.processId == pid && r.operation == VeskOpClose && r.name == name) {
                    return true;
                }
            }
            return false;
        });
    }

    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

    std::string observed_;
    std::string interposed_;
};

TEST_F(ObservedVolumeTest, TheSameScriptGivesTheSameRecordsObservedAndInterposed) {
    interposed_ = MakeDirectory("interposed");
    ASSERT_EQ(linux_host::AttachVolume(interposed_, linux_host::VolumeMode::Interposed),
              kernel::STATUS_SUCCESS);
    const std::vector<std::string> script = {
        "create new.txt 644", "write f.txt hello", "read f.txt", "pwrite f.txt 3 XYZ",
        "pread f.txt 1 4", "append f.txt more", "write f.txt again", "rename f.txt g.txt",
        "write h.txt other", "exchange g.txt h.txt", "link g.txt l.txt", "unlink l.txt",
        "mkdir sub 755", "rmdir sub", "truncate g.txt 2", "chmod g.txt 640",
        "chown g.txt 65534 65534", "utimes g.txt 1000000000 1200000000",
        "setxattr g.txt user.colour blue", "removexattr g.txt user.colour", "fsync g.txt !",
        "symlink g.txt s.lnk", "rename-noreplace h.txt g.txt", "write last.txt end", "exit 0"};
    const std::string expectedOutput =
        "create ok\nwrite ok\nread ok hello\npwrite ok\npread ok elXY\nappend ok\nwrite ok\n"
        "rename ok\nwrite ok\nexchange ok\nlink ok\nunlink ok\nmkdir ok\nrmdir ok\ntruncate ok\n"
        "chmod ok\nchown ok\nutimes ok\nsetxattr ok\nremovexattr ok\nfsync ok\nsymlink ok\n"
        "rename-noreplace EEXIST\nwrite ok\n";

    std::vector<std::string> lines[2];
    const std::string dirs[2] = {interposed_, observed_};
    for (int i = 0; i < 2; ++i) {
        const ChildResult child = RunActor(dirs[i], script);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        EXPECT_EQ(child.output, expectedOutput) << dirs[i];
        const auto pid = static_cast<std::uint32_t>(child.pid);
        ASSERT_TRUE(WaitForClose(pid, dirs[i] + "/last.txt")) << Join(Lines(pid, dirs[i]));
        lines[i] = Lines(pid, dirs[i]);
        for (const Record& r : RecordsOf(pid)) {
            EXPECT_EQ(r.threadId, pid) << Describe(r);
            EXPECT_EQ(r.sid, "S-1-22-1-0") << Describe(r);
        }
    }
    // A refusal the file system underneath decides reaches an interposed volume too (here the
    // no-replace rename); the kernel's own refusals (a missing name, a name that exists for an
    // exclusive create, permissions) reach only the observer. The script has none of the latter.
    EXPECT_EQ(Join(lines[1]), Join(lines[0]));
}

TEST_F(ObservedVolumeTest, RefusalsTheKernelDecidesAreReportedWithTheirStatus) {
    ASSERT_EQ(RunActor(observed_, {"write secret hush", "chmod secret 600", "exit 0"}).exitCode, 0);
    const ChildResult child = RunActor(observed_,
                                       {"read secret", "read missing.txt", "create secret 644",
                                        "unlink secret", "mkdir . 755", "exit 0"},
                                       "65534:65534");
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output,
              "read EACCES\nread ENOENT\ncreate EEXIST\nunlink EACCES\nmkdir EEXIST\n");
    const auto pid = static_cast<std::uint32_t>(child.pid);
    linux_host::DrainObserver();
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::count_if(all.begin(), all.end(), [&](const Record& r) {
                   return r.processId == pid;
               }) >= 5;
    })) << Join(Lines(pid, observed_));
    EXPECT_EQ(Join(Lines(pid, observed_)),
              "op 0x1 status 0xc0000022 <dir>/secret S-1-22-1-65534\n"
              "op 0x1 status 0xc0000034 <dir>/missing.txt S-1-22-1-65534\n"
              "op 0x1 status 0xc0000035 <dir>/secret S-1-22-1-65534\n"
              "op 0x200 status 0xc0000022 <dir>/secret S-1-22-1-65534\n"
              "op 0x1 status 0xc0000035 <dir> S-1-22-1-65534\n");
}

TEST_F(ObservedVolumeTest, AProcessThatEndsWithFilesOpenGetsTheirClosesAsItself) {
    ASSERT_EQ(RunActor(observed_, {"write a.txt 1", "write b.txt 2", "exit 0"}).exitCode, 0);
    // The observer reads nothing while the child runs and ends: whatever it learns of the child
    // comes from the records, not from a /proc entry that is gone.
    linux_host::DrainObserver();
    linux_host::HoldObserver(true);
    const ChildResult child =
        RunActor(observed_, {"setsid", "hold a.txt", "hold b.txt", "exit 3"}, "65534:65534");
    linux_host::HoldObserver(false);
    ASSERT_EQ(child.exitCode, 3);
    const auto pid = static_cast<std::uint32_t>(child.pid);
    ASSERT_TRUE(WaitForClose(pid, observed_ + "/b.txt")) << Join(Lines(pid, observed_));
    ASSERT_TRUE(WaitForClose(pid, observed_ + "/a.txt")) << Join(Lines(pid, observed_));
    std::vector<std::string> kinds;
    for (const Record& r : RecordsOf(pid)) {
        EXPECT_EQ(r.sid, "S-1-22-1-65534") << Describe(r);
        EXPECT_EQ(r.sessionId, pid) << "the session the child made: " << Describe(r);
        kinds.push_back(std::to_string(r.operation) + " " + r.name.substr(observed_.size()));
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"1 /a.txt", "1 /b.txt", "2 /a.txt", "2 /b.txt"}));
    // The process records name it and its exit code.
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.category == VeskCategoryProcess && r.processId == pid &&
                   r.operation == VeskOpProcessExit;
        });
    }));
}

// The client's threads (those its connection names) write into the volume from the record
// callback; the observer never sees those writes, while the same write from another thread is
// reported.
class ClientThreadsTest : public ObservedVolumeTest {
  protected:
    void OnRecord(const Record& r) override {
        if (r.name == observed_ + "/trigger" && r.operation == VeskOpClose && !wrote_.exchange(true)) {
            std::ofstream(observed_ + "/from-client") << "client";
        }
    }
    std::atomic<bool> wrote_{false};
};

TEST_F(ClientThreadsTest, TheClientsOwnThreadsAndActivityElsewhereLeaveNoRecords) {
    const std::string outside = MakeDirectory("outside");
    ASSERT_EQ(RunActor(outside, {"write x.txt elsewhere", "read x.txt", "exit 0"}).exitCode, 0);
    ASSERT_EQ(RunActor(observed_, {"write trigger 1", "exit 0"}).exitCode, 0);
    linux_host::DrainObserver();
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>&) { return wrote_.load(); }));
    std::ofstream(observed_ + "/from-test") << "test";  // this thread is not the client's
    linux_host::DrainObserver();
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.name == observed_ + "/from-test" && r.operation == VeskOpClose;
        });
    }));
    for (const Record& r : Records()) {
        EXPECT_EQ(r.name.find(outside), std::string::npos) << Describe(r);
        EXPECT_EQ(r.name.find("from-client"), std::string::npos) << Describe(r);
    }
}

// A flood of writes while the observer takes nothing, into a ring buffer of one page: what does
// not fit is counted, and what was sent is what arrived plus what was counted.
class TinyRingTest : public ObservedVolumeTest {
  protected:
    void SetUp() override {
        observerOptions_.ringBytes = 4096;
        observerOptions_.wakeupBytes = 1024;
        // Only the flood's records in the buffer: no process of the machine adds its own.
        observerOptions_.processEvents = false;
        ObservedVolumeTest::SetUp();
    }
};

TEST_F(TinyRingTest, EveryRecordThatDidNotFitIsCounted) {
    linux_host::HoldObserver(true);
    std::vector<std::string> script = {"write flood.txt start"};
    constexpr int kWrites = 200;
    for (int i = 0; i < kWrites; ++i) {
        script.push_back("pwrite flood.txt " + std::to_string(i) + " x");
    }
    script.push_back("exit 0");
    const ChildResult child = RunActor(observed_, script);
    ASSERT_EQ(child.exitCode, 0);
    linux_host::HoldObserver(false);
    linux_host::DrainObserver();
    const linux_host::ObserverCounts counts = linux_host::ObserverStatistics();
    EXPECT_GT(counts.lost, 0u);
    // Each line of the script is an open, a write and a close: three records of the kernel's,
    // each one record of the client's (the close's cleanup and close make one record).
    const std::uint64_t sent = 3 * (kWrites + 1);
    EXPECT_EQ(counts.handled + counts.lost, sent);
    const auto received = RecordsOf(static_cast<std::uint32_t>(child.pid)).size();
    EXPECT_EQ(received + counts.lost, sent);
}

}  // namespace
}  // namespace linux_test
