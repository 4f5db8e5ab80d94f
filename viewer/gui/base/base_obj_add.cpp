/*
 * Builds the General page with an icon, a name label and a name field. ApplyTypeName fills the
 * caption and label from the descendant's type word. LoadFromItem and SaveToItem move the ID and
 * name between the dialog and the object. ValidateInput requires the name.
 */
#include "base/base_obj_add.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/input_check.h"
#include "types/identified_item.h"

namespace nimbrel {

// The page's widgets are created as children of tsGeneral. addTab later places tsGeneral into
// pcDefault.
TfmBaseObjAdd::TfmBaseObjAdd(QWidget* Owner)
    : TfmBaseDialogInput(Owner),
      pcDefault(new QTabWidget(this)),
      tsGeneral(new QWidget),
      imIcon(new QLabel(tsGeneral)),
      lbObjectName(new QLabel(tsGeneral)),
      leObjectName(new QLineEdit(tsGeneral)) {
    setObjectName("fmBaseObjAdd");
    setContentsMargins(5, 5, 5, 5);
    pcDefault->setObjectName("pcDefault");
    tsGeneral->setObjectName("tsGeneral");
    imIcon->setObjectName("imIcon");
    imIcon->setFixedSize(42, 41);
    leObjectName->setObjectName("leObjectName");
    // The label's mnemonic moves focus to the name field.
    lbObjectName->setBuddy(leObjectName);
    auto* general = new QVBoxLayout(tsGeneral);
    general->setContentsMargins(10, 10, 10, 10);
    general->addWidget(imIcon);
    general->addWidget(lbObjectName);
    general->addWidget(leObjectName);
    general->addStretch();
    pcDefault->addTab(tsGeneral, tr("General"));
    Body()->addWidget(pcDefault, 1);
    resize(494, 528);
}

// For a type word such as "Host", this gives the caption "Add/Edit Host" and the label "Host
// Name".
void TfmBaseObjAdd::ApplyTypeName() {
    const QString type = GetObjectTypeName();
    setWindowTitle(tr("Add/Edit %1").arg(type));
    lbObjectName->setText(tr("%1 Name").arg(type));
}

void TfmBaseObjAdd::ValidateInput() {
    TfmBaseDialogInput::ValidateInput();
    // The label text serves as the field's name in the message. With the label "Host Name", the
    // box reads "Please specify Host Name as it is required."
    RequireValue(leObjectName, lbObjectName->text().toStdString());
}

void TfmBaseObjAdd::SaveToItem(TNamedItem& Object) {
    // The ID comes from FObjectID, set by LoadFromItem, rather than from any field. An object
    // therefore keeps the ID it was loaded with.
    Object.SetID(FObjectID);
    Object.SetName(leObjectName->text().toStdString());
}

void TfmBaseObjAdd::LoadFromItem(const TNamedItem& Object) {
    FObjectID = Object.ID();
    leObjectName->setText(QString::fromStdString(Object.Name()));
    // Focus moves to the name field only when the object has no name yet, as for a new object.
    if (Object.Name().empty()) {
        leObjectName->setFocus();
    }
}

}  // namespace nimbrel
