// The process picker of the process-name filter: the processes running on the server's computer,
// one entry per name, and an edit box for the name to add.
#pragma once

#include "base/base_dialog_input.h"

class QLineEdit;
class QListWidget;

namespace nimbrel {

class TfmFilterProcessAdd : public TfmBaseDialogInput {
  public:
    // Asks the server for its running processes (XmlGetCurrProcs); raises when that fails.
    explicit TfmFilterProcessAdd(QWidget* Owner = nullptr);

    // The process name is required.
    void ValidateInput() override;

    QListWidget* lbProcesses;
    QLineEdit* edProcessName;
};

}  // namespace nimbrel
