// Modal showing of the viewer's dialogs. Every modal dialog goes through ShowModal, so that tests
// can drive a dialog through its objects (fill its fields, press its buttons) where a person
// would.
#pragma once

#include <functional>

class QDialog;

namespace nimbrel {

// Runs Dialog modally and returns its result (QDialog::Accepted or Rejected).
int ShowModal(QDialog& Dialog);

// While set, ShowModal shows the dialog without a modal loop, runs the hook on it and returns the
// result the hook left (Rejected unless it accepted the dialog). Tests only.
using TModalHook = std::function<void(QDialog&)>;
void SetModalHook(TModalHook Hook);

}  // namespace nimbrel
