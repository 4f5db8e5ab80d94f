// The plain dialog frame every dialog of the viewer builds on.
#pragma once

#include <QDialog>

namespace nimbrel {

class TfmBaseDialog : public QDialog {
  public:
    // A fixed dialog border, a 10-pixel margin and a 434 x 299 client area, centred on Owner.
    explicit TfmBaseDialog(QWidget* Owner = nullptr);
};

}  // namespace nimbrel
