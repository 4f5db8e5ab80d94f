/*
 * Exercises TInstanceMarker with two temporary directories standing in for the session and machine
 * scopes. Shared locks from two markers coexist, and IsRunning's exclusive probe fails while
 * either marker holds them.
 */
#include "app/instance_marker.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace nimbrel {
namespace {

TEST(InstanceMarker, MarksWhileAnyViewerRunsAndNeverStopsASecondOne) {
    QTemporaryDir session;
    QTemporaryDir machine;
    const std::vector<std::filesystem::path> directories = {session.path().toStdString(),
                                                            machine.path().toStdString()};
    EXPECT_FALSE(TInstanceMarker::IsRunning(directories[0]));
    auto first = std::make_unique<TInstanceMarker>(directories);
    auto second = std::make_unique<TInstanceMarker>(directories);
    EXPECT_EQ(first->Held(), 2);
    EXPECT_EQ(second->Held(), 2);
    EXPECT_TRUE(TInstanceMarker::IsRunning(directories[0]));
    EXPECT_TRUE(TInstanceMarker::IsRunning(directories[1]));
    // With the first marker gone, the second still holds its shared lock, so the mark still reads
    // as running. Only after both are released can the exclusive probe succeed.
    first.reset();
    EXPECT_TRUE(TInstanceMarker::IsRunning(directories[1]));
    second.reset();
    EXPECT_FALSE(TInstanceMarker::IsRunning(directories[0]));
    EXPECT_FALSE(TInstanceMarker::IsRunning(directories[1]));
}

TEST(InstanceMarker, ADirectoryThatCannotHoldAMarkIsLeftOut) {
    QTemporaryDir session;
    // The open fails for the missing directory, so that entry is skipped and only the session mark
    // is held.
    const TInstanceMarker marker({session.path().toStdString(), "/nonexistent/directory"});
    EXPECT_EQ(marker.Held(), 1);
}

}  // namespace
}  // namespace nimbrel
