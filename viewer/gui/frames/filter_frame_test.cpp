/*
 * Tests the filter frames through their public widgets: file-mask validation, row order and
 * duplicates, deleting a multi-row selection, icons per frame kind, and each subclass's Add flow.
 * Modal dialogs are driven by the steps of a testing::TDialogScript, which receive the dialogs as
 * they are shown. Message boxes are captured by testing::TBoxRecorder. The process-picker tests
 * point the global Ctrl at a TCtrl connected to a TMonitoringServiceDouble.
 */
#include "frames/filter_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "base/modal_ctl_wide.h"
#include "ctrl/ctrl.h"
#include "frames/file_icons.h"
#include "frames/filter_process_add.h"
#include "rtl/exceptions.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

// "a?c.log" is rejected only for lacking "*". The escaped UTF-8 case passes because letters are
// tested with QChar::isLetter after fromUtf8. The space, backslash, colon and underscore cases
// each fail the character check.
TEST(FileMask, NeedsAWildcardAndOnlyLettersDigitsAndWildcards) {
    const struct {
        const char* mask;
        bool valid;
    } cases[] = {
        {"*", true},          {"*.txt", true},         {"report?.*", true},
        {"\xC3\xA4*.doc", true}, {"a?c.log", false},      {"", false},
        {"my file*.txt", false}, {"C:\\*.txt", false},   {"*.t_t", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidFileMask(QString::fromUtf8(c.mask)), c.valid) << c.mask;
    }
}

TEST(FilterFrame, KeepsItsRowsInOrderWithDuplicatesAndItsType) {
    TfmFilterFileMask frame;
    EXPECT_EQ(frame.rbInclude->text(), "Include file masks");
    EXPECT_EQ(frame.rbExclude->text(), "Exclude file masks");
    // A new frame has neither radio button checked, so reading the type asserts.
    EXPECT_THROW(frame.FilterType(), EAssertionFailed);  // the owner sets it first
    frame.SetFilterType(ftExclusive);
    EXPECT_EQ(frame.FilterType(), ftExclusive);
    EXPECT_TRUE(frame.rbExclude->isChecked());
    // The repeated "*.txt" stays as its own row, and the second SetStrings replaces all three
    // rows.
    frame.SetStrings({"*.txt", "*.log", "*.txt"});
    EXPECT_EQ(frame.GetStrings(), (TStringList{"*.txt", "*.log", "*.txt"}));
    frame.SetStrings({"*.tmp"});
    EXPECT_EQ(frame.GetStrings(), TStringList{"*.tmp"});
}

TEST(FilterFrame, DeleteRemovesEverySelectedRowAndNeedsASelection) {
    TfmFilterProcName frame;
    frame.SetStrings({"a", "b", "c", "d"});
    // With no selection, both the action and the button it mirrors start disabled.
    EXPECT_FALSE(frame.acDel->isEnabled());
    EXPECT_FALSE(frame.btnDelete->isEnabled());
    for (const int row : {0, 2, 3}) {
        frame.lvFilters->item(row)->setSelected(true);
    }
    EXPECT_TRUE(frame.acDel->isEnabled());
    // The click reaches acDel through the forwarding connection. Rows 0, 2 and 3 go, leaving only
    // "b", and the emptied selection disables the action again.
    frame.btnDelete->click();
    EXPECT_EQ(frame.GetStrings(), TStringList{"b"});
    EXPECT_FALSE(frame.acDel->isEnabled());
}

TEST(FilterFrame, IconsFollowTheKindOfEntry) {
    TfmFilterFilePath paths;
    paths.SetStrings({"/srv/data"});
    // Both sides come from the shared FileIcons for the same name: paths use attribute 0x10, masks
    // use 0.
    EXPECT_EQ(paths.lvFilters->item(0)->icon().cacheKey(),
              FileIcons().Icon("/srv/data", 0x10).cacheKey());
    TfmFilterFileMask masks;
    masks.SetStrings({"*.txt"});
    EXPECT_EQ(masks.lvFilters->item(0)->icon().cacheKey(), FileIcons().Icon("*.txt", 0).cacheKey());
}

