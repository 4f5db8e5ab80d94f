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
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

namespace linux_test {
namespace {

class ObservedVolumeTest : public ObservedDirectoryTest {
  protected:
    void TearDown() override {
        if (!interposed_.empty()) {
            EXPECT_EQ(linux_host::DetachVolume(interposed_), kernel::STATUS_SUCCESS);
        }
        ObservedDirectoryTest::TearDown();
    }

    // The records of the process, each as "operation name status [bytes]" with the directory's
    // part of names left out, so two directories' records compare.
    std::vector<std::string> Lines(std::uint32_t pid, const std::string& dir,
                                   bool withData = true) {
        return LinesOf(Records(), pid, dir, withData);
    }
    static std::vector<std::string> LinesOf(const std::vector<Record>& records, std::uint32_t pid,
                                            const std::string& dir, bool withData) {
        std::vector<std::string> lines;
        auto relative = [&](std::string name) {
            if (name.compare(0, dir.size(), dir) == 0) {
                name = "<dir>" + name.substr(dir.size());
            }
            return name;
        };
        for (const Record& r : records) {
            if (r.processId != pid || r.category != VeskCategoryFileSystem) {
                continue;
            }
            char line[160];
            std::snprintf(line, sizeof line, "op 0x%x status 0x%08x ", r.operation, r.status);
            std::string text = line + relative(r.name);
            if (!r.target.empty()) {
                text += " -> " + relative(r.target);
            }
            if (r.operation == VeskOpRead || r.operation == VeskOpWrite) {
                text += " requested " + std::to_string(Copy(r.data.Transfer.RequestedLength)) +
                        " at " + std::to_string(Copy(r.data.Transfer.Offset));
                if (withData) {
                    text += " data '" + std::string(r.bytes.begin(), r.bytes.end()) + "'";
                }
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

    std::string All() {
        std::string all;
        for (const Record& r : Records()) {
            all += Describe(r) + "\n";
        }
        return all;
    }

    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

    std::string interposed_;
};

TEST_F(ObservedVolumeTest, TheSameScriptGivesTheSameRecordsObservedAndInterposed) {
    interposed_ = MakeDirectory("interposed");
    ASSERT_EQ(linux_host::AttachVolume(interposed_, linux_host::VolumeMode::Interposed),
              kernel::STATUS_SUCCESS);
    // An interposed volume hears of a file's last close after close() returned (the kernel
    // sends it on its own), so a change by name right after a close could come first there; the
    // script puts other calls in between.
    const std::vector<std::string> script = {
        "create new.txt 644", "write f.txt hello", "read f.txt", "pwrite f.txt 3 XYZ",
        "pread f.txt 1 4", "append f.txt more", "write f.txt again", "write h.txt other",
        "read new.txt", "rename f.txt g.txt", "read new.txt",
        "mkdir sub 755", "rmdir sub",
        // A file that was exchanged and has had a second name is named as the caller names it.
        "exchange g.txt h.txt", "link g.txt l.txt", "pause 200", "read new.txt", "chmod l.txt 600",
        "unlink l.txt", "truncate g.txt 2",
        "chmod g.txt 640", "chown g.txt 65534 65534", "utimes g.txt 1000000000 1200000000",
        "setxattr g.txt user.colour blue", "removexattr g.txt user.colour",
        "fsync g.txt !", "chmod h.txt 600",
        "read new.txt", "symlink g.txt s.lnk", "write last.txt end", "exit 0"};
    const std::string expectedOutput =
        "create ok\nwrite ok\nread ok hello\npwrite ok\npread ok elXY\nappend ok\nwrite ok\n"
        "write ok\nread ok\nrename ok\nread ok\nmkdir ok\nrmdir ok\n"
        "exchange ok\nlink ok\npause ok\nread ok\nchmod ok\nunlink ok\n"
        "truncate ok\nchmod ok\nchown ok\nutimes ok\nsetxattr ok\nremovexattr ok\n"
        "fsync ok\nchmod ok\nread ok\nsymlink ok\nwrite ok\n";

    std::uint32_t pids[2] = {0, 0};
    const std::string dirs[2] = {interposed_, observed_};
    for (int i = 0; i < 2; ++i) {
        const ChildResult child = RunActor(dirs[i], script);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        EXPECT_EQ(child.output, expectedOutput) << dirs[i];
        pids[i] = static_cast<std::uint32_t>(child.pid);
        ASSERT_TRUE(WaitForClose(pids[i], dirs[i] + "/last.txt")) << All();
    }
    // The interposed volume's records of changes by name may reach the client after those of
    // later calls: the records are compared as sets, each volume's in its own order.
    std::vector<std::string> lines[2];
    (void)WaitFor([&](const std::vector<Record>& all) {
        for (int i = 0; i < 2; ++i) {
            lines[i] = LinesOf(all, pids[i], dirs[i], false);
            std::sort(lines[i].begin(), lines[i].end());
        }
        return lines[0].size() >= lines[1].size();
    }, std::chrono::seconds(10));
    for (int i = 0; i < 2; ++i) {
        for (const Record& r : RecordsOf(pids[i])) {
            EXPECT_EQ(r.threadId, pids[i]) << Describe(r);
            EXPECT_EQ(r.sid, "S-1-22-1-0") << Describe(r);
        }
    }
    // Refusals the kernel decides before a file system is asked (a missing name, a name that
    // exists for an exclusive create or a no-replace rename, permissions) reach only the
    // observer; the script has none.
    EXPECT_EQ(Join(lines[1]), Join(lines[0]));
    // The observer's records come in the order of the calls, with the first bytes of the data.
    const std::vector<std::string> observed = Lines(pids[1], observed_);
    const std::vector<std::string> transfers[] = {
        {"requested 5 at 0 data 'hello'"}, {"requested 4096 at 0 data 'hello'"},
        {"requested 3 at 3 data 'XYZ'"}, {"requested 4 at 1 data 'elXY'"},
        {"requested 4 at 6 data 'more'"}, {"requested 5 at 0 data 'again'"}};
    std::size_t at = 0;
    for (const auto& expected : transfers) {
        while (at < observed.size() && observed[at].find(expected[0]) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, observed.size()) << "missing or out of order: " << expected[0] << "\n"
                                       << Join(observed);
    }
}

// A client that takes data learns every byte a write moved on both kinds of volume: the write
// records' lengths add up to what was written, or a record cut at the observer's data cap says
// so and how many bytes moved. Up to the cap the observed record carries all the data.
TEST_F(ObservedVolumeTest, WrittenBytesAddUpWithDataOnBothKindsOfVolume) {
    interposed_ = MakeDirectory("interposed");
    ASSERT_EQ(linux_host::AttachVolume(interposed_, linux_host::VolumeMode::Interposed),
              kernel::STATUS_SUCCESS);
    constexpr std::uint64_t kSizes[] = {5000, 1u << 20};
    constexpr std::uint64_t kCap = 64u << 10;
    for (const std::string& dir : {observed_, interposed_}) {
        const ChildResult child =
            RunActor(dir, {"fill small.bin 5000", "fill large.bin 1048576", "exit 0"});
        ASSERT_EQ(child.exitCode, 0) << child.output;
        const auto pid = static_cast<std::uint32_t>(child.pid);
        ASSERT_TRUE(WaitForClose(pid, dir + "/large.bin")) << All();
        for (const std::uint64_t size : kSizes) {
            const std::string file = dir + (size == 5000 ? "/small.bin" : "/large.bin");
            SCOPED_TRACE(file);
            std::uint64_t moved = 0, carried = 0;
            bool cut = false;
            for (const Record& r : RecordsOf(pid)) {
                if (r.operation != VeskOpWrite || r.name != file) {
                    continue;
                }
                const std::uint32_t flags = Copy(r.data.Transfer.Flags);
                const std::uint32_t length = Copy(r.data.Transfer.Length);
                ASSERT_NE(flags & 0x8, 0u) << "the data came with it: " << Describe(r);
                ASSERT_EQ(r.bytes.size(), length);
                for (std::size_t i = 0; i < r.bytes.size(); ++i) {
                    const std::uint64_t at = static_cast<std::uint64_t>(Copy(r.data.Transfer.Offset)) + i;
                    ASSERT_EQ(r.bytes[i], static_cast<std::uint8_t>('a' + at % 26)) << "byte " << at;
                }
                if ((flags & VeskTransferDataCut) != 0) {
                    cut = true;
                    EXPECT_EQ(length, kCap) << "cut at the cap";
                    moved += r.transferred;
                } else {
                    EXPECT_EQ(r.transferred, length);
                    moved += length;
                }
                carried += length;
            }
            EXPECT_EQ(moved, size) << All();
            const bool observed = dir == observed_;
            EXPECT_EQ(cut, observed && size > kCap);
            EXPECT_EQ(carried, observed ? std::min(size, kCap) : size);
        }
    }
}

TEST_F(ObservedVolumeTest, RefusalsTheKernelDecidesAreReportedWithTheirStatus) {
    const ChildResult owner = RunActor(
        observed_, {"write secret hush", "chmod secret 600", "rename-noreplace secret secret",
                    "exit 0"});
    ASSERT_EQ(owner.exitCode, 0);
    EXPECT_EQ(owner.output, "write ok\nchmod ok\nrename-noreplace EEXIST\n");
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
    })) << All();
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.processId == static_cast<std::uint32_t>(owner.pid) && r.operation == VeskOpRename;
        });
    })) << All();
    EXPECT_EQ(Lines(static_cast<std::uint32_t>(owner.pid), observed_).back(),
              "op 0x800 status 0xc0000035 <dir>/secret -> <dir>/secret S-1-22-1-0");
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
    // A create, then the cleanup and the close, of each.
    EXPECT_EQ(kinds, (std::vector<std::string>{"1 /a.txt", "1 /b.txt", "2 /a.txt", "2 /a.txt",
                                               "2 /b.txt", "2 /b.txt"}));
    // The process records name it and its exit code.
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.category == VeskCategoryProcess && r.processId == pid &&
                   r.operation == VeskOpProcessExit;
        });
    })) << All();
}

