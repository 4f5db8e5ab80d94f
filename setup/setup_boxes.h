// The installation utility's message boxes: all it ever shows. The program shows them with Qt;
// tests answer them through a recorder and check text, icon and buttons.
#pragma once

#include <string>

namespace vesk::setup {

inline constexpr const char* kBoxTitle = "Vesk Installation Utility";

enum class TBoxIcon { Question, Information, Error };

class ISetupBoxes {
  public:
    virtual ~ISetupBoxes() = default;
    // A question with Yes and No; true only for Yes.
    virtual bool AskYesNo(const std::string& Text) = 0;
    // A message with OK.
    virtual void Show(const std::string& Text, TBoxIcon Icon) = 0;
};

}  // namespace vesk::setup