TEST(FilterFrame, AFileMaskIsAskedForAgainUntilItIsValid) {
    testing::TBoxRecorder boxes;
    testing::TDialogScript dialogs;
    QString shownSecond;
    dialogs.Steps.push_back([](QDialog& Dialog) {
        auto& input = dynamic_cast<QInputDialog&>(Dialog);
        EXPECT_EQ(input.windowTitle(), "New File Mask");
        EXPECT_EQ(input.labelText(), "For example *.txt");
        // The first answer lacks "*", so it is refused and the input box is shown again.
        input.setTextValue("a?c.log");
        input.accept();
    });
    dialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& input = dynamic_cast<QInputDialog&>(Dialog);
        // This records what the second box was prefilled with, which should be the refused text.
        shownSecond = input.textValue();
        input.setTextValue("*.log");
        input.accept();
    });
    TfmFilterFileMask frame;
    frame.btnAdd->click();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Incorrect file mask. It must not be empty and only contain letters, digits and at "
              "least one wildcard character.");
    EXPECT_EQ(shownSecond, "a?c.log");
    EXPECT_EQ(frame.GetStrings(), TStringList{"*.log"});

    frame.btnAdd->click();  // cancelled: nothing added
    EXPECT_EQ(frame.GetStrings(), TStringList{"*.log"});
}

TEST(FilterFrame, AFolderComesFromTheFolderBrowser) {
    testing::TDialogScript dialogs;
    QTemporaryDir folder;
    dialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& browser = dynamic_cast<QFileDialog&>(Dialog);
        // The test relies on the accepted folder browser reporting its current directory as the
        // selected path.
        browser.setDirectory(folder.path());
        static_cast<QDialog&>(browser).accept();
    });
    TfmFilterFilePath frame;
    frame.btnAdd->click();
    EXPECT_EQ(frame.GetStrings(), TStringList{folder.path().toStdString()});
}

class ProcessPicker : public ::testing::Test {
  protected:
    // The picker reads the global Ctrl, which is pointed at a client configured for the double's
    // port. PIDs 11 and 12 differ only in the case of their names.
    void SetUp() override {
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        FService.WithData([](testing::TServiceData& Data) {
            Data.CurrProcs.Add(10, "sshd");
            Data.CurrProcs.Add(11, "bash");
            Data.CurrProcs.Add(12, "Bash");
            Data.CurrProcs.Add(13, "make");
        });
    }
    // Ctrl must not keep pointing at FCtrl once the fixture is destroyed.
    void TearDown() override { Ctrl = nullptr; }

    testing::TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
};

TEST_F(ProcessPicker, ListsEachRunningNameOnceAndAddsThePickedOne) {
    QStringList listed;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& picker = dynamic_cast<TfmFilterProcessAdd&>(Dialog);
        EXPECT_EQ(picker.windowTitle(), "Add Process");
        for (int row = 0; row < picker.lbProcesses->count(); ++row) {
            // Texts are lowercased so the check does not depend on which spelling of bash was
            // kept.
            listed << picker.lbProcesses->item(row)->text().toLower();
        }
        // An empty name fails validation: one message box appears and the dialog stays open.
        picker.fmModalCtlWide->btnOK->click();  // nothing picked yet
        EXPECT_TRUE(picker.isVisible());
        // In the sorted order bash, make, sshd, row 2 is sshd; the click copies it into the edit
        // box.
        emit picker.lbProcesses->itemClicked(picker.lbProcesses->item(2));
        picker.fmModalCtlWide->btnOK->click();
    });
    TfmFilterProcName frame;
    frame.btnAdd->click();
    // Four processes give three names, because bash and Bash count as one.
    EXPECT_EQ(listed, (QStringList{"bash", "make", "sshd"}));
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Please specify process name as it is required.");
    EXPECT_EQ(frame.GetStrings(), TStringList{"sshd"});
}

TEST_F(ProcessPicker, AFailingServerShowsTheErrorAndAddsNothing) {
    // The picker's constructor fails before any dialog is shown, so the script sees nothing and
    // only the error box appears.
    FService.FailNextCommand("Cannot list processes");
    TfmFilterProcName frame;
    frame.btnAdd->click();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Cannot list processes.");
    EXPECT_TRUE(FDialogs.Seen.isEmpty());
    EXPECT_TRUE(frame.GetStrings().empty());
}

TEST(FilterKinds, ChecksExactlyTheKindsOfTheSet) {
    TfmFilterKinds frame;
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        ASSERT_NE(frame.Box(static_cast<TOperKind>(kind)), nullptr);
    }
    // okNone is outside okCreate..okAttributes, so it has no box.
    EXPECT_EQ(frame.Box(okNone), nullptr);
    EXPECT_EQ(frame.Box(okCreate)->text(), "Create");
    frame.SetOperKinds({okCreate, okDelete});
    EXPECT_TRUE(frame.Box(okDelete)->isChecked());
    EXPECT_FALSE(frame.Box(okRead)->isChecked());
    // A box checked by hand shows up in the set read back.
    frame.Box(okAttributes)->setChecked(true);
    EXPECT_EQ(frame.OperKinds(), (TOperKinds{okCreate, okDelete, okAttributes}));
    // An empty set unchecks every box.
    frame.SetOperKinds({});
    EXPECT_TRUE(frame.OperKinds().Empty());
}

}  // namespace
}  // namespace nimbrel