// Activity outside every volume never reaches the host. The client's threads (those its
// connection names) are excluded in the kernel: here the client runs inside the host, whose own
// threads are never observed anyway, so what is checked is that the host tells the kernel side
// exactly the threads the connection named (the engine's dispatch and receive threads).
class ClientThreadsTest : public ObservedVolumeTest {
  protected:
    void OnRecord(const Record&) override { dispatchThread_ = static_cast<std::uint32_t>(gettid()); }
    std::atomic<std::uint32_t> dispatchThread_{0};
};

TEST_F(ClientThreadsTest, ActivityElsewhereLeavesNoRecordsAndTheClientsThreadsAreExcluded) {
    const std::string outside = MakeDirectory("outside");
    const ChildResult away =
        RunActor(outside, {"write x.txt elsewhere", "read x.txt", "read missing", "exit 0"});
    ASSERT_EQ(away.exitCode, 0);
    const ChildResult here = RunActor(observed_, {"write here.txt 1", "exit 0"});
    ASSERT_EQ(here.exitCode, 0);
    ASSERT_TRUE(WaitForClose(static_cast<std::uint32_t>(here.pid), observed_ + "/here.txt"));
    EXPECT_TRUE(RecordsOf(static_cast<std::uint32_t>(away.pid)).empty()) << All();
    const std::vector<std::uint32_t> excluded = linux_host::ObserverExcludedThreads();
    ASSERT_EQ(excluded.size(), 2u);
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), dispatchThread_.load()), excluded.end())
        << "the thread that runs the client's callbacks";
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
    linux_host::DrainObserver();  // the seeding's records are not the flood's
    const linux_host::ObserverCounts before = linux_host::ObserverStatistics();
    std::uint64_t clientLostBefore = 0;
    ASSERT_TRUE(VeskGetLostOperations(&clientLostBefore)) << VeskGetErrorCode();
    VeskLostOperations byKindBefore{};
    ASSERT_TRUE(VeskGetLostOperationsByKind(&byKindBefore)) << VeskGetErrorCode();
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
    linux_host::ObserverCounts counts = linux_host::ObserverStatistics();
    counts.handled -= before.handled;
    counts.lost -= before.lost;
    EXPECT_GT(counts.lost, 0u);
    // Each line of the script is an open, a write and a close: three records of the kernel's.
    // The client sees a create for the open, a write, and a cleanup and a close for the close.
    const std::uint64_t sent = 3 * (kWrites + 1);
    // A record or two besides the flood's may reach the ring while it runs (seen under
    // AddressSanitizer: one handled record that was not the child's): counted, but not here.
    const std::uint64_t seen = counts.handled + counts.lost;
    EXPECT_GE(seen, sent);
    EXPECT_LE(seen, sent + 4);
    const std::uint64_t others = seen > sent ? seen - sent : 0;
    std::uint64_t received = 0, closes = 0;
    for (const Record& r : RecordsOf(static_cast<std::uint32_t>(child.pid))) {
        (r.operation == VeskOpClose ? closes : received) += 1;
    }
    EXPECT_EQ(closes % 2, 0u);
    // Every record of the child's that was handled arrived. A file whose close was lost is closed
    // when its descriptor is next opened (no stream stays open for ever), so a lost close may
    // arrive all the same, as a cleanup and a close of the host's: at most one for each record
    // lost.
    const std::uint64_t arrived = received + closes / 2;
    EXPECT_GE(arrived + others, counts.handled);
    EXPECT_LE(arrived, counts.handled + counts.lost);
    // The client's statistics say as much.
    std::uint64_t clientLost = 0;
    ASSERT_TRUE(VeskGetLostOperations(&clientLost)) << VeskGetErrorCode();
    EXPECT_EQ(clientLost - clientLostBefore, counts.lost);
    // And say what was lost where: the flood's opens, writes and closes, at the full ring; never
    // more of a kind than were sent (and what others sent meanwhile).
    VeskLostOperations byKind{};
    ASSERT_TRUE(VeskGetLostOperationsByKind(&byKind)) << VeskGetErrorCode();
    EXPECT_EQ(byKind.Total - byKindBefore.Total, counts.lost);
    std::uint64_t flood = 0;
    for (const int kind : {VeskLostCreate, VeskLostWrite, VeskLostClose}) {
        const std::uint64_t n =
            byKind.Lost[VeskLostBufferFull][kind] - byKindBefore.Lost[VeskLostBufferFull][kind];
        EXPECT_LE(n, static_cast<std::uint64_t>(kWrites + 1) + others) << "kind " << kind;
        flood += n;
    }
    EXPECT_GT(byKind.Lost[VeskLostBufferFull][VeskLostWrite] -
                  byKindBefore.Lost[VeskLostBufferFull][VeskLostWrite],
              0u);
    EXPECT_LE(counts.lost - flood, others) << "all but what others lost is the flood's";
}

