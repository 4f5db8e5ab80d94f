// Which container did it, on the real kernel through the real host: processes placed in cgroups
// named as each container runtime names them (made here under the cgroup v2 mount, removed
// afterwards), a process in a new mount namespace that reaches the watched directory through a
// bind mount elsewhere, and a chrooted one, each write into the observed directory; `veskd mon
// --json` names their cgroup, container, pod and the path they used, and the engine's
// VeskGetProcessContext answers the same, also once the process has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "mountinfo.h"
#include "vesk/vesklib.h"

namespace {

using namespace std::chrono_literals;
using host_testing::ReadFile;

const std::string kId = "3f2a9c1b7e4d5a6b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d";
const std::string kUid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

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

// The cgroup v2 hierarchy as this host mounts it ("/sys/fs/cgroup", or "/sys/fs/cgroup/unified"
// on a hybrid machine); "" without one.
std::string CgroupV2Mount() {
    for (const auto& entry : mounts::ParseMountInfo(ReadFile("/proc/self/mountinfo"))) {
        if (entry.fsType == "cgroup2") {
            return entry.mountPoint;
        }
    }
    return {};
}

// A child that does its part (in the child, between fork and _exit: system calls only), says so
// on a pipe and then stays alive until the test ends it, so that it is there when asked about.
class Child {
  public:
    template <typename Part>
    explicit Child(Part part) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            const char status = part() ? 'y' : 'n';
            (void)!write(ready[1], &status, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char status = 'n';
        ok_ = pid_ > 0 && read(ready[0], &status, 1) == 1 && status == 'y';
        close(ready[0]);
    }
    ~Child() { End(); }
    void End() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t Pid() const { return pid_; }
    bool Ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Writes text to the file at path; in a child, so system calls only.
bool WriteFile(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, "x", 1) == 1;
    close(fd);
    return written;
}

bool JoinCgroup(const char* procs) {
    const int fd = open(procs, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool joined = write(fd, "0", 1) == 1;  // "0": the writing process
    close(fd);
    return joined;
}

class HostContainerContextTest : public host_testing::HostProgramTest {
  protected:
    HostContainerContextTest() : HostProgramTest("vesk-host-context", Needs::Root) {}

    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        cgroupMount_ = CgroupV2Mount();
        if (cgroupMount_.empty()) {
            GTEST_SKIP() << "no cgroup v2 hierarchy is mounted";
        }
        data_ = std::filesystem::canonical(data_).string();
        ASSERT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ +
                               " >/dev/null").c_str()), 0);
        const std::u16string image = Image();
        ASSERT_TRUE(VeskInstall(nullptr, image.c_str(), 0, u"265000", 0)) << VeskGetErrorCode();
        ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
        parent_ = cgroupMount_ + "/vesk-test-" + std::to_string(getpid());
    }

    void TearDown() override {
        StopMonitor();
        // Deepest first: a cgroup goes only once it has no children and no processes.
        if (!parent_.empty() && std::filesystem::exists(parent_)) {
            std::vector<std::string> made;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(parent_)) {
                if (entry.is_directory()) {
                    made.push_back(entry.path().string());
                }
            }
            std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
            for (const auto& directory : made) {
                rmdir(directory.c_str());
            }
            EXPECT_EQ(rmdir(parent_.c_str()), 0) << parent_ << " stayed";
        }
        if (!root_.empty()) {
            VeskUnload();
        }
        HostProgramTest::TearDown();
    }

    // A cgroup below the test's own, its path inside the hierarchy ("/vesk-test-1/docker/<id>").
    std::string MakeCgroup(const std::string& below) {
        const std::string directory = parent_ + below;
        std::filesystem::create_directories(directory);
        return directory.substr(cgroupMount_.size());
    }

    void StartMonitor() {
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        const std::string out = root_ + "/mon.jsonl";
        const std::string err = root_ + "/mon.err";
        monitor_ = fork();
        if (monitor_ == 0) {
            dup2(input[0], 0);  // dup2 clears close-on-exec on the copy
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            execl(VESK_VESKD, "veskd", "mon", "--json", "w", nullptr);
            _exit(127);
        }
        close(input[0]);
        monitorInput_ = input[1];
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(err).find("Press any key") != std::string::npos; }))
            << ReadFile(err);
    }
    void StopMonitor() {
        if (monitor_ > 0) {
            (void)!write(monitorInput_, "q", 1);
            close(monitorInput_);
            waitpid(monitor_, nullptr, 0);
            monitor_ = -1;
        }
    }
    // The monitor's write records by the file's name, once all of them came.
    std::map<std::string, nlohmann::json> WritesTo(const std::vector<std::string>& names) {
        std::map<std::string, nlohmann::json> found;
        (void)WaitUntil([&] {
            std::istringstream lines(ReadFile(root_ + "/mon.jsonl"));
            std::string line;
            while (std::getline(lines, line)) {
                const auto record = nlohmann::json::parse(line, nullptr, false);
                if (record.is_discarded() || !record.contains("name") || !record["name"].is_string()) {
                    continue;
                }
                const std::string name = record["name"];
                for (const auto& wanted : names) {
                    if (name == data_ + "/" + wanted) {
                        found[wanted] = record;
                    }
                }
            }
            return found.size() == names.size();
        });
        return found;
    }

    std::string cgroupMount_;
    std::string parent_;
    pid_t monitor_ = -1;
    int monitorInput_ = -1;
};

