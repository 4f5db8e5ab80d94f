/*
 * Builds the report editor on the base object editor by adding frequency, format and target-type
 * combos and a target field to the General tab. Each combo stores its value as item data, so
 * LoadFromItem and SaveToItem move values through SelectValue and SelectedValue rather than
 * through indexes. This lets a value with no known choice survive a load and save unchanged. A
 * FLoading flag set during loading stops the target-type handler from clearing a loaded target.
 * ValidateInput runs the base checks first, then requires a target and checks its shape against
 * the chosen type.
 */
#include "report_manager/report_add.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "base/input_check.h"
#include "ctrl/ctrl.h"
#include "types/gui_report_item.h"

namespace nimbrel {

bool IsFullReportPath(std::string_view Target) {
    // A service on Linux writes to its own full paths.
    if (Target.starts_with('/')) {
        return true;
    }
    // Example: "\\?\D:\r.csv" loses this four-character prefix and leaves "D:\r.csv".
    constexpr std::string_view longPathPrefix = "\\\\?\\";
    if (Target.starts_with(longPathPrefix)) {
        Target.remove_prefix(longPathPrefix.size());
    }
    // The size test comes first so Target[1] is never read past the end. A UNC name such as
    // "\\server\share" has a backslash second and is refused; "d:r.csv" passes, since only the
    // letter and colon are checked.
    if (Target.size() < 2 || Target[1] != ':') {
        return false;
    }
    const char drive = Target[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

TfmReportAdd::TfmReportAdd(QWidget* Owner) : TfmBaseObjAdd(Owner) {
    setObjectName("fmReportAdd");
    imIcon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));

    const auto list = [this](const char* Name, const QStringList& Items) {
        auto* combo = new QComboBox(tsGeneral);
        combo->setObjectName(Name);
        combo->setEditable(false);
        // Each choice carries its value, so that a value this viewer does not know can stand
        // beside them (see SelectValue).
        for (int i = 0; i < Items.size(); ++i) {
            // Known choices have data equal to their position, which is how SelectValue tells an
            // earlier unknown entry from them.
            combo->addItem(Items[i], i);
        }
        return combo;
    };
    gbFreqFormat = new QGroupBox(tsGeneral);
    gbFreqFormat->setObjectName("gbFreqFormat");
    lbFrequency = new QLabel(tr("Frequency"), gbFreqFormat);
    cmbFrequency = list("cmbFrequency", {tr("Hourly"), tr("Daily"), tr("Weekly"), tr("Monthly")});
    lbFormat = new QLabel(tr("Format"), gbFreqFormat);
    cmbFormat = list("cmbFormat", {tr("CSV"), tr("HTML"), tr("Plain text")});
    auto* freqFormat = new QGridLayout(gbFreqFormat);
    freqFormat->addWidget(lbFrequency, 0, 0);
    freqFormat->addWidget(cmbFrequency, 1, 0);
    freqFormat->addWidget(lbFormat, 0, 1);
    freqFormat->addWidget(cmbFormat, 1, 1);

    gbTypeTarget = new QGroupBox(tsGeneral);
    gbTypeTarget->setObjectName("gbTypeTarget");
    lbTargetType = new QLabel(tr("Send to"), gbTypeTarget);
    cmbTargetType = list("cmbTargetType", {tr("File"), tr("E-mail")});
    lbTargetValue = new QLabel(gbTypeTarget);
    lbTargetValue->setObjectName("lbTargetValue");
    edTargetValue = new QLineEdit(gbTypeTarget);
    edTargetValue->setObjectName("edTargetValue");
    lbTargetValue->setBuddy(edTargetValue);
    auto* typeTarget = new QGridLayout(gbTypeTarget);
    typeTarget->addWidget(lbTargetType, 0, 0);
    typeTarget->addWidget(cmbTargetType, 1, 0);
    typeTarget->addWidget(lbTargetValue, 2, 0);
    typeTarget->addWidget(edTargetValue, 3, 0, 1, 2);
    typeTarget->setColumnStretch(1, 1);
    for (QComboBox* combo : {cmbFrequency, cmbFormat, cmbTargetType}) {
        combo->setMinimumWidth(150);
    }

    // Under the name, above the stretch the base keeps last.
    auto* general = static_cast<QVBoxLayout*>(tsGeneral->layout());
    // count() - 1 is the slot before the last item, so the two inserts keep frequency/format above
    // send-to.
    general->insertWidget(general->count() - 1, gbFreqFormat);
    general->insertWidget(general->count() - 1, gbTypeTarget);

    connect(cmbTargetType, &QComboBox::currentIndexChanged, this,
            [this] { cmbTargetTypeChange(); });
    // Reports go by e-mail only when the server sends e-mail at all.
    cmbTargetType->setEnabled(Ctrl->Settings().Email().Enabled());
    // The combos got their first item before the connect above, so no change signal has set the
    // label yet.
    UpdateTargetLabel();
}

QString UnknownChoiceText(int Value) {
    return QObject::tr("Unknown (%1)").arg(Value);
}

void SelectValue(QComboBox& Combo, int Value) {
    // An unknown value from an earlier item goes: only the known choices and this one stay.
    for (int i = Combo.count() - 1; i >= 0; --i) {
        if (Combo.itemData(i).toInt() != i) {
            Combo.removeItem(i);
        }
    }
    int index = Combo.findData(Value);
    if (index < 0) {
        // A newer server's choice: shown and kept as it is unless the user picks another.
        Combo.addItem(UnknownChoiceText(Value), Value);
        index = Combo.count() - 1;
    }
    Combo.setCurrentIndex(index);
}

int SelectedValue(const QComboBox& Combo) {
    return Combo.currentData().toInt();
}

void TfmReportAdd::UpdateTargetLabel() {
    switch (SelectedValue(*cmbTargetType)) {
        case ttFile:
            lbTargetValue->setText(tr("Full file name"));
            break;
        case ttEmail:
            lbTargetValue->setText(tr("E-mail address"));
            break;
        default:
            lbTargetValue->setText(tr("Target"));
            break;
    }
}

void TfmReportAdd::cmbTargetTypeChange() {
    UpdateTargetLabel();
    // A file name is no address, nor the reverse: a change by the user starts the target anew.
    if (!FLoading) {
        edTargetValue->clear();
    }
}

void TfmReportAdd::LoadFromItem(const TNamedItem& Object) {
    TfmBaseObjAdd::LoadFromItem(Object);
    const auto& report = static_cast<const TGUIReportItem&>(Object);
    FLoading = true;
    SelectValue(*cmbFrequency, report.Frequency());
    SelectValue(*cmbFormat, report.FileFormat());
    SelectValue(*cmbTargetType, report.TargetType());
    FLoading = false;
    edTargetValue->setText(QString::fromStdString(report.TargetValue()));
    // Needed after loading because setCurrentIndex to an unchanged index emits no signal, as when
    // a File item follows a File item.
    UpdateTargetLabel();
}

void TfmReportAdd::SaveToItem(TNamedItem& Object) {
    TfmBaseObjAdd::SaveToItem(Object);
    auto& report = static_cast<TGUIReportItem&>(Object);
    // Whatever value is current is cast back, an unknown one included, so it is written as it
    // came.
    report.SetFrequency(static_cast<TReportFrequency>(SelectedValue(*cmbFrequency)));
    report.SetFileFormat(static_cast<TReportFileFormat>(SelectedValue(*cmbFormat)));
    report.SetTargetType(static_cast<TReportTargetType>(SelectedValue(*cmbTargetType)));
    report.SetTargetValue(edTargetValue->text().toStdString());
}

void TfmReportAdd::ValidateInput() {
    TfmBaseObjAdd::ValidateInput();
    // The label's text names the field in the required-value message, so an unknown target type
    // yields "Target".
    RequireValue(edTargetValue, lbTargetValue->text().toStdString());
    const std::string target = edTargetValue->text().toStdString();
    // The type is read from item data, so an unknown type skips both shape checks and only needs a
    // non-empty target.
    if (SelectedValue(*cmbTargetType) == ttFile && !IsFullReportPath(target)) {
        RejectInput(edTargetValue, "File name must include a full path");
    }
    if (SelectedValue(*cmbTargetType) == ttEmail && target.find('@') == std::string::npos) {
        RejectInput(edTargetValue, "E-mail address must be valid");
    }
}

}  // namespace nimbrel