// Under load the records keep the kernel's time: a burst of writes while the host's threads are
// held back reaches the client late, but each record says when its call happened (within 1 ms of
// the writer's own clock readings around the call), not when the host got to it.
TEST_F(ObservedVolumeTest, RecordsKeepTheKernelsTimeHoweverLateTheHostTakesThem) {
    linux_host::DrainObserver();  // the seeding's records are not the burst's
    constexpr long kWrites = 100'000;
    const std::string clocks = root_ + "/clocks.bin";
    linux_host::HoldObserver(true);
    const ChildResult child = RunActor(
        observed_, {"timed-pwrites burst.bin " + std::to_string(kWrites) + " " + clocks, "exit 0"});
    ASSERT_EQ(child.exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // later still
    linux_host::HoldObserver(false);
    linux_host::DrainObserver();

    std::vector<std::int64_t> readings(2 * kWrites);
    std::ifstream in(clocks, std::ios::binary);
    in.read(reinterpret_cast<char*>(readings.data()),
            static_cast<std::streamsize>(readings.size() * sizeof(std::int64_t)));
    ASSERT_TRUE(in) << "the writer's clock readings";
    constexpr std::int64_t kMillisecond = 10'000;  // in 100 ns units
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& records) {
        std::size_t writes = 0;
        for (const Record& r : records) {
            writes += r.processId == static_cast<std::uint32_t>(child.pid) &&
                              r.category == VeskCategoryFileSystem && r.operation == VeskOpWrite
                          ? 1
                          : 0;
        }
        return writes >= static_cast<std::size_t>(kWrites);
    }, std::chrono::seconds(300))) << "every write's record arrives";
    long i = 0, outside = 0;
    std::int64_t worst = 0;
    for (const Record& r : RecordsOf(static_cast<std::uint32_t>(child.pid))) {
        if (r.operation != VeskOpWrite || i >= kWrites) {
            continue;
        }
        const std::int64_t before = readings[2 * i], after = readings[2 * i + 1];
        const std::int64_t off = r.time < before ? before - r.time : (r.time > after ? r.time - after : 0);
        worst = std::max(worst, off);
        outside += off > kMillisecond ? 1 : 0;
        ++i;
    }
    EXPECT_EQ(i, kWrites);
    EXPECT_EQ(outside, 0) << "records more than 1 ms from their call; the worst by "
                          << worst / 10 << " us";
}

}  // namespace
}  // namespace linux_test
