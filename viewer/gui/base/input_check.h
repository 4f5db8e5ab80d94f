// Checks of input controls for the input dialogs' OK.
#pragma once

#include <string_view>

class QWidget;

namespace nimbrel {

// Raises EValueNeeded(Name) after focusing Control when it holds no value: a disabled combo box
// never does; an enabled pick-only combo box needs a selected entry; an editable combo box always
// passes; a text box needs text.
void RequireValue(QWidget* Control, std::string_view Name);

// Focuses Control (FocusControlInTab), then raises EInputError(Message).
[[noreturn]] void RejectInput(QWidget* Control, std::string_view Message);

// Gives Control the focus, first bringing the tab page it sits on to the front when it cannot
// take the focus where it is.
void FocusControlInTab(QWidget* Control);

}  // namespace nimbrel
