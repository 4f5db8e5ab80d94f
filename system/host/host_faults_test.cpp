// The real host under faults: a client killed in the middle of a stream, the state directory's
// file system full, a watched volume's file system full, a burst of short processes, the host
// killed while it loads and while it unloads. Whatever happens, the host keeps serving (or the
// next load recovers it), nothing is reported wrongly and no BPF program stays behind. Root only: the host loads BPF programs and mounts file systems.
#include <fcntl.h>
#include <signal.h>
#include <linux/bpf.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "vesk/vesklib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using host_testing::ReadFile;

std::string RunOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    return output;
}

// The BPF programs a process holds, by id: what its descriptors of programs and links name.
std::set<std::uint32_t> ProgramsHeldBy(int pid) {
    std::set<std::uint32_t> ids;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (target != "anon_inode:bpf-prog" && target != "anon_inode:bpf_link") {
            continue;
        }
        std::istringstream info(ReadFile(proc + "/fdinfo/" + entry.path().filename().string()));
        std::string key;
        std::uint32_t value = 0;
        while (info >> key) {
            if (key == "prog_id:" && info >> value) {
                ids.insert(value);
            }
        }
    }
    return ids;
}

bool ProgramExists(std::uint32_t id) {
    union bpf_attr attr {};
    attr.prog_id = id;
    const long fd = syscall(SYS_bpf, BPF_PROG_GET_FD_BY_ID, &attr, sizeof attr);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return true;
    }
    return false;
}

