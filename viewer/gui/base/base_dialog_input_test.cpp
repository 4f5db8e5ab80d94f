/*
 * Tests TfmBaseDialogInput through a two-page dialog with a required name field. The tests cover
 * the messages, the result code and whether the dialog stays open for a missing value, a rejected
 * value and a good one, then Cancel. Separately, they check RequireValue's rules for combo boxes.
 */
#include "base/base_dialog_input.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/input_check.h"
#include "base/input_errors.h"
#include "base/modal_ctl_wide.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

// An input dialog with a required name on its second page.
class TTwoPageDialog : public TfmBaseDialogInput {
  public:
    // The name sits on the second tab, so the test can see the check switch to the page holding
    // the field.
    TTwoPageDialog() {
        tabs = new QTabWidget(this);
        tabs->addTab(new QWidget, "General");
        auto* second = new QWidget;
        auto* layout = new QVBoxLayout(second);
        name = new QLineEdit(second);
        layout->addWidget(name);
        tabs->addTab(second, "Details");
        Body()->addWidget(tabs);
    }
    // RequireValue runs first, so an empty name never reaches the "bad" check. The two failures
    // give two different messages.
    void ValidateInput() override {
        RequireValue(name, "report name");
        if (name->text() == "bad") {
            RejectInput(name, "A name must not be bad");
        }
    }
    QTabWidget* tabs;
    QLineEdit* name;
};

TEST(BaseDialogInput, AMissingValueIsAskedForOnItsOwnPageAndTheDialogStaysOpen) {
    testing::TBoxRecorder boxes;
    TTwoPageDialog dialog;
    dialog.show();
    // With an empty name, OK shows the required-value box and sets the result to Rejected. The
    // dialog stays visible, and focus moves to the name on tab index 1.
    dialog.fmModalCtlWide->btnOK->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Please specify report name as it is required.");
    EXPECT_EQ(boxes.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(dialog.tabs->currentIndex(), 1);
    EXPECT_EQ(dialog.focusWidget(), dialog.name);

    dialog.name->setText("bad");
    dialog.fmModalCtlWide->btnOK->click();
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].Text, "Incorrect input: A name must not be bad.");
    EXPECT_TRUE(dialog.isVisible());

    // With a valid name, ValidateInput returns normally and accept() closes the dialog with
    // Accepted.
    dialog.name->setText("good");
    dialog.fmModalCtlWide->btnOK->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(BaseDialogInput, CancelClosesWithoutChecking) {
    testing::TBoxRecorder boxes;
    TTwoPageDialog dialog;
    dialog.show();
    dialog.fmModalCtlWide->btnCancel->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.Boxes.empty());
    // SetOKEnabled and OKEnabled both work on the OK button itself.
    dialog.SetOKEnabled(false);
    EXPECT_FALSE(dialog.OKEnabled());
}

// A non-editable combo box needs a current item: no entries, or an index of -1, fails. An editable
// one passes even with empty text. A disabled combo box fails even with an item, and the error's
// what() is the name passed in.
TEST(RequireValue, ComboBoxesNeedAChoiceUnlessTheyTakeText) {
    QComboBox pick;
    EXPECT_THROW(RequireValue(&pick, "x"), EValueNeeded);  // no entries
    pick.addItem("one");
    EXPECT_NO_THROW(RequireValue(&pick, "x"));
    pick.setCurrentIndex(-1);
    EXPECT_THROW(RequireValue(&pick, "x"), EValueNeeded);
    QComboBox editable;
    editable.setEditable(true);
    EXPECT_NO_THROW(RequireValue(&editable, "x"));  // empty text passes
    editable.setEnabled(false);
    editable.addItem("one");
    try {
        RequireValue(&editable, "the host");
        FAIL() << "a disabled combo box never holds a value";
    } catch (const EValueNeeded& error) {
        EXPECT_STREQ(error.what(), "the host");
    }
}

}  // namespace
}  // namespace nimbrel
