/*
 * Builds the process picker dialog. Its constructor fetches the server's running processes and
 * lists each name once, sorted without regard to case. Clicking a name copies it into the edit
 * box. ValidateInput adds a required-name check to the base dialog's checks.
 */
#include "frames/filter_process_add.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/input_check.h"
#include "ctrl/ctrl.h"
#include "types/identified_name_dict.h"

namespace nimbrel {

TfmFilterProcessAdd::TfmFilterProcessAdd(QWidget* Owner)
    : TfmBaseDialogInput(Owner),
      lbProcesses(new QListWidget(this)),
      edProcessName(new QLineEdit(this)) {
    setObjectName("fmFilterProcessAdd");
    setWindowTitle(tr("Add Process"));
    lbProcesses->setObjectName("lbProcesses");
    edProcessName->setObjectName("edProcessName");
    // Three columns of names, as many rows as fit.
    lbProcesses->setFlow(QListView::TopToBottom);
    lbProcesses->setWrapping(true);
    lbProcesses->setResizeMode(QListView::Adjust);
    // At 17 pixels a row, the fixed 209-pixel height holds 12 rows before the list wraps into the
    // next column.
    lbProcesses->setGridSize(QSize(136, 17));
    lbProcesses->setFixedHeight(209);
    Body()->addWidget(lbProcesses);
    Body()->addWidget(edProcessName);
    connect(lbProcesses, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* Item) { edProcessName->setText(Item->text()); });

    // The fetch runs in the constructor, so a server failure leaves the constructor before the
    // dialog can be shown.
    Ctrl->SendCommand(XmlGetCurrProcs);
    TIdentifiedNameDict<std::uint32_t> processes;
    processes.LoadFromXML(Ctrl->Client().Reader(), "items");
    QStringList names;
    for (const auto& [id, name] : processes) {
        const QString text = QString::fromStdString(name);
        // Of names equal up to case, the first one met in the dictionary's order is kept. "bash"
        // and "Bash" become one entry.
        if (!names.contains(text, Qt::CaseInsensitive)) {
            names << text;
        }
    }
    std::sort(names.begin(), names.end(), [](const QString& A, const QString& B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    });
    lbProcesses->addItems(names);
}

void TfmFilterProcessAdd::ValidateInput() {
    TfmBaseDialogInput::ValidateInput();
    RequireValue(edProcessName, "process name");
}

}  // namespace nimbrel
