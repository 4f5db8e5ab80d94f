// A dialog whose OK first checks the input: a missing or wrong value is said in a message box and
// the dialog stays open on the control in question.
#pragma once

#include "base/base_dialog.h"

class QVBoxLayout;

namespace nimbrel {

class TfmModalCtlWide;

class TfmBaseDialogInput : public TfmBaseDialog {
  public:
    explicit TfmBaseDialogInput(QWidget* Owner = nullptr);

    bool OKEnabled() const;
    void SetOKEnabled(bool Value);

    // The check OK runs before the dialog closes: raise EValueNeeded (RequireValue) or
    // EInputError (RejectInput) to keep it open. The base accepts everything.
    virtual void ValidateInput() {}

  protected:
    // Where descendants put their controls, above the buttons.
    QVBoxLayout* Body() const { return FBody; }

  public:
    TfmModalCtlWide* fmModalCtlWide;

  private:
    void btnOKClick();

    QVBoxLayout* FBody;
};

}  // namespace nimbrel