std::string Narrow(const VeskChar* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

// What a client saw: one line per record, and the process records by pid.
struct Seen {
    std::uint32_t category = 0;
    std::uint32_t operation = 0;
    std::uint32_t status = 0;
    std::uint32_t processId = 0;
    std::string name;
};
std::mutex g_lock;
std::vector<Seen> g_seen;
std::atomic<int> g_portFailures{0};

void Take(void*, const VeskNotification* n, const VeskOperationData* d) {
    Seen seen{n->Category, n->Operation, n->Status, n->ProcessId, Narrow(n->Name)};
    if (n->Category == VeskCategoryProcess && d != nullptr) {
        seen.processId = d->Process.ProcessId;
    }
    std::lock_guard lock(g_lock);
    g_seen.push_back(std::move(seen));
}

VeskBool OnStatus(void*, std::uint32_t event, std::uint32_t, uintptr_t) {
    if (event == VeskEventPortFailed) {
        ++g_portFailures;
    }
    return 0;
}

template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<Seen> SeenSoFar() {
    std::lock_guard lock(g_lock);
    return g_seen;
}

// Root alone: the observed volumes' tests need no /dev/fuse (the interposed ones check for it).
class HostFaultTest : public host_testing::HostProgramTest {
  protected:
    HostFaultTest() : HostProgramTest("vesk-host-faults", Needs::Root) {}

    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::lock_guard lock(g_lock);
        g_seen.clear();
        g_portFailures = 0;
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        if (connected_) {
            VeskUninitialize();
        }
        VeskUnload();
        ExpectNoProgramLeft();
        for (const std::string& mount : mounts_) {
            umount2(mount.c_str(), MNT_DETACH);
        }
        HostProgramTest::TearDown();
    }

    // Offers data_ (observed unless interposed) and installs the driver; nothing is loaded yet.
    void Install(bool interposed = false) {
        ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ +
                               (interposed ? " --interpose" : "") + " >/dev/null")
                                  .c_str()),
                  0);
        const std::u16string image = Image();
        ASSERT_TRUE(VeskInstall(nullptr, image.c_str(), 0, u"265000", 0)) << VeskGetErrorCode();
    }

    // A tmpfs of `size` over `directory`, taken down at the end.
    void SmallFileSystem(const std::string& directory, const std::string& size) {
        fs::create_directories(directory);
        ASSERT_EQ(mount("tmpfs", directory.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()),
                  0)
            << strerror(errno);
        mounts_.push_back(directory);
    }

    // Loads the driver and notes the host's BPF programs, which must all be gone once it ends.
    bool Load() {
        if (!VeskLoad()) {
            return false;
        }
        const std::set<std::uint32_t> held = ProgramsHeldBy(HostPid());
        programs_.insert(held.begin(), held.end());
        return true;
    }

    void ExpectNoProgramLeft() {
        // The kernel frees a detached program after an RCU grace period: give it a moment.
        std::set<std::uint32_t> left;
        (void)WaitUntil([&] {
            left.clear();
            for (std::uint32_t id : programs_) {
                if (ProgramExists(id)) {
                    left.insert(id);
                }
            }
            return left.empty();
        }, 5s);
        EXPECT_TRUE(left.empty()) << left.size() << " programs of the host stayed loaded";
    }

    void Connect() {
        ASSERT_TRUE(VeskInitialize(0, &OnStatus, &Take, &Take, nullptr)) << VeskGetErrorCode();
        connected_ = true;
        ASSERT_TRUE(VeskActivate()) << VeskGetErrorCode();
    }

    std::string Log() { return ReadFile(root_ + "/vesk/run/host.log"); }

    bool SawWriteTo(const std::string& name) {
        for (const Seen& s : SeenSoFar()) {
            if (s.category == VeskCategoryFileSystem && s.operation == VeskOpWrite &&
                s.name.size() >= name.size() &&
                s.name.compare(s.name.size() - name.size(), name.size(), name) == 0) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> mounts_;
    std::set<std::uint32_t> programs_;
    bool connected_ = false;
};

// vesk_event_sink as a child process: lines to its input, lines from its output.
class EventSinkProcess {
  public:
    EventSinkProcess() {
        int toSink[2];
        int fromSink[2];
        if (pipe(toSink) != 0) {
            return;
        }
        if (pipe(fromSink) != 0) {
            close(toSink[0]);
            close(toSink[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toSink[0], 0);
            dup2(fromSink[1], 1);
            close(toSink[1]);
            close(fromSink[0]);
            execl(VESK_EVENT_SINK, VESK_EVENT_SINK, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toSink[0]);
        close(fromSink[1]);
        input_ = toSink[1];
        output_ = fdopen(fromSink[0], "r");
    }
    ~EventSinkProcess() {
        CloseInput();
        if (output_ != nullptr) {
            std::fclose(output_);
        }
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    EventSinkProcess(const EventSinkProcess&) = delete;
    EventSinkProcess& operator=(const EventSinkProcess&) = delete;

    // -1 when it could not be started.
    pid_t pid() const { return output_ != nullptr ? pid_ : -1; }
    bool Say(const std::string& line) {
        const std::string text = line + "\n";
        return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // The next line it printed, with its newline; "" once it printed nothing more.
    std::string Line() {
        char text[128] = {};
        return std::fgets(text, sizeof text, output_) != nullptr ? std::string(text) : std::string();
    }
    // The end of its input: it prints its counts and ends.
    void CloseInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    // Waits for it to end; false when it was not this test's child.
    bool Reap() {
        int status = 0;
        reaped_ = waitpid(pid_, &status, 0) == pid_;
        return reaped_;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    bool reaped_ = false;
};

// A client killed outright in the middle of a stream: the host drops its connection and serves
// the next client at once, which hears of new activity.
TEST_F(HostFaultTest, AClientKilledMidStreamLeavesTheHostServingTheNext) {
    Install();
    ASSERT_TRUE(Load()) << VeskGetErrorCode();
    EventSinkProcess sink;
    ASSERT_GE(sink.pid(), 0);
    ASSERT_EQ(sink.Line(), "ready\n") << "the sink connects";

    // A stream the sink is taking when it dies.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::ofstream(data_ + "/stream-" + std::to_string(i % 500)) << i;
        }
    });
    std::this_thread::sleep_for(300ms);
    // Stopped first, so that records pile up behind its full socket; then killed.
    ASSERT_EQ(kill(sink.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(kill(sink.pid(), SIGKILL), 0);
    ASSERT_TRUE(sink.Reap());

    // The next client: connected within a few seconds (the host notices the dead socket),
    // while the stream goes on.
    const auto killed = std::chrono::steady_clock::now();
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() - killed < 5s) {
        connected = VeskInitialize(0, &OnStatus, &Take, &Take, nullptr);
        if (!connected) {
            std::this_thread::sleep_for(50ms);
        }
    }
    stop = true;
    writer.join();
    ASSERT_TRUE(connected) << VeskGetErrorCode() << Log();
    connected_ = true;
    ASSERT_TRUE(VeskActivate()) << VeskGetErrorCode();
    std::ofstream(data_ + "/after.txt") << "after";
    EXPECT_TRUE(WaitUntil([&] { return SawWriteTo("/after.txt"); })) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("the client disconnected"), std::string::npos) << log;
    // What waited for the dead client is dropped, and said so.
    EXPECT_NE(log.find("records waiting for it were dropped"), std::string::npos) << log;
    EXPECT_EQ(kill(HostPid(), 0), 0) << "the host is alive";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif
#else
constexpr bool kSanitizedMemory = false;
#endif

// The host's resident memory in KiB.
long ResidentKib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// A client that stops taking events while a large stream goes on: the driver's queue holds its
// bound (set small through the host's environment), the host's memory stays under the bound plus
// a constant, the drops are announced in the host's log and counted, and once the client reads
// again it gets the rest: every reported operation is either received or counted as lost.
TEST_F(HostFaultTest, AStalledClientMeetsTheQueueBoundAndEveryRecordIsAccountedFor) {
    constexpr long kBoundMib = 4;
    Install(/*interposed=*/true);  // records carry whole 64 KiB writes: the bound is met quickly
    setenv("VESK_EVENT_QUEUE_MIB", std::to_string(kBoundMib).c_str(), 1);
    const bool loaded = Load();
    unsetenv("VESK_EVENT_QUEUE_MIB");
    ASSERT_TRUE(loaded) << VeskGetErrorCode();
    EventSinkProcess sink;
    ASSERT_GE(sink.pid(), 0);
    ASSERT_EQ(sink.Line(), "ready\n");
    ASSERT_TRUE(sink.Say("stall"));
    ASSERT_EQ(sink.Line(), "stalled\n");

    // 200 MiB in 64 KiB writes, 50 times the bound, while the host's memory is watched.
    const int host = HostPid();
    const long before = ResidentKib(host);
    std::atomic<bool> writing{true};
    std::atomic<long> most{before};
    std::thread watch([&] {
        while (writing) {
            most = std::max(most.load(), ResidentKib(host));
            std::this_thread::sleep_for(20ms);
        }
    });
    {
        const int fd = open((data_ + "/stream.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        const std::string block(64 << 10, 'q');
        for (int i = 0; fd >= 0 && i < 3200; ++i) {
            ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        }
        close(fd);
    }
    writing = false;
    watch.join();
    RecordProperty("host_growth_kib", std::to_string(most - before));
    // AddressSanitizer keeps freed blocks in quarantine (256 MiB) before reusing them, so a
    // sanitized host's size says nothing about the bound; the plain build checks it.
    if (!kSanitizedMemory) {
        EXPECT_LT(most - before, (kBoundMib + 32) * 1024)
            << "the host grew by " << (most - before) / 1024 << " MiB over a " << kBoundMib
            << " MiB bound";
    }
    EXPECT_TRUE(WaitUntil([&] {
        return Log().find("the event queue holds its bound of 4 MiB") != std::string::npos;
    })) << Log();

    // The client reads again, and the end of the full spell is announced with its count.
    ASSERT_TRUE(sink.Say("resume"));
    ASSERT_EQ(sink.Line(), "resumed\n");
    EXPECT_TRUE(WaitUntil([&] {
        return Log().find("the event queue has room again") != std::string::npos;
    }, 20s)) << Log();
    std::ofstream(data_ + "/after.txt") << "after";  // passes behind the rest
    std::this_thread::sleep_for(500ms);
    sink.CloseInput();
    const std::string events = sink.Line();
    const std::string accounting = sink.Line();
    ASSERT_TRUE(sink.Reap());
    unsigned long long received = 0, reported = 0, lost = 0;
    ASSERT_EQ(std::sscanf(accounting.c_str(), "accounting %llu %llu %llu", &received, &reported,
                          &lost),
              3)
        << events << accounting;
    EXPECT_GT(lost, 0u) << "the stream did not meet the bound";
    EXPECT_GT(received, 0u);
    EXPECT_LE(received, reported);
    EXPECT_LE(reported - received, lost) << "reported operations neither received nor counted";
    EXPECT_EQ(kill(host, 0), 0) << "the host is alive";
}

// A client whose callback blocks while 100 000 records are produced: the library's queue holds
// its bound (set small through the client's environment) and stops reading, so the client's
// memory stays under that bound plus a constant, the driver's own queue fills and counts what it
// drops, and once the callback returns every record was received or counted as lost, and new
// records arrive in the order they were made.
TEST_F(HostFaultTest, AStalledClientStaysWithinItsQueueBoundAndCatchesUpInOrder) {
    constexpr long kClientBoundMib = 4;
    Install(/*interposed=*/true);  // each write's record carries its 1 KiB
    setenv("VESK_EVENT_QUEUE_MIB", "16", 1);
    const bool loaded = Load();
    unsetenv("VESK_EVENT_QUEUE_MIB");
    ASSERT_TRUE(loaded) << VeskGetErrorCode();
    setenv("VESK_CLIENT_QUEUE_MIB", std::to_string(kClientBoundMib).c_str(), 1);
    EventSinkProcess sink;
    unsetenv("VESK_CLIENT_QUEUE_MIB");
    ASSERT_GE(sink.pid(), 0);
    ASSERT_EQ(sink.Line(), "ready\n");
    ASSERT_TRUE(sink.Say("stall"));
    ASSERT_EQ(sink.Line(), "stalled\n");

    const long before = ResidentKib(sink.pid());
    std::atomic<bool> writing{true};
    std::atomic<long> most{before};
    std::thread watch([&] {
        while (writing) {
            most = std::max(most.load(), ResidentKib(sink.pid()));
            std::this_thread::sleep_for(20ms);
        }
    });
    {
        const int fd = open((data_ + "/stream.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        const std::string block(1024, 'q');
        for (int i = 0; fd >= 0 && i < 100'000; ++i) {
            ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        }
        close(fd);
    }
    std::this_thread::sleep_for(200ms);  // what was on its way settles
    writing = false;
    watch.join();
    RecordProperty("client_growth_kib", std::to_string(most - before));
    // The port's receive window (8 MiB) and the allocator's slack come on top of the bound.
    if (!kSanitizedMemory) {
        EXPECT_LT(most - before, (kClientBoundMib + 16) * 1024)
            << "the client grew by " << (most - before) / 1024 << " MiB over a "
            << kClientBoundMib << " MiB bound";
    }
    EXPECT_TRUE(WaitUntil([&] {
        return Log().find("the event queue holds its bound of 16 MiB") != std::string::npos;
    })) << "the driver's queue never filled: the client kept reading" << Log();

    ASSERT_TRUE(sink.Say("resume"));
    ASSERT_EQ(sink.Line(), "resumed\n");
    EXPECT_TRUE(WaitUntil([&] {
        return Log().find("the event queue has room again") != std::string::npos;
    }, 60s)) << Log();
    constexpr int kAfter = 200;
    for (int i = 0; i < kAfter; ++i) {
        std::ofstream(data_ + "/order-" + std::to_string(i)) << i;
    }
    std::this_thread::sleep_for(1s);
    sink.CloseInput();
    const std::string events = sink.Line();
    const std::string accounting = sink.Line();
    const std::string order = sink.Line();
    ASSERT_TRUE(sink.Reap());
    unsigned long long received = 0, reported = 0, lost = 0, ordered = 0, outOfOrder = 0;
    ASSERT_EQ(std::sscanf(accounting.c_str(), "accounting %llu %llu %llu", &received, &reported,
                          &lost),
              3)
        << events << accounting;
    ASSERT_EQ(std::sscanf(order.c_str(), "order %llu %llu", &ordered, &outOfOrder), 2) << order;
    EXPECT_GE(reported, 100'000u);
    EXPECT_GT(lost, 0u) << "the driver's queue dropped nothing";
    EXPECT_LE(reported - received, lost) << "reported operations neither received nor counted";
    EXPECT_EQ(ordered, static_cast<unsigned long long>(kAfter)) << "records made after the resume";
    EXPECT_EQ(outOfOrder, 0u);
}

// The watched directory itself goes away or moves while the driver is loaded: removed, renamed,
// or unmounted underneath. Where it really went, the host detaches the volume within a second or
// two and its log says why (its records would otherwise name files that are elsewhere now, or
// stop without a word), the client hears the volume's unmount, and the unload succeeds without
// touching what is mounted there now. An interposed volume's mount keeps its directory in place
// (EBUSY, as for any mount point) and goes on working.
TEST_F(HostFaultTest, AWatchedDirectoryThatGoesAwayIsDetachedWithAReason) {
    enum class Fault { Remove, Rename, Unmount };
    struct Case {
        const char* what;
        bool interposed;
        Fault fault;
        int error;        // what the removal, rename or unmount returned
        const char* why;  // in the log; nullptr: the volume stays
    };
    const Case cases[] = {
        {"observed, removed", false, Fault::Remove, 0, "its directory was removed or moved away"},
        {"observed, renamed", false, Fault::Rename, 0, "its directory was removed or moved away"},
        {"observed, unmounted underneath", false, Fault::Unmount, 0,
         "its directory was moved or replaced, or the file system under it was unmounted"},
        {"interposed, removed", true, Fault::Remove, EBUSY, nullptr},
        {"interposed, renamed", true, Fault::Rename, EBUSY, nullptr},
        {"interposed, unmounted underneath", true, Fault::Unmount, 0,
         "its mount was taken away underneath"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_);
        fs::create_directories(data_);
        if (c.fault == Fault::Unmount) {
            SmallFileSystem(data_, "4m");
        }
        std::ofstream(data_ + "/inside.txt") << "x";
        Install(c.interposed);
        ASSERT_TRUE(Load()) << VeskGetErrorCode();
        Connect();
        std::ofstream(data_ + "/before.txt") << "before";
        EXPECT_TRUE(WaitUntil([&] { return SawWriteTo("/before.txt"); })) << Log();
        int result = 0;
        switch (c.fault) {
            case Fault::Remove:
                fs::remove(data_ + "/before.txt");
                fs::remove(data_ + "/inside.txt");
                result = rmdir(data_.c_str()) == 0 ? 0 : errno;
                break;
            case Fault::Rename:
                result = rename(data_.c_str(), (data_ + "-moved").c_str()) == 0 ? 0 : errno;
                break;
            case Fault::Unmount:
                result = umount2(data_.c_str(), MNT_DETACH) == 0 ? 0 : errno;
                break;
        }
        EXPECT_EQ(result, c.error) << strerror(result);
        if (c.why != nullptr) {
            const std::string line = "the volume " + data_ + " is no longer watched: " + c.why;
            EXPECT_TRUE(WaitUntil([&] { return Log().find(line) != std::string::npos; }, 10s))
                << Log();
            EXPECT_TRUE(WaitUntil([&] {
                for (const Seen& seen : SeenSoFar()) {
                    if (seen.category == VeskCategoryFileSystem &&
                        (seen.operation == VeskOpUnmount || seen.operation == VeskOpDetach)) {
                        return true;
                    }
                }
                return false;
            })) << "the client heard nothing of the volume's end";
        } else {
            std::ofstream(data_ + "/after.txt") << "after";
            EXPECT_TRUE(WaitUntil([&] { return SawWriteTo("/after.txt"); })) << Log();
            EXPECT_EQ(Log().find("is no longer watched"), std::string::npos) << Log();
        }
        VeskUninitialize();
        connected_ = false;
        EXPECT_TRUE(VeskUnload()) << VeskGetErrorCode() << Log();
        if (c.interposed && c.fault == Fault::Unmount) {
            // What lay under the mount is still mounted: the unload left it alone.
            EXPECT_TRUE(fs::exists(data_ + "/inside.txt")) << "the file system under it went too";
        }
        if (c.fault == Fault::Rename && result == 0) {
            ASSERT_EQ(rename((data_ + "-moved").c_str(), data_.c_str()), 0);
        }
        for (const std::string& mount : mounts_) {
            umount2(mount.c_str(), MNT_DETACH);
        }
        mounts_.clear();
        VeskUninstall();
        ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes remove " + data_ +
                               " >/dev/null")
                                  .c_str()),
                  0);
        fs::remove(root_ + "/vesk/run/host.log");
        std::lock_guard lock(g_lock);
        g_seen.clear();
    }
}

// The state directory's file system is full: saving a rule fails with an error, the registry
// stays readable and whole, and the driver keeps reporting.
TEST_F(HostFaultTest, AFullStateFileSystemFailsASavedRuleAndBreaksNothingElse) {
    SmallFileSystem(root_ + "/vesk/state", "2m");
    Install();
    ASSERT_TRUE(Load()) << VeskGetErrorCode();
    Connect();

    // Fill what is left.
    {
        std::ofstream filler(root_ + "/vesk/state/filler", std::ios::binary);
        const std::string block(1 << 16, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    std::u16string pattern = u"*\\full-state-rule-";
    for (int i = 0; i < 200; ++i) {
        pattern.push_back(u'x');
    }
    pattern.push_back(u'*');
    // A rule for every file-system class, so that it cannot hide other events if kept in memory.
    VeskGuid id{};
    ASSERT_TRUE(VeskCreateId(&id, 0));
    bool failed = false;
    std::uint32_t error = 0;
    for (int i = 0; i < 50 && !failed; ++i) {
        pattern[pattern.size() - 2] = static_cast<char16_t>(u'a' + i % 26);
        failed = !VeskAddRule(id, pattern.c_str(), VeskCategoryFileSystem, 0xFFFFFFFF,
                              VESK_ANY_PROCESS, VeskRuleSave);
        error = VeskGetErrorCode();
    }
    EXPECT_TRUE(failed) << "saving rules to a full file system must fail";
    EXPECT_NE(error, 0u);

    // The driver keeps reporting, and once there is room again the registry is whole.
    VeskClearRules(VeskRuleStoreMemory);
    std::ofstream(data_ + "/still.txt") << "still watched";
    EXPECT_TRUE(WaitUntil([&] { return SawWriteTo("/still.txt"); }));
    fs::remove(root_ + "/vesk/state/filler");
    const std::string volumes = RunOutput(std::string(VESK_HOST_PROGRAM) + " volumes 2>&1");
    EXPECT_NE(volumes.find(data_), std::string::npos) << volumes;
    EXPECT_EQ(RunOutput("sqlite3 " + root_ + "/vesk/state/registry.db 'PRAGMA integrity_check' 2>&1"),
              "ok\n");
    EXPECT_TRUE(VeskAddRule(id, u"*\\after-room*", VeskCategoryFileSystem, 0xFFFFFFFF,
                            VESK_ANY_PROCESS, VeskRuleSave))
        << VeskGetErrorCode();
    EXPECT_TRUE(VeskDeleteRule(u"*\\after-room*", VeskRuleStoreBoth)) << VeskGetErrorCode();
}

// A watched volume's file system is full: the writer's ENOSPC is reported as a disk-full status
// on its write, on both kinds of volume, and the volume keeps working.
TEST_F(HostFaultTest, AFullVolumeReportsTheWritersDiskFull) {
    for (const bool interposed : {false, true}) {
        SCOPED_TRACE(interposed ? "interposed" : "observed");
        if (interposed && access("/dev/fuse", R_OK | W_OK) != 0) {
            continue;
        }
        if (interposed) {
            VeskUninitialize();
            connected_ = false;
            ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
            ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes remove " + data_ +
                                   " >/dev/null")
                                      .c_str()),
                      0);
            umount2(data_.c_str(), MNT_DETACH);
            mounts_.clear();
        }
        SmallFileSystem(data_, "1m");
        Install(interposed);
        ASSERT_TRUE(Load()) << VeskGetErrorCode();
        Connect();
        const std::string name = data_ + "/too-big.bin";
        const std::string command = "dd if=/dev/zero of=" + name + " bs=64k count=64 2>&1";
        const std::string output = RunOutput(command);
        EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
        EXPECT_TRUE(WaitUntil([&] {
            for (const Seen& s : SeenSoFar()) {
                if (s.operation == VeskOpWrite && s.status == 0xC000007F &&
                    s.name.find("too-big.bin") != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << "a write with STATUS_DISK_FULL";
        // Room again: the volume still works and is still watched.
        fs::remove(name);
        std::ofstream(data_ + "/small.txt") << "fits";
        EXPECT_TRUE(WaitUntil([&] { return SawWriteTo("/small.txt"); }));
        EXPECT_EQ(ReadFile(data_ + "/small.txt"), "fits");
    }
}

// A burst of short processes: every start and exit reaches the client, or is counted as lost.
TEST_F(HostFaultTest, EveryShortProcessOfABurstIsReportedOrCountedLost) {
    Install();
    ASSERT_TRUE(Load()) << VeskGetErrorCode();
    Connect();
    constexpr int kProcesses = 400;
    std::set<std::uint32_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(0);
        }
        children.insert(static_cast<std::uint32_t>(child));
        waitpid(child, nullptr, 0);
    }
    auto counted = [&](std::uint32_t operation) {
        std::set<std::uint32_t> seen;
        for (const Seen& s : SeenSoFar()) {
            if (s.category == VeskCategoryProcess && s.operation == operation &&
                children.count(s.processId) != 0) {
                seen.insert(s.processId);
            }
        }
        return seen.size();
    };
    std::uint64_t lost = 0;
    const bool accounted = WaitUntil([&] {
        lost = 0;
        VeskGetLostOperations(&lost);
        return counted(VeskOpProcessCreate) + lost >= kProcesses &&
               counted(VeskOpProcessExit) + lost >= kProcesses;
    });
    EXPECT_TRUE(accounted) << "starts " << counted(VeskOpProcessCreate) << ", exits "
                           << counted(VeskOpProcessExit) << ", lost " << lost << " of "
                           << kProcesses;
}

// The host killed while it loads, and while it unloads: the next load recovers, and after the
// last unload no mount and no program of ours stays.
TEST_F(HostFaultTest, AHostKilledDuringLoadOrUnloadIsRecoveredByTheNextLoad) {
    Install();  // observed: the host's programs are what must not stay behind
    for (const bool duringLoad : {true, false}) {
        SCOPED_TRACE(duringLoad ? "killed during the load" : "killed during the unload");
        if (!duringLoad) {
            ASSERT_TRUE(Load()) << VeskGetErrorCode();
        }
        const std::string pidPath = root_ + "/vesk/run/host.pid";
        std::thread action([&] {
            if (duringLoad) {
                (void)VeskLoad();
            } else {
                (void)VeskUnload();
            }
        });
        // Kill the host as soon as it shows itself (a load) or at once (an unload).
        int pid = 0;
        (void)WaitUntil([&] {
            pid = HostPid();
            return pid > 0;
        }, 10s);
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
        action.join();

        ASSERT_TRUE(Load()) << "the next load recovers: " << VeskGetErrorCode() << Log();
        EXPECT_EQ(kill(HostPid(), 0), 0);
        EXPECT_FALSE(programs_.empty()) << "the host's observer holds its programs";
        std::ofstream(data_ + "/recovered.txt") << "ok";
        EXPECT_EQ(ReadFile(data_ + "/recovered.txt"), "ok");
        ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
        ExpectNoProgramLeft();
    }
}

}  // namespace
