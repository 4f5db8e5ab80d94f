/*
 * Tests the volume configuration at two levels: the pure decisions (CheckNewVolume and the
 * multi-string encoding) directly, and the whole volumes command against the real machine
 * registry. The command tests need root and set VESK_ROOT inside a fresh temporary tree. They
 * drive RunVolumesCommand through Run, which clears the captured output before each call.
 */
#include "volume_config.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "volumes_command.h"

namespace host_config {
namespace {

// Table test of CheckNewVolume. conflict is compared only for refusals, so the third field of an
// allowed case only labels it.
TEST(VolumeConfig, NewVolumesAreCheckedAgainstTheConfiguredAndReservedOnes) {
    const std::vector<std::string> configured = {"/srv/data", "/home/ann"};
    const std::vector<std::string> reserved = {"/var/lib/vesk", "/run/vesk"};
    struct Case {
        const char* directory;
        VolumeError expected;
        const char* conflict;
        // Defaults to true, so only the last three cases test an observed volume.
        bool interposed = true;
    } cases[] = {
        {"/srv/other", VolumeError::None, ""},
        {"/srv/data2", VolumeError::None, "a shared prefix is not a parent"},
        {"/srv/data", VolumeError::AlreadyConfigured, "/srv/data"},
        {"/srv/data/sub", VolumeError::Overlaps, "/srv/data"},
        {"/home", VolumeError::Overlaps, "/home/ann"},
        {"/", VolumeError::Root, ""},
        {"/var/lib/vesk", VolumeError::Reserved, "/var/lib/vesk"},
        {"/var/lib", VolumeError::Reserved, "/var/lib/vesk"},
        {"/run/vesk/x", VolumeError::Reserved, "/run/vesk"},
        // Observed, the host's own directories may be watched (its threads are never reported);
        // "/" is the whole machine, so it overlaps every other volume.
        {"/var/lib/vesk", VolumeError::None, "", false},
        {"/", VolumeError::Overlaps, "/srv/data", false},
        {"/srv/data/sub", VolumeError::Overlaps, "/srv/data", false},
    };
    for (const Case& c : cases) {
        std::string conflict;
        EXPECT_EQ(CheckNewVolume(c.directory, configured, reserved, &conflict, c.interposed),
                  c.expected)
            << c.directory;
        if (c.expected != VolumeError::None) {
            EXPECT_EQ(conflict, c.conflict) << c.directory;
        }
    }
}

// The round trip keeps both the order and a name containing non-ASCII UTF-8 bytes, and the empty
// list survives as a lone terminator. The two malformed inputs reach the two refusals in
// DecodeVolumes: no zero code unit, and an odd byte count.
TEST(VolumeConfig, TheListKeepsItsOrderThroughTheRegistryAndMalformedDataIsRefused) {
    const std::vector<std::string> list = {"/srv/data", "/home/ann/caf\xc3\xa9"};
    std::vector<std::string> back;
    ASSERT_TRUE(DecodeVolumes(EncodeVolumes(list), &back));
    EXPECT_EQ(back, list);
    ASSERT_TRUE(DecodeVolumes(EncodeVolumes({}), &back));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(DecodeVolumes({'/', 0, 'a', 0}, &back)) << "no terminator";
    EXPECT_FALSE(DecodeVolumes({'/', 0, 0}, &back)) << "odd length";
}

class VolumeCommandTest : public ::testing::Test {
  protected:
    // Skips unless root, because the commands write the real registry. It creates data/sub for the
    // overlap case, other for a second volume, and vesk/state, which the command test expects to
    // be refused as the host's own state.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the registry is root's";
        }
        char pattern[] = "/tmp/vesk-volumes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The overwrite flag 1 replaces any VESK_ROOT already set; TearDown unsets it again.
        setenv("VESK_ROOT", (root_ + "/vesk").c_str(), 1);
        std::filesystem::create_directories(root_ + "/data/sub");
        std::filesystem::create_directories(root_ + "/other");
        std::filesystem::create_directories(root_ + "/vesk/state");
    }
    void TearDown() override {
        unsetenv("VESK_ROOT");
        if (!root_.empty()) {
            std::filesystem::remove_all(root_);
        }
    }
    // argv[0] is the command name, so Run({}) runs the bare list command.
    int Run(std::vector<const char*> args) {
        args.insert(args.begin(), "volumes");
        out_.str("");
        err_.str("");
        return RunVolumesCommand(static_cast<int>(args.size()), args.data(), out_, err_);
    }

    std::string root_;
    std::ostringstream out_, err_;
};

