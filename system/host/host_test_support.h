// What the root tests of the real host program (its life cycle, its file services, its faults)
// share: the fixture that gives each test a state of its own and the built host, and what they
// read back from the machine.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "real_mount_test.h"

namespace host_testing {

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid of the host serving the state under `vesk` (a VESK_ROOT), 0 when none wrote its pidfile.
inline int HostPidUnder(const std::string& vesk) {
    std::ifstream pidfile(vesk + "/run/host.pid");
    int pid = 0;
    pidfile >> pid;
    return pid;
}

// A test of the host program: a real-mount test whose temporary directory holds the directory
// offered as a volume (data_) and the state (VESK_ROOT, root_/vesk), with VESK_HOST naming the
// host just built (VESK_HOST_PROGRAM, a definition of each test program).
class HostProgramTest : public real_mounts::RealMountTest {
  protected:
    explicit HostProgramTest(std::string prefix, Needs needs = Needs::RootAndFuse)
        : RealMountTest(std::move(prefix), needs) {}

    // A derived SetUp calls it first and returns when IsSkipped() or HasFatalFailure().
    void SetUp() override {
        RealMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        data_ = root_ + "/data";
        std::filesystem::create_directories(data_);
        setenv("VESK_ROOT", (root_ + "/vesk").c_str(), 1);
        setenv("VESK_HOST", VESK_HOST_PROGRAM, 1);
    }
    // A derived TearDown calls it last.
    void TearDown() override {
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HOST");
        RealMountTest::TearDown();
    }

    int HostPid() const { return HostPidUnder(root_ + "/vesk"); }

    // The driver image to register: a copy in the test's own directory, which root owns, since the
    // host loads only an image no one but root could have changed (the build tree may be anyone's).
    std::u16string Image() {
        const std::string copy = root_ + "/image/vesk.sys";
        if (!std::filesystem::exists(copy)) {
            std::filesystem::create_directories(root_ + "/image");
            std::filesystem::copy_file(VESK_DRIVER_IMAGE, copy);
        }
        return std::u16string(copy.begin(), copy.end());
    }

    std::string data_;
};

}  // namespace host_testing