TEST_F(HostContainerContextTest, ProcessesInRuntimesCgroupsAreNamedWithTheirContainer) {
    struct Case {
        std::string file;
        std::string cgroup;  // below the test's cgroup
        std::string runtime, id, name, pod;
    };
    const std::string podSlice = "kubepods-besteffort-pod1b4e28ba_2fa1_11d2_883f_0016d3cca427.slice";
    const std::vector<Case> cases = {
        {"docker.txt", "/system.slice/docker-" + kId + ".scope", "docker", kId, "", ""},
        {"dockerfs.txt", "/docker/" + kId, "docker", kId, "", ""},
        {"containerd.txt", "/kubepods.slice/kubepods-besteffort.slice/" + podSlice +
                               "/cri-containerd-" + kId + ".scope", "containerd", kId, "", kUid},
        {"crio.txt", "/kubepods.slice/" + podSlice + "/crio-" + kId + ".scope", "crio", kId, "", kUid},
        {"podman.txt", "/machine.slice/libpod-" + kId + ".scope/container", "podman", kId, "", ""},
        {"pod.txt", "/kubepods/besteffort/pod" + kUid + "/" + kId, "cri", kId, "", kUid},
        {"nspawn.txt", "/machine.slice/systemd-nspawn@web\\x2d1.service/payload", "nspawn", "web-1",
         "web-1", ""},
        {"plain.txt", "/user.slice", "", "", "", ""},
    };
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    std::vector<std::unique_ptr<Child>> children;
    std::vector<std::string> files;
    std::map<std::string, std::string> cgroupOf;
    for (const Case& c : cases) {
        const std::string cgroup = MakeCgroup(c.cgroup);
        cgroupOf[c.file] = cgroup;
        const std::string procs = cgroupMount_ + cgroup + "/cgroup.procs";
        const std::string file = data_ + "/" + c.file;
        children.push_back(std::make_unique<Child>(
            [&] { return JoinCgroup(procs.c_str()) && WriteFile(file.c_str()); }));
        ASSERT_TRUE(children.back()->Ok()) << c.cgroup;
        files.push_back(c.file);
    }
    const auto writes = WritesTo(files);
    // The engine's own answer for a process that has ended since (the host keeps it).
    const pid_t endedPid = children.front()->Pid();
    for (auto& child : children) {
        child->End();
    }
    StopMonitor();
    ASSERT_EQ(writes.size(), files.size()) << ReadFile(root_ + "/mon.jsonl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const nlohmann::json& record = writes.at(c.file);
        EXPECT_EQ(record["cgroup"], cgroupOf[c.file]);
        if (c.runtime.empty()) {
            EXPECT_TRUE(record["container"].is_null()) << record.dump();
        } else {
            ASSERT_TRUE(record["container"].is_object()) << record.dump();
            EXPECT_EQ(record["container"]["runtime"], c.runtime);
            EXPECT_EQ(record["container"]["id"], c.id);
            if (c.name.empty()) {
                EXPECT_TRUE(record["container"]["name"].is_null());
            } else {
                EXPECT_EQ(record["container"]["name"], c.name);
            }
        }
        if (c.pod.empty()) {
            EXPECT_TRUE(record["pod"].is_null()) << record.dump();
        } else {
            EXPECT_EQ(record["pod"], c.pod);
        }
        EXPECT_FALSE(record.contains("path_in_ns")) << "the host's own namespace and root";
    }

    // Once the host heard of the exit, it says the process ended and still answers.
    VeskProcessContext* context = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        VeskFreeProcessContext(context);
        context = nullptr;
        return VeskGetProcessContext(static_cast<std::uint32_t>(endedPid), &context) &&
               (context->Flags & VeskContextEnded) != 0;
    })) << VeskGetErrorCode();
    ASSERT_NE(context->Runtime, nullptr);
    EXPECT_EQ(std::u16string(context->Runtime), u"docker");
    struct stat st {};
    ASSERT_EQ(stat((cgroupMount_ + cgroupOf["docker.txt"]).c_str(), &st), 0);
    EXPECT_EQ(context->CgroupId, st.st_ino);
    VeskFreeProcessContext(context);
}

TEST_F(HostContainerContextTest, AnotherMountNamespaceAndAChrootReportThePathTheyUsed) {
    const std::string elsewhere = root_ + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string viaBind = elsewhere + "/ns.txt";
    const std::string dataPath = data_;
    const std::string jail = std::filesystem::canonical(root_).string();
    const std::string inJail = "/" + std::filesystem::path(data_).filename().string() + "/jail.txt";
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    Child unshared([&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(dataPath.c_str(), elsewhere.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               WriteFile(viaBind.c_str());
    });
    ASSERT_TRUE(unshared.Ok());
    Child chrooted([&] { return chroot(jail.c_str()) == 0 && chdir("/") == 0 && WriteFile(inJail.c_str()); });
    ASSERT_TRUE(chrooted.Ok());
    const auto writes = WritesTo({"ns.txt", "jail.txt"});
    VeskProcessContext* context = nullptr;
    ASSERT_TRUE(VeskGetProcessContext(static_cast<std::uint32_t>(unshared.Pid()), &context));
    EXPECT_NE(context->Flags & VeskContextOtherMountNamespace, 0u);
    struct stat own {};
    ASSERT_EQ(stat("/proc/self/ns/mnt", &own), 0);
    EXPECT_NE(context->MountNamespaceId, own.st_ino);
    VeskFreeProcessContext(context);
    unshared.End();
    chrooted.End();
    StopMonitor();
    ASSERT_EQ(writes.size(), 2u) << ReadFile(root_ + "/mon.jsonl");
    // The host's name stays the record's name; the process's own path beside it.
    EXPECT_EQ(writes.at("ns.txt")["path_in_ns"], viaBind) << writes.at("ns.txt").dump();
    EXPECT_EQ(writes.at("jail.txt")["path_in_ns"], inJail) << writes.at("jail.txt").dump();
    EXPECT_FALSE(std::filesystem::exists(viaBind)) << "the bind mount stayed in its namespace";
}

}  // namespace
