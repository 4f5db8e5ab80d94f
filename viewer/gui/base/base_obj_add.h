// The edit dialog of one named server object: a "General" page with the object's name, which
// descendants extend with their own fields and pages.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "base/base_dialog_input.h"
#include "base/show_modal.h"

class QLabel;
class QLineEdit;
class QTabWidget;
class QWidget;

namespace nimbrel {

class TNamedItem;

class TfmBaseObjAdd : public TfmBaseDialogInput {
  public:
    explicit TfmBaseObjAdd(QWidget* Owner = nullptr);

    // Edits Object in a new dialog of class TForm: Init runs on the dialog, then the dialog is
    // loaded from the object and shown; only OK writes the dialog back into the object. Returns
    // whether the object was changed.
    template <class TForm>
    static bool Invoke(TNamedItem& Object, const std::function<void(TForm&)>& Init = {}) {
        TForm form;
        form.ApplyTypeName();
        if (Init) {
            Init(form);
        }
        form.LoadFromItem(Object);
        if (ShowModal(form) != QDialog::Accepted) {
            return false;
        }
        form.SaveToItem(Object);
        return true;
    }

    // The name is required; the message names it as its label does.
    void ValidateInput() override;

    // The word for the kind of object, put into the caption ("Add/Edit %s") and the name's label
    // ("%s Name").
    virtual QString GetObjectTypeName() const = 0;
    // Base: the ID and the name field into the object.
    virtual void SaveToItem(TNamedItem& Object);
    // Base: the ID and the name from the object; an unnamed object starts in the name field.
    virtual void LoadFromItem(const TNamedItem& Object);

    // Formats the caption and the label with GetObjectTypeName (a constructor cannot ask the
    // descendant); Invoke does it first.
    void ApplyTypeName();

    QTabWidget* pcDefault;
    QWidget* tsGeneral;
    QLabel* imIcon;
    QLabel* lbObjectName;
    QLineEdit* leObjectName;

  protected:
    std::uint64_t FObjectID = 0;
};

}  // namespace nimbrel
