/*
 * Tests the report filter panel against a TCtrl whose user and process dictionaries are filled
 * directly. One test checks that Refresh fills and resets the lists without reporting a change.
 * The other checks how user choices become filter item fields, including the 32-bit identifier
 * cut.
 */
#include "frames/report_filter.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include "ctrl/ctrl.h"
#include "settings/date_time.h"
#include "tree/filter_item.h"

namespace nimbrel {
namespace {

QStringList Entries(const QComboBox* List) {
    QStringList entries;
    for (int i = 0; i < List->count(); ++i) {
        entries << List->itemText(i);
    }
    return entries;
}

class ReportFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FCtrl.UserList().Add(5, "bob");
        // Alice's identifier has a bit above the low 32, so it is later read back as 7.
        FCtrl.UserList().Add(0x100000007ULL, "Alice");
        FCtrl.ProcList().Add(3, "make");
        // "Make" differs from "make" only in case, so the process list shows one of them.
        FCtrl.ProcList().Add(4, "Make");
        FPanel.OnChange = [this] { ++FChanges; };
    }

    TCtrl FCtrl;
    TfmReportFilter FPanel;
    int FChanges = 0;
};

TEST_F(ReportFilterTest, RefreshFillsTheListsOnceAndPutsThemOnAny) {
    FPanel.Refresh(FCtrl);
    // These two changes are reported; the second Refresh must undo them without any further
    // report.
    FPanel.cmbFilterKind->setCurrentIndex(3);
    FPanel.cmbFilterTime->setCurrentIndex(2);
    const int changes = FChanges;
    FPanel.Refresh(FCtrl);
    EXPECT_EQ(FChanges, changes);  // a refresh is no change
    EXPECT_EQ(Entries(FPanel.cmbFilterKind),
              (QStringList{"Any", "Create", "Read", "Write", "Delete", "Move", "Link", "Security",
                           "Attributes"}));
    EXPECT_EQ(Entries(FPanel.cmbFilterUser), (QStringList{"Any", "Alice", "bob"}));
    EXPECT_EQ(Entries(FPanel.cmbFilterProc).size(), 2);  // make and Make are one name
    EXPECT_EQ(Entries(FPanel.cmbFilterTime),
              (QStringList{"Any", "Today", "Yesterday", "This week", "This month"}));
    for (const QComboBox* list : {FPanel.cmbFilterKind, FPanel.cmbFilterUser, FPanel.cmbFilterProc,
                                  FPanel.cmbFilterTime}) {
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_FALSE(list->isEditable());
    }

    // Preset fields show that GetFilterItem overwrites each one with the "Any" choice.
    TFilterItem item;
    item.SetKind(okRead);
    item.SetUserID(9);
    item.SetPastDate(1);
    FPanel.GetFilterItem(item);
    EXPECT_EQ(item.Kind(), okNone);
    EXPECT_EQ(item.UserID(), 0u);
    EXPECT_EQ(item.ProcID(), 0u);
    EXPECT_EQ(item.PastDate(), 0);
}

TEST_F(ReportFilterTest, ChoicesBecomeTheFilterItemAndEachChangeIsReported) {
    FPanel.Refresh(FCtrl);
    // Index and kind value match because the kind list starts at okNone.
    FPanel.cmbFilterKind->setCurrentIndex(okDelete);
    FPanel.cmbFilterUser->setCurrentIndex(FPanel.cmbFilterUser->findText("bob"));
    FPanel.cmbFilterTime->setCurrentIndex(3);  // This week
    // Three changes, one for each list changed by index.
    EXPECT_EQ(FChanges, 3);
    TFilterItem item;
    const TDateTime sunday = EncodeDateTime(2025, 3, 16, 18, 0);
    FPanel.GetFilterItem(item, sunday);
    EXPECT_EQ(item.Kind(), okDelete);
    EXPECT_EQ(item.UserID(), 5u);
    // Sunday 16 March belongs to the week that starts on Monday 10 March.
    EXPECT_EQ(item.PastDate(), EncodeDateTime(2025, 3, 10));

    // Only the low 32 bits of an identifier are carried.
    FPanel.cmbFilterUser->setCurrentIndex(FPanel.cmbFilterUser->findText("Alice"));
    FPanel.GetFilterItem(item, sunday);
    EXPECT_EQ(item.UserID(), 7u);
}

}  // namespace
}  // namespace nimbrel
