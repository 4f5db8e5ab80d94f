// What tests on real mounts share: they run only as root (most with /dev/fuse), each in a
// temporary directory of its own that is removed with everything in it afterwards, and they look
// for the host's mounts in the mount table.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace real_mounts {

// Whether one of the host's FUSE mounts (type "fuse.vesk") is at directory.
bool MountedAt(const std::string& directory);

class RealMountTest : public ::testing::Test {
  protected:
    enum class Needs { RootAndFuse, Root };
    // prefix names the temporary directory (/tmp/<prefix>-XXXXXX).
    explicit RealMountTest(std::string prefix, Needs needs = Needs::RootAndFuse)
        : prefix_(std::move(prefix)), needs_(needs) {}

    // Skips the test unless it may run; otherwise makes root_ (mode 0755: other users walk
    // through it). A derived SetUp calls it first and returns when IsSkipped() or
    // HasFatalFailure().
    void SetUp() override;
    // Removes root_ and what is in it. A derived TearDown calls it last.
    void TearDown() override;

    std::string root_;

  private:
    std::string prefix_;
    Needs needs_;
};

}  // namespace real_mounts
