// The utility's boxes for tests: each box is recorded; questions get the answers given.
#pragma once

#include <deque>
#include <vector>

#include "setup_boxes.h"

namespace vesk::setup {

struct TRecordedBox {
    std::string Text;
    TBoxIcon Icon;
    bool Question;  // Yes and No rather than OK
};

class TRecordingBoxes : public ISetupBoxes {
  public:
    bool AskYesNo(const std::string& Text) override {
        Boxes.push_back({Text, TBoxIcon::Question, true});
        const bool yes = Answers.empty() || Answers.front();
        if (!Answers.empty()) {
            Answers.pop_front();
        }
        return yes;
    }
    void Show(const std::string& Text, TBoxIcon Icon) override {
        Boxes.push_back({Text, Icon, false});
    }

    std::vector<TRecordedBox> Boxes;
    std::deque<bool> Answers;  // true for Yes; Yes when none is left
};

}  // namespace vesk::setup
