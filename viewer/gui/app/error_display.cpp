/*
 * Turns errors into message boxes: ErrorDisplayText ends the sentence, ShowException drops silent
 * aborts and shows everything else, and ShowCurrentException rethrows the exception being handled
 * so that it can be sorted by type.
 */
#include "app/error_display.h"

#include "base/dialog_message.h"
#include "base/input_errors.h"

namespace nimbrel {

std::string ErrorDisplayText(std::string_view Message) {
    std::string text(Message);
    // The cast makes bytes above 127 compare as large, so a message ending in a multi-byte
    // character also gets the stop, and so does one ending in ':'. A message ending in '!' or ')'
    // does not, because those sort before '.'.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.' && text.back() != '?') {
        text += '.';
    }
    return text;
}

void ShowException(const std::exception& Error) {
    if (dynamic_cast<const EAbort*>(&Error) != nullptr) {
        return;
    }
    ShowMessageBox({std::string(ApplicationTitle), ErrorDisplayText(Error.what()),
                    TMessageIcon::Error, TMessageButtons::OK});
}

void ShowCurrentException() {
    try {
        // A rethrow with no operand needs an exception in flight; outside a catch block it calls
        // std::terminate.
        throw;
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowMessageBox({std::string(ApplicationTitle), "An unknown error has occurred.",
                        TMessageIcon::Error, TMessageButtons::OK});
    }
}

}  // namespace nimbrel
