// The utility's boxes as Qt message boxes.
#pragma once

#include "setup_boxes.h"

namespace vesk::setup {

class TQtSetupBoxes : public ISetupBoxes {
  public:
    bool AskYesNo(const std::string& Text) override;
    void Show(const std::string& Text, TBoxIcon Icon) override;
};

}  // namespace vesk::setup
