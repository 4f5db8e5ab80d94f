// Which driver images the host may load: owners and modes of the image and of every directory
// above it, each fault named with its path. Root test: it hands files to other owners.
#include "image_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class ImageTrustTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to give files to other owners";
        }
        // Under /var/tmp (root's, sticky, writable by all): the sticky rule is part of every case.
        char name[] = "/var/tmp/vesk-image-trust-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        top_ = name;
        ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!top_.empty()) {
            fs::remove_all(top_);
        }
    }

    // top_/dir/vesk.sys, the directory and the image with these owners and modes.
    std::string Image(const std::string& dir, uid_t dirOwner, mode_t dirMode, uid_t fileOwner,
                      mode_t fileMode) {
        const std::string directory = top_ + "/" + dir;
        fs::create_directories(directory);
        const std::string image = directory + "/vesk.sys";
        std::ofstream(image) << "image";
        EXPECT_EQ(chown(image.c_str(), fileOwner, 0), 0);
        EXPECT_EQ(chmod(image.c_str(), fileMode), 0);
        EXPECT_EQ(chown(directory.c_str(), dirOwner, 0), 0);
        EXPECT_EQ(chmod(directory.c_str(), dirMode), 0);
        return image;
    }

    std::string top_;
};

TEST_F(ImageTrustTest, OnlyAnImageNoOneButRootCouldChangeIsTrusted) {
    const struct Case {
        const char* name;
        uid_t dirOwner;
        mode_t dirMode;
        uid_t fileOwner;
        mode_t fileMode;
        std::string fault;  // "" when trusted; else the fault after the case's directory
    } cases[] = {
        {"root's, as the package installs it", 0, 0755, 0, 0644, ""},
        {"read-only for everyone", 0, 0555, 0, 0444, ""},
        {"a user's image", 0, 0755, 1000, 0644, "/vesk.sys belongs to uid 1000, not root"},
        {"an image its group may write", 0, 0755, 0, 0664,
         "/vesk.sys is writable by its group (mode 0664)"},
        {"an image anyone may write", 0, 0755, 0, 0646,
         "/vesk.sys is writable by others (mode 0646)"},
        {"in a user's build tree", 1000, 0755, 0, 0644, " belongs to uid 1000, not root"},
        {"in a directory writable by others", 0, 0777, 0, 0644,
         " is writable by others (mode 0777)"},
        {"in a directory its group may write", 0, 0775, 0, 0644,
         " is writable by its group (mode 0775)"},
        {"in a sticky directory writable by all", 0, 01777, 0, 0644, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = "case" + std::to_string(n++);
        const std::string image = Image(dir, c.dirOwner, c.dirMode, c.fileOwner, c.fileMode);
        std::string fault;
        const bool trusted = vesk_host::ImageIsTrusted(image, -1, &fault);
        if (c.fault.empty()) {
            EXPECT_TRUE(trusted) << c.name << ": " << fault;
        } else {
            EXPECT_FALSE(trusted) << c.name;
            // The fault names the path that fails: the image, or its directory.
            EXPECT_EQ(fault, top_ + "/" + dir + c.fault) << c.name;
        }
    }
}

TEST_F(ImageTrustTest, ADirectoryHigherUpCountsAndADescriptorIsJudgedByItsFile) {
    const std::string image = Image("a/b", 0, 0755, 0, 0644);
    std::string fault;
    ASSERT_TRUE(vesk_host::ImageIsTrusted(image, -1, &fault)) << fault;
    ASSERT_EQ(chmod((top_ + "/a").c_str(), 0757), 0);
    EXPECT_FALSE(vesk_host::ImageIsTrusted(image, -1, &fault));
    EXPECT_EQ(fault, top_ + "/a is writable by others (mode 0757)");
    ASSERT_EQ(chmod((top_ + "/a").c_str(), 0755), 0);

    // A link from a user's directory to root's image: what is loaded is root's file.
    const std::string userDir = top_ + "/user";
    fs::create_directories(userDir);
    ASSERT_EQ(chown(userDir.c_str(), 1000, 1000), 0);
    fs::create_symlink(image, userDir + "/vesk.sys");
    const int fd = open((userDir + "/vesk.sys").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(vesk_host::ImageIsTrusted(userDir + "/vesk.sys", fd, &fault)) << fault;
    // The descriptor's file is judged, not what the name names by now.
    fs::remove(userDir + "/vesk.sys");
    std::ofstream(userDir + "/vesk.sys") << "swapped";
    ASSERT_EQ(chown((userDir + "/vesk.sys").c_str(), 1000, 1000), 0);
    EXPECT_TRUE(vesk_host::ImageIsTrusted(userDir + "/vesk.sys", fd, &fault)) << fault;
    close(fd);
    EXPECT_FALSE(vesk_host::ImageIsTrusted(userDir + "/vesk.sys", -1, &fault));
}

TEST_F(ImageTrustTest, AMissingImageIsNotTrusted) {
    std::string fault;
    EXPECT_FALSE(vesk_host::ImageIsTrusted(top_ + "/none/vesk.sys", -1, &fault));
    EXPECT_NE(fault.find(top_ + "/none/vesk.sys"), std::string::npos) << fault;
}

}  // namespace
