// Which close is an open file's last, through dups, forks, close-on-exec, close_range and exits.
#include "descriptor_tables.h"

#include <gtest/gtest.h>

namespace linux_observer {
namespace {

using Files = std::vector<std::uint64_t>;

TEST(DescriptorTables, AFileClosesWithItsLastDescriptorAcrossDupsAndForks) {
    DescriptorTables t;
    Files released;
    t.Add(100, 3, 0xA, false, &released);
    t.Add(100, 4, 0xA, false, &released);  // dup
    t.Fork(100, 200);                      // the child holds both as well
    EXPECT_EQ(t.DescriptorsOf(0xA), 4u);
    t.Close(100, 3, &released);
    t.Close(100, 4, &released);
    EXPECT_TRUE(released.empty()) << "the child still has it";
    t.Close(200, 4, &released);
    EXPECT_TRUE(released.empty());
    t.Close(200, 3, &released);
    EXPECT_EQ(released, Files{0xA});
    EXPECT_EQ(t.Files(), 0u);
    EXPECT_EQ(t.Processes(), 0u);
    t.Close(200, 3, &released);  // a close of nothing known changes nothing
    EXPECT_EQ(released, Files{0xA});
}

TEST(DescriptorTables, ExecClosesOnlyCloseOnExecAndExitClosesEverything) {
    DescriptorTables t;
    Files released;
    t.Add(7, 3, 0xA, true, &released);
    t.Add(7, 4, 0xB, false, &released);
    t.Add(7, 5, 0xC, false, &released);
    t.SetCloseOnExec(7, 5, true);  // fcntl F_SETFD
    t.Exec(7, &released);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (Files{0xA, 0xC}));
    released.clear();
    t.Exit(7, &released);
    EXPECT_EQ(released, Files{0xB});
    EXPECT_EQ(t.FileOf(7, 4), 0u);
}

TEST(DescriptorTables, CloseRangeClosesOrMarksAndAReusedDescriptorReleasesItsFormerFile) {
    DescriptorTables t;
    Files released;
    for (int fd = 3; fd <= 6; ++fd) {
        t.Add(9, fd, 0x10 + static_cast<std::uint64_t>(fd), false, &released);
    }
    t.CloseRange(9, 5, 4294967295U, true, &released);  // CLOSE_RANGE_CLOEXEC only marks
    EXPECT_TRUE(released.empty());
    t.CloseRange(9, 0, 3, false, &released);
    EXPECT_EQ(released, Files{0x13});
    released.clear();
    // A close that never arrived: the descriptor now names another file, the old one is gone.
    t.Add(9, 4, 0x99, false, &released);
    EXPECT_EQ(released, Files{0x14});
    released.clear();
    // The same file under the same descriptor again (a seed after an open) changes nothing.
    t.Add(9, 4, 0x99, false, &released);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(t.DescriptorsOf(0x99), 1u);
    t.Exec(9, &released);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (Files{0x15, 0x16}));
}

TEST(DescriptorTables, AForkOverAnUnseenExitStartsFromTheParentsTable) {
    DescriptorTables t;
    Files released;
    t.Add(50, 3, 0xA, false, &released);
    t.Add(60, 3, 0xB, false, &released);  // pid 60 ended without its exit being seen
    t.Fork(50, 60);                       // and the id came back as the parent's child
    EXPECT_EQ(t.FileOf(60, 3), 0xAu);
    EXPECT_EQ(t.DescriptorsOf(0xB), 0u);
    EXPECT_EQ(t.DescriptorsOf(0xA), 2u);
}

}  // namespace
}  // namespace linux_observer
