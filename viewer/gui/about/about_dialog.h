// The about window: product name, the viewer's version and the maker's links.
#pragma once

#include <string>

#include "base/base_dialog.h"

class QLabel;
class QPushButton;

namespace nimbrel {

// "Version <VersionText> <bits>-bit", CR LF, the maker's notice.
std::string AboutVersionInfo();

class TfmAbout : public TfmBaseDialog {
  public:
    explicit TfmAbout(QWidget* Owner = nullptr);

    QLabel* imLogo;
    QLabel* lbProductName;
    QLabel* lbVerInfo;
    QLabel* lbWebSite;
    QLabel* lbContact;
    QLabel* lbLegal;
    QPushButton* btnOK;
};

}  // namespace nimbrel
