/*
 * Builds an input dialog whose body layout sits above a row of OK and Cancel buttons. OK goes
 * through btnOKClick, which runs the descendant's ValidateInput. EValueNeeded and EInputError
 * become an error box and leave the dialog open. Cancel rejects without checking anything.
 */
#include "base/base_dialog_input.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "app/error_display.h"
#include "base/dialog_message.h"
#include "base/input_errors.h"
#include "base/modal_ctl_wide.h"

namespace nimbrel {

TfmBaseDialogInput::TfmBaseDialogInput(QWidget* Owner)
    : TfmBaseDialog(Owner), fmModalCtlWide(new TfmModalCtlWide(this, 98, 33)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FBody = new QVBoxLayout;
    layout->addLayout(FBody, 1);
    layout->addWidget(fmModalCtlWide);
    // The guard catches any error other than the two that btnOKClick handles, so it never reaches
    // the Qt event loop. In that case accept() is not reached, so the dialog stays open.
    connect(fmModalCtlWide->btnOK, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { btnOKClick(); }); });
    // Cancel skips ValidateInput entirely.
    connect(fmModalCtlWide->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfmBaseDialogInput::OKEnabled() const {
    return fmModalCtlWide->btnOK->isEnabled();
}

void TfmBaseDialogInput::SetOKEnabled(bool Value) {
    fmModalCtlWide->btnOK->setEnabled(Value);
}

void TfmBaseDialogInput::btnOKClick() {
    // The button's own result first: a check that raises something else leaves it set, as the
    // check has then failed in a way the dialog does not handle.
    setResult(QDialog::Accepted);
    try {
        ValidateInput();
    } catch (const EValueNeeded& missing) {
        // The box adds the closing stop, so the user sees "Please specify report name as it is
        // required." Only accept() closes the dialog, which is why each branch returns before it.
        TDialogMessage::Error("Please specify " + std::string(missing.what()) +
                              " as it is required");
        setResult(QDialog::Rejected);
        return;
    } catch (const EInputError& wrong) {
        TDialogMessage::Error("Incorrect input: " + std::string(wrong.what()));
        setResult(QDialog::Rejected);
        return;
    }
    accept();
}

}  // namespace nimbrel
