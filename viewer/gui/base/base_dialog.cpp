/*
 * Sets up the common dialog frame: no context-help button, a 10-pixel margin and a default size.
 */
#include "base/base_dialog.h"

namespace nimbrel {

TfmBaseDialog::TfmBaseDialog(QWidget* Owner) : QDialog(Owner) {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setContentsMargins(10, 10, 10, 10);
    resize(434, 299);
}

}  // namespace nimbrel
