// The OK/Cancel button pair of the viewer's input dialogs, as one embeddable piece.
#pragma once

#include <QWidget>

class QPushButton;

namespace nimbrel {

class TfmModalCtlWide : public QWidget {
  public:
    // ButtonWidth x ButtonHeight buttons, 12 apart, right-aligned; OK is the default button.
    explicit TfmModalCtlWide(QWidget* Parent = nullptr, int ButtonWidth = 75,
                             int ButtonHeight = 25);

    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace nimbrel
