// The edit dialog of one scheduled report: its name, how often it runs, its format, and where it
// goes (a file on the server's computer or an e-mail address).
#pragma once

#include <QString>
#include <string_view>

#include "base/base_obj_add.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace nimbrel {

class TfmReportAdd : public TfmBaseObjAdd {
  public:
    // "Send to" can choose e-mail only while the server's e-mail sending is on.
    explicit TfmReportAdd(QWidget* Owner = nullptr);

    QString GetObjectTypeName() const override { return tr("Report"); }
    void LoadFromItem(const TNamedItem& Object) override;
    void SaveToItem(TNamedItem& Object) override;
    // The name, then the target: present, and a full file name or an e-mail address.
    void ValidateInput() override;

    QGroupBox* gbFreqFormat;
    QLabel* lbFrequency;
    QComboBox* cmbFrequency;
    QLabel* lbFormat;
    QComboBox* cmbFormat;
    QGroupBox* gbTypeTarget;
    QLabel* lbTargetType;
    QComboBox* cmbTargetType;
    QLabel* lbTargetValue;
    QLineEdit* edTargetValue;

  private:
    void UpdateTargetLabel();
    void cmbTargetTypeChange();

    bool FLoading = false;
};

// The text of a choice this viewer does not know, with its value: "Unknown (7)".
QString UnknownChoiceText(int Value);
// Selects the choice whose item data is Value; a value no choice has becomes a choice of its own
// (UnknownChoiceText), so that it is shown and written back unchanged.
void SelectValue(QComboBox& Combo, int Value);
// The item data of the current choice.
int SelectedValue(const QComboBox& Combo);

// Whether a report's file target names a full path: "/" first (a service on Linux), or a drive
// letter and ":" first, after an optional long-path prefix ("\\?\").
bool IsFullReportPath(std::string_view Target);

}  // namespace nimbrel
