// Test doubles for the people in front of the windows: a recorder that answers message boxes and
// a script of what to do with each modal dialog. Each installs itself for its own lifetime.
#pragma once

#include <QDialog>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "base/dialog_message.h"
#include "base/show_modal.h"

#include <gtest/gtest.h>

namespace nimbrel::testing {

// Outside a recorder or a script, a box or a modal dialog is a test failure (and is answered at
// once), never a modal loop that waits for nobody.
inline void InstallUnexpectedHooks() {
    SetMessageBoxHook([](const TMessageBoxRequest& Request) {
        ADD_FAILURE() << "unexpected message box: " << Request.Text;
        return TMessageResult::Cancel;
    });
    SetModalHook([](QDialog& Dialog) {
        ADD_FAILURE() << "unexpected dialog: " << Dialog.objectName().toStdString();
    });
}

class TUnexpectedHooksEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { InstallUnexpectedHooks(); }
};

class TBoxRecorder {
  public:
    TBoxRecorder() {
        SetMessageBoxHook([this](const TMessageBoxRequest& Request) {
            Boxes.push_back(Request);
            if (!Answers.empty()) {
                const TMessageResult answer = Answers.front();
                Answers.pop_front();
                return answer;
            }
            return Request.Buttons == TMessageButtons::YesNo ? TMessageResult::Yes
                                                            : TMessageResult::OK;
        });
    }
    ~TBoxRecorder() { InstallUnexpectedHooks(); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    std::vector<TMessageBoxRequest> Boxes;
    // Answers for the next boxes, in order; without one a box is answered OK (or Yes).
    std::deque<TMessageResult> Answers;
};

class TDialogScript {
  public:
    TDialogScript() {
        SetModalHook([this](QDialog& Dialog) {
            Seen << Dialog.objectName();
            if (Steps.empty()) {
                return;  // nobody there: the dialog is cancelled
            }
            const auto step = std::move(Steps.front());
            Steps.pop_front();
            step(Dialog);
        });
    }
    ~TDialogScript() { InstallUnexpectedHooks(); }
    TDialogScript(const TDialogScript&) = delete;
    TDialogScript& operator=(const TDialogScript&) = delete;

    // One step per modal dialog, in the order they open.
    std::deque<std::function<void(QDialog&)>> Steps;
    // The object names of the dialogs shown.
    QStringList Seen;
};

}  // namespace nimbrel::testing
