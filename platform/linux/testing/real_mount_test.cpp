/*
 * Skips a test unless it runs as root, and also unless /dev/fuse can be read and written when FUSE
 * is needed; otherwise gives it a fresh directory under /tmp and deletes that tree afterwards.
 */
#include "real_mount_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace real_mounts {

bool MountedAt(const std::string& directory) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth field of a mountinfo line is the mount point, and the filesystem type follows
        // the " - " separator, which the search below matches on.
        fields >> id >> parent >> device >> root >> point;
        if (point == directory && line.find(" - fuse.vesk ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void RealMountTest::SetUp() {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    if (needs_ == Needs::RootAndFuse && access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs /dev/fuse for real FUSE mounts";
    }
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    root_ = pattern;
    // mkdtemp creates the directory with mode 0700, so it must be widened before other users can
    // pass through it.
    chmod(root_.c_str(), 0755);
}

void RealMountTest::TearDown() {
    // root_ stays empty when SetUp skipped or failed before mkdtemp, and the error_code overload
    // keeps a failed removal from throwing out of TearDown.
    if (!root_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

}  // namespace real_mounts
