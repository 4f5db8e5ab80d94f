/*
 * Tests the event properties dialog against a controller with one user and one process registered.
 * It checks the four info rows and the details row of a write, then the details caption and value
 * for each kind.
 */
#include "event_properties/event_properties.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "ctrl/ctrl.h"
#include "settings/date_time.h"
#include "tree/file_oper_item.h"

namespace nimbrel {
namespace {

class EventPropertiesTest : public ::testing::Test {
  protected:
    // The dialog reads names through the global Ctrl, so Ctrl points at this fixture's controller
    // during the test and is cleared afterwards.
    void SetUp() override {
        Ctrl = &FCtrl;
        FCtrl.UserList().Add(1, "alice");
        FCtrl.ProcList().Add(2, "make");
    }
    void TearDown() override { Ctrl = nullptr; }

    // Proc defaults to 2, the registered process; any other id has no name.
    static TFileOperItem Event(TOperKind Kind, const std::string& Data, std::uint64_t Proc = 2) {
        TFileOperItem item;
        item.SetKind(Kind);
        item.SetUserID(1);
        item.SetProcID(Proc);
        item.SetTimeStamp(EncodeDateTime(2021, 6, 7, 8, 9));
        item.SetOperData(Data);
        return item;
    }

    TCtrl FCtrl;
};

TEST_F(EventPropertiesTest, ShowsTheEventInfoAndTheDetailsOfItsKind) {
    const TFileOperItem write = Event(okWrite, "2048");
    const TfmEventProperties dialog(write);
    ASSERT_EQ(dialog.lvEventProperties->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.lvEventProperties->topLevelItem(0)->text(0), "Event Info");
    EXPECT_EQ(dialog.lvEventProperties->topLevelItem(1)->text(0), "Event Details");
    const std::pair<const char*, const char*> info[] = {{"Operation", "Write"},
                                                        {"User", "alice"},
                                                        {"Process", "make"},
                                                        {"Time", "2021-06-07 08:09"}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(dialog.Caption(0, row), info[row].first);
        EXPECT_EQ(dialog.Value(0, row), info[row].second);
    }
    EXPECT_EQ(dialog.Caption(1, 0), "Wrote");
    // 2048 bytes show as "2 kB". In the next test 1000 bytes show as "0.98 kB", which is 1000/1024
    // rounded to two places.
    EXPECT_EQ(dialog.Value(1, 0), "2 kB");
}

TEST_F(EventPropertiesTest, TheDetailsRowByKind) {
    struct {
        TOperKind Kind;
        const char* Data;
        const char* Caption;
        const char* Value;
    } const cases[] = {
        {okCreate, "1", "Outcome", "Rewritten"},
        {okRead, "1000", "Read", "0.98 kB"},
        {okMove, "C:\\b.txt", "Moved to", "C:\\b.txt"},
        {okLink, "C:\\l.txt", "Linked to", "C:\\l.txt"},
        {okAttributes, "33", "Set attributes", "AR"},
        {okDelete, "", "", ""},
        {okSecurity, "", "", ""},
    };
    // Delete and security have no details caption, so their details row has an empty caption and
    // value.
    for (const auto& c : cases) {
        // Process 99 is not registered, so the Process row reads "Unknown" in every case.
        const TFileOperItem item = Event(c.Kind, c.Data, 99);
        const TfmEventProperties dialog(item);
        EXPECT_EQ(dialog.Caption(1, 0), c.Caption) << c.Kind;
        EXPECT_EQ(dialog.Value(1, 0), c.Value) << c.Kind;
        EXPECT_EQ(dialog.Value(0, 2), "Unknown");
    }
}

}  // namespace
}  // namespace nimbrel