// Drives the command through its refusals while data is configured. After the first add, both
// data/sub and an observed "/" fail as overlaps with data.
TEST_F(VolumeCommandTest, AddListAndRemoveWithClearRefusals) {
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(out_.str(), "no volumes configured\n");
    const std::string data = root_ + "/data";
    const std::string spelled = root_ + "/other/../data/";  // the same directory
    EXPECT_EQ(Run({"add", spelled.c_str()}), 0) << err_.str();
    EXPECT_EQ(Run({"add", data.c_str()}), 1);
    EXPECT_NE(err_.str().find("already a volume"), std::string::npos) << err_.str();
    const std::string sub = data + "/sub";
    EXPECT_EQ(Run({"add", sub.c_str()}), 1);
    EXPECT_NE(err_.str().find("overlaps the volume " + data), std::string::npos) << err_.str();
    const std::string missing = root_ + "/missing";
    EXPECT_EQ(Run({"add", missing.c_str()}), 1);
    EXPECT_NE(err_.str().find("not an existing directory"), std::string::npos);
    const std::string state = root_ + "/vesk/state";
    EXPECT_EQ(Run({"add", state.c_str(), "--interpose"}), 1);
    EXPECT_NE(err_.str().find("keeps its own state"), std::string::npos) << err_.str();
    EXPECT_EQ(Run({"add", "/", "--interpose"}), 1);
    EXPECT_NE(err_.str().find("cannot be an interposed volume"), std::string::npos);
    // An observed "/" passes the root check but overlaps the configured data.
    EXPECT_EQ(Run({"add", "/"}), 1);
    EXPECT_NE(err_.str().find("overlaps the volume " + data), std::string::npos) << err_.str();
    // An unknown flag falls through to the usage text and exit code 2.
    EXPECT_EQ(Run({"add", data.c_str(), "--frobnicate"}), 2);
    const std::string other = root_ + "/other";
    EXPECT_EQ(Run({"add", other.c_str(), "--interpose"}), 0) << err_.str();

    EXPECT_EQ(Run({}), 0);
    // The listing shows add order and each volume's mode.
    EXPECT_EQ(out_.str(), data + " (observed)\n" + other + " (interposed)\n");

    // The odd spelling still resolves while data exists; the second removal then finds nothing.
    EXPECT_EQ(Run({"remove", spelled.c_str()}), 0) << err_.str();
    EXPECT_EQ(Run({"remove", data.c_str()}), 1);
    EXPECT_NE(err_.str().find("is not a volume"), std::string::npos);
    // A configured directory that has gone can still be removed by its name.
    std::filesystem::remove_all(other);
    // realpath fails for the deleted directory, so Canonical strips the trailing slash and the
    // stored text matches.
    EXPECT_EQ(Run({"remove", (other + "/").c_str()}), 0) << err_.str();
    std::vector<ConfiguredVolume> volumes;
    ASSERT_TRUE(ListConfiguredVolumes(&volumes));
    EXPECT_TRUE(volumes.empty());
    // Its mode went with it: added again, it is observed.
    std::filesystem::create_directories(other);
    EXPECT_EQ(Run({"add", other.c_str()}), 0);
    ASSERT_TRUE(ListConfiguredVolumes(&volumes));
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_FALSE(volumes[0].interposed);

    EXPECT_EQ(Run({"frobnicate"}), 2);
    EXPECT_NE(err_.str().find("usage:"), std::string::npos);
}

TEST_F(VolumeCommandTest, ChangesMadeAtTheSameTimeAreAllKept) {
    // Each change reads the list, checks and writes it back: without serialising them, two
    // writers each keep only their own addition.
    std::vector<std::string> directories;
    for (int i = 0; i < 8; ++i) {
        directories.push_back(root_ + "/parallel" + std::to_string(i));
        std::filesystem::create_directories(directories.back());
    }
    std::vector<std::thread> writers;
    std::vector<VolumeError> results(directories.size());
    for (std::size_t i = 0; i < directories.size(); ++i) {
        // Eight threads add at once. Each ListLock opens its own descriptor, and flock locks
        // belong to open file descriptions, so threads of one process also exclude each other.
        writers.emplace_back([&, i] { results[i] = AddVolume(directories[i]).error; });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    std::vector<std::string> listed;
    ASSERT_TRUE(ListVolumes(&listed));
    for (std::size_t i = 0; i < directories.size(); ++i) {
        EXPECT_EQ(results[i], VolumeError::None) << directories[i];
        // Compares against std::filesystem::canonical because the stored form comes from realpath
        // and may differ from the text under root_.
        EXPECT_NE(std::find(listed.begin(), listed.end(),
                            std::filesystem::canonical(directories[i]).string()),
                  listed.end())
            << directories[i];
    }
}

// Runs in a forked child because setresuid drops root for the whole process. Exit code 10 marks a
// failed drop, so it cannot be mistaken for the expected 4 that Report gives for AccessDenied.
TEST_F(VolumeCommandTest, OnlyRootMayChangeTheVolumes) {
    const std::string data = root_ + "/data";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresuid(65534, 65534, 65534) != 0) {
            _exit(10);
        }
        std::ostringstream out, err;
        const char* args[] = {"volumes", "add", data.c_str()};
        // _exit ends the child without running the test framework's teardown or atexit handlers.
        _exit(RunVolumesCommand(3, args, out, err));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
}  // namespace host_config
