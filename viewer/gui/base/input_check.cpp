/*
 * Each check focuses the control in question and then throws an EAbort descendant, which stops the
 * OK handler. A control on a hidden tab page is first brought to the front, so the user sees what
 * to fix.
 */
#include "base/input_check.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <string>

#include "base/input_errors.h"
#include "rtl/exceptions.h"

namespace nimbrel {
namespace {

bool CanFocus(const QWidget* Control) {
    return Control->isVisible() && Control->isEnabled() && Control->focusPolicy() != Qt::NoFocus;
}

// A pick-only combo box needs an entry and a current index, and a text box needs text; any other
// widget kind asserts and counts as empty.
bool HoldsValue(const QWidget* Control) {
    if (const auto* combo = qobject_cast<const QComboBox*>(Control)) {
        if (!combo->isEnabled()) {
            return false;
        }
        return combo->isEditable() || (combo->count() > 0 && combo->currentIndex() >= 0);
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(Control)) {
        return !edit->text().isEmpty();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(Control)) {
        return !plain->toPlainText().isEmpty();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(Control)) {
        return !rich->toPlainText().isEmpty();
    }
    NIMBREL_ASSERT(!"RequireValue on a control that holds no text");
    return false;
}

}  // namespace

void RequireValue(QWidget* Control, std::string_view Name) {
    if (!HoldsValue(Control)) {
        FocusControlInTab(Control);
        throw EValueNeeded(std::string(Name));
    }
}

void RejectInput(QWidget* Control, std::string_view Message) {
    FocusControlInTab(Control);
    throw EInputError(std::string(Message));
}

// When the control cannot take focus, walks up its ancestors to the first that is a page of a
// QTabWidget and shows that page. It then focuses the control if it can take focus now; with no
// such page nothing happens.
void FocusControlInTab(QWidget* Control) {
    if (CanFocus(Control)) {
        Control->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A tab page's parent is the tab widget's stack, whose parent is the tab widget.
    for (QWidget* page = Control; page != nullptr; page = page->parentWidget()) {
        QWidget* stack = page->parentWidget();
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs != nullptr && tabs->indexOf(page) >= 0) {
            tabs->setCurrentWidget(page);
            if (CanFocus(Control)) {
                Control->setFocus(Qt::OtherFocusReason);
            }
            return;
        }
    }
}

}  // namespace nimbrel
