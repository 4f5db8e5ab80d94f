/*
 * Every box, including the four of TDialogMessage, is built as a request and passed to
 * ShowMessageBox. That function hands it to the hook when one is set; otherwise it shows a
 * QMessageBox and maps the button pressed back to a TMessageResult.
 */
#include "base/dialog_message.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <utility>

#include "gui_types/normalize_sentence.h"

namespace nimbrel {
namespace {

// Function-local static, empty until SetMessageBoxHook sets it; an empty function tests false.
TMessageBoxHook& Hook() {
    static TMessageBoxHook hook;
    return hook;
}

QMessageBox::Icon IconOf(TMessageIcon Icon) {
    switch (Icon) {
        case TMessageIcon::Information:
            return QMessageBox::Information;
        case TMessageIcon::Warning:
            return QMessageBox::Warning;
        case TMessageIcon::Error:
            return QMessageBox::Critical;
        case TMessageIcon::Question:
            return QMessageBox::Question;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(TMessageButtons Buttons) {
    switch (Buttons) {
        case TMessageButtons::OK:
            return QMessageBox::Ok;
        case TMessageButtons::OKCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case TMessageButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// Ok, Yes and No map directly; any other code, as from Cancel or closing the box, becomes No in a
// Yes/No box and Cancel otherwise.
TMessageResult ResultOf(int Button, TMessageButtons Buttons) {
    switch (Button) {
        case QMessageBox::Ok:
            return TMessageResult::OK;
        case QMessageBox::Yes:
            return TMessageResult::Yes;
        case QMessageBox::No:
            return TMessageResult::No;
        default:
            return Buttons == TMessageButtons::YesNo ? TMessageResult::No : TMessageResult::Cancel;
    }
}

// An OK-only box whose text NormalizeSentence has made a sentence.
void Show(std::string Caption, std::string_view Msg, TMessageIcon Icon) {
    ShowMessageBox({std::move(Caption), NormalizeSentence(Msg), Icon, TMessageButtons::OK});
}

}  // namespace

TMessageResult ShowMessageBox(const TMessageBoxRequest& Request) {
    if (Hook()) {
        // The hook's answer takes the place of the user's, and no box is created.
        return Hook()(Request);
    }
    QMessageBox box(IconOf(Request.Icon), QString::fromStdString(Request.Caption),
                    QString::fromStdString(Request.Text), ButtonsOf(Request.Buttons),
                    QApplication::activeWindow());
    return ResultOf(box.exec(), Request.Buttons);
}

void SetMessageBoxHook(TMessageBoxHook NewHook) {
    Hook() = std::move(NewHook);
}

// True only when the answer is OK, so a closed box counts as a refusal.
bool TDialogMessage::Confirm(std::string_view Msg) {
    return ShowMessageBox({std::string(ProductCaption), NormalizeSentence(Msg),
                           TMessageIcon::Question, TMessageButtons::OKCancel}) ==
           TMessageResult::OK;
}

void TDialogMessage::Error(std::string_view Msg) {
    Show("", Msg, TMessageIcon::Error);
}

void TDialogMessage::Success(std::string_view Msg) {
    Show(std::string(ProductCaption), Msg, TMessageIcon::Information);
}

void TDialogMessage::Warning(std::string_view Msg) {
    Show(std::string(ProductCaption), Msg, TMessageIcon::Warning);
}

}  // namespace nimbrel
