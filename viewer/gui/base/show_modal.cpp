#include "base/show_modal.h"

#include <QDialog>
#include <utility>

namespace nimbrel {
namespace {

TModalHook& Hook() {
    static TModalHook hook;
    return hook;
}

}  // namespace

int ShowModal(QDialog& Dialog) {
    if (!Hook()) {
        return Dialog.exec();
    }
    // The hook may show another modal dialog from inside; it sees its own copy.
    const TModalHook hook = Hook();
    Dialog.setResult(QDialog::Rejected);
    Dialog.show();
    hook(Dialog);
    Dialog.hide();
    return Dialog.result();
}

void SetModalHook(TModalHook NewHook) {
    Hook() = std::move(NewHook);
}

}  // namespace nimbrel
