// The viewer's message boxes. Every box goes through ShowMessageBox, so that tests can answer a
// box through a hook and check its caption, text, icon and buttons instead of a person.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nimbrel {

// The caption of the viewer's own boxes; the application title is "Nimbrel".
inline constexpr std::string_view ProductCaption = "Tallowmere Nimbrel";
inline constexpr std::string_view ApplicationTitle = "Nimbrel";

enum class TMessageIcon { Information, Warning, Error, Question };
enum class TMessageButtons { OK, OKCancel, YesNo };
enum class TMessageResult { OK, Cancel, Yes, No };

struct TMessageBoxRequest {
    std::string Caption;  // empty: the system's default caption
    std::string Text;
    TMessageIcon Icon = TMessageIcon::Information;
    TMessageButtons Buttons = TMessageButtons::OK;
};

// Shows a modal box owned by the active window and returns the button chosen; closing the box
// counts as Cancel (or No).
TMessageResult ShowMessageBox(const TMessageBoxRequest& Request);

// While set, ShowMessageBox hands every box to the hook instead of showing it. Tests only.
using TMessageBoxHook = std::function<TMessageResult(const TMessageBoxRequest&)>;
void SetMessageBoxHook(TMessageBoxHook Hook);

// The four boxes of the viewer's windows; each makes the message a sentence first
// (NormalizeSentence).
class TDialogMessage {
  public:
    TDialogMessage() = delete;

    // Question, OK and Cancel; true for OK.
    static bool Confirm(std::string_view Msg);
    // Error icon, OK; no caption of its own.
    static void Error(std::string_view Msg);
    static void Success(std::string_view Msg);
    static void Warning(std::string_view Msg);
};

}  // namespace nimbrel
