// The application's default error display: what happens to an error that no window handles.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel {

// The message as the default display shows it: a full stop is appended when the last character
// sorts after the full stop in character code order (letters, digits), except after a question
// mark, which ends a sentence as it is. Nothing is appended to an empty message.
std::string ErrorDisplayText(std::string_view Message);

// Shows the error in a box with the error icon and the application title as caption. Silent
// aborts (EAbort and its descendants) show nothing.
void ShowException(const std::exception& Error);

// ShowException for the exception being handled; one that is no std::exception shows a fixed
// text. Call only inside a catch block.
void ShowCurrentException();

// Runs Action; an error it raises goes to the default display instead of on into the toolkit's
// event loop (which cannot carry exceptions). Returns whether Action completed.
template <class F>
bool RunGuarded(F&& Action) {
    try {
        std::forward<F>(Action)();
        return true;
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

}  // namespace nimbrel
