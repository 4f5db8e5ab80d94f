/*
 * Builds fixed-size OK and Cancel buttons, pushed right by a leading stretch with no outer
 * margins, so the embedding dialog sets the space around them; because OK is the default button,
 * Enter presses it.
 */
#include "base/modal_ctl_wide.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace nimbrel {

TfmModalCtlWide::TfmModalCtlWide(QWidget* Parent, int ButtonWidth, int ButtonHeight)
    : QWidget(Parent),
      btnOK(new QPushButton(tr("&OK"), this)),
      btnCancel(new QPushButton(tr("&Cancel"), this)) {
    setObjectName("fmModalCtlWide");
    btnOK->setObjectName("btnOK");
    btnCancel->setObjectName("btnCancel");
    for (QPushButton* button : {btnOK, btnCancel}) {
        button->setFixedSize(ButtonWidth, ButtonHeight);
    }
    btnOK->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(btnOK);
    layout->addWidget(btnCancel);
}

}  // namespace nimbrel
