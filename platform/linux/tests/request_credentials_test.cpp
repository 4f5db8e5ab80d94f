// The worker's identity switch: a switch refused at any step leaves the thread exactly as it was,
// and a thread whose return to its own identity failed is repaired before it serves again. Root
// only (only root may switch).
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "request_credentials.h"

namespace linux_fuse {
namespace {

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool operator==(const Identity&) const = default;
};

Identity Now() {
    Identity now{static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))),
                 static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))), {}};
    const long count = syscall(SYS_getgroups, 0, nullptr);
    now.groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0) {
        syscall(SYS_getgroups, count, now.groups.data());
    }
    return now;
}

const Credentials kNobody{65534, 65534, {100, 65534}};  // in the order the kernel keeps

TEST(CredentialScope, ARefusedStepLeavesTheWorkerAsItWas) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const Identity own = Now();
    {
        CredentialScope scope(kNobody);
        ASSERT_TRUE(scope.ok());
        EXPECT_EQ(Now(), (Identity{65534, 65534, {100, 65534}}));
    }
    EXPECT_EQ(Now(), own);
    for (CredentialStep step : {CredentialStep::Groups, CredentialStep::Gid, CredentialStep::Uid}) {
        SCOPED_TRACE(static_cast<int>(step));
        FailNextCredentialSwitch(step);
        {
            CredentialScope scope(kNobody);
            EXPECT_FALSE(scope.ok());
            EXPECT_EQ(Now(), own) << "inside the refused scope";
        }
        EXPECT_EQ(Now(), own);
    }
}

TEST(CredentialScope, AFailedReturnIsRepairedBeforeTheNextRequest) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const Identity own = Now();
    FailNextCredentialSwitch(CredentialStep::Restore);
    { CredentialScope scope(kNobody); }
    EXPECT_NE(Now(), own) << "the forced failure left the worker as the caller";
    {
        const Credentials other{1000, 1000, {}};
        CredentialScope scope(other);
        ASSERT_TRUE(scope.ok());
        EXPECT_EQ(Now(), (Identity{1000, 1000, {}})) << "none of the last caller's groups remain";
    }
    EXPECT_EQ(Now(), own);
}

}  // namespace
}  // namespace linux_fuse
