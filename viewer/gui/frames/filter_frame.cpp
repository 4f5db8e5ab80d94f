/*
 * Builds the capture filter's editing frames. TfmFilter lays out Include/Exclude radio buttons, an
 * entry list and Add/Delete buttons driven by two actions. Subclasses supply the Add prompt
 * through QueryNewItem and the icon attributes through GetItemAttributes. AddExecute asks
 * QueryNewItem and, on true, passes the text to AddItem, which gives the row its icon from the
 * shared FileIcons cache. TfmFilterKinds makes one check box per operation kind and maps their
 * states to and from a TOperKinds set.
 */
#include "frames/filter_frame.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/error_display.h"
#include "base/dialog_message.h"
#include "base/show_modal.h"
#include "frames/file_icons.h"
#include "frames/filter_process_add.h"
#include "rtl/exceptions.h"

namespace nimbrel {

TfmFilter::TfmFilter(const QString& IncludeCaption, const QString& ExcludeCaption,
                     QWidget* Parent)
    : QFrame(Parent),
      gbFilter(new QGroupBox(this)),
      rbInclude(new QRadioButton(IncludeCaption, gbFilter)),
      rbExclude(new QRadioButton(ExcludeCaption, gbFilter)),
      lvFilters(new QListWidget(gbFilter)),
      btnAdd(new QPushButton(gbFilter)),
      btnDelete(new QPushButton(gbFilter)),
      acAdd(new QAction(tr("Add..."), this)),
      acDel(new QAction(tr("Delete"), this)) {
    rbInclude->setObjectName("rbInclude");
    rbExclude->setObjectName("rbExclude");
    lvFilters->setObjectName("lvFilters");
    btnAdd->setObjectName("btnAdd");
    btnDelete->setObjectName("btnDelete");
    acAdd->setObjectName("acAdd");
    acDel->setObjectName("acDel");
    lvFilters->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFilters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFilters->setIconSize(QSize(16, 16));
    // Each button takes its action's caption and forwards its clicks to the action. The action's
    // changed signal copies its enabled state onto the button, so the button stays disabled
    // whenever the action is.
    for (const auto& [button, action] : {std::pair{btnAdd, acAdd}, std::pair{btnDelete, acDel}}) {
        button->setText(action->text());
        // Structured bindings cannot be captured by a lambda before C++20, so plain local copies
        // are captured instead.
        QAction* target = action;
        QPushButton* shown = button;
        connect(button, &QPushButton::clicked, target, &QAction::trigger);
        connect(target, &QAction::changed, shown, [shown, target] {
            shown->setEnabled(target->isEnabled());
        });
    }
    // AddExecute runs inside RunGuarded. The process-picker test shows a server failure there
    // ending as one error box, with no row added.
    connect(acAdd, &QAction::triggered, this, [this] { RunGuarded([this] { AddExecute(); }); });
    // Deleting a QListWidgetItem removes it from the list. The selection then changes, and the
    // handler below disables acDel again.
    connect(acDel, &QAction::triggered, this, [this] { qDeleteAll(lvFilters->selectedItems()); });
    connect(lvFilters, &QListWidget::itemSelectionChanged, this,
            [this] { acDel->setEnabled(!lvFilters->selectedItems().isEmpty()); });
    // Nothing is selected yet. This runs after the changed connection exists, so btnDelete is
    // disabled along with the action.
    acDel->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(rbInclude);
    buttons->addWidget(rbExclude);
    buttons->addStretch();
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDelete);
    auto* box = new QVBoxLayout(gbFilter);
    box->addLayout(buttons);
    box->addWidget(lvFilters, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gbFilter);
}

void TfmFilter::SetStrings(const TStringList& Strings) {
    // Rows are replaced, not merged; equal strings each get their own row.
    lvFilters->clear();
    for (const std::string& text : Strings) {
        AddItem(QString::fromStdString(text));
    }
}

TStringList TfmFilter::GetStrings() const {
    TStringList strings;
    for (int row = 0; row < lvFilters->count(); ++row) {
        strings.push_back(lvFilters->item(row)->text().toStdString());
    }
    return strings;
}

TFilterType TfmFilter::FilterType() const {
    // A fresh frame has neither button checked, so the owner must call SetFilterType before
    // reading.
    NIMBREL_ASSERT(rbInclude->isChecked() || rbExclude->isChecked());
    return rbInclude->isChecked() ? ftInclusive : ftExclusive;
}

void TfmFilter::SetFilterType(TFilterType Value) {
    NIMBREL_ASSERT(Value == ftInclusive || Value == ftExclusive);
    (Value == ftInclusive ? rbInclude : rbExclude)->setChecked(true);
}

void TfmFilter::AddItem(const QString& Text) {
    auto* item = new QListWidgetItem(Text, lvFilters);
    // The virtual attributes decide the icon. The base's 0 types the text by extension, while
    // TfmFilterFilePath's 0x10 always yields the folder icon.
    item->setIcon(FileIcons().Icon(Text.toStdString(), GetItemAttributes()));
}

void TfmFilter::AddExecute() {
    QString text;
    if (QueryNewItem(text)) {
        AddItem(text);
    }
}

TfmFilterFilePath::TfmFilterFilePath(QWidget* Parent)
    : TfmFilter(tr("Include paths"), tr("Exclude paths"), Parent) {
    setObjectName("fmFilterFilePath");
}

bool TfmFilterFilePath::QueryNewItem(QString& Text) {
    QFileDialog browser(window());
    browser.setObjectName("dlgBrowseFolder");
    browser.setFileMode(QFileDialog::Directory);
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // A cancelled browser or an empty selection adds nothing; otherwise the first selected path is
    // the entry.
    if (ShowModal(browser) != QDialog::Accepted || browser.selectedFiles().isEmpty()) {
        return false;
    }
    Text = browser.selectedFiles().first();
    return true;
}

TfmFilterFileMask::TfmFilterFileMask(QWidget* Parent)
    : TfmFilter(tr("Include file masks"), tr("Exclude file masks"), Parent) {
    setObjectName("fmFilterFileMask");
}

bool TfmFilterFileMask::QueryNewItem(QString& Text) {
    QString attempt;
    // The loop only ends on a valid mask or on Cancel. Each new input box starts with the rejected
    // text, so the user can correct it instead of retyping.
    for (;;) {
        QInputDialog input(window());
        input.setObjectName("dlgNewFileMask");
        input.setWindowTitle(tr("New File Mask"));
        input.setLabelText(tr("For example *.txt"));
        input.setTextValue(attempt);
        if (ShowModal(input) != QDialog::Accepted) {
            return false;
        }
        attempt = input.textValue();
        if (IsValidFileMask(attempt)) {
            Text = attempt;
            return true;
        }
        TDialogMessage::Error(
            "Incorrect file mask. It must not be empty and only contain letters, digits and at "
            "least one wildcard character.");
    }
}

TfmFilterProcName::TfmFilterProcName(QWidget* Parent)
    : TfmFilter(tr("Include processes"), tr("Exclude processes"), Parent) {
    setObjectName("fmFilterProcName");
}

bool TfmFilterProcName::QueryNewItem(QString& Text) {
    TfmFilterProcessAdd picker(window());
    if (ShowModal(picker) != QDialog::Accepted) {
        return false;
    }
    // The edit box is filled by clicking a listed name or by typing. ValidateInput has already
    // refused an empty name before Accepted is returned.
    Text = picker.edProcessName->text();
    return true;
}

bool IsValidFileMask(const QString& Mask) {
    // "a?c.log" fails here: "?" is allowed below, but a mask needs at least one "*".
    if (Mask.isEmpty() || !Mask.contains('*')) {
        return false;
    }
    // Letters are judged by QChar::isLetter, so non-ASCII letters pass. "*.t_t" fails on "_", and
    // "C:\*.txt" fails on ":" and "\".
    for (const QChar c : Mask) {
        if (!c.isLetter() && c.category() != QChar::Number_DecimalDigit && c != '*' && c != '.' &&
            c != '?') {
            return false;
        }
    }
    return true;
}

TfmFilterKinds::TfmFilterKinds(QWidget* Parent)
    : QFrame(Parent), gbFilterKinds(new QGroupBox(tr("Operations"), this)) {
    setObjectName("fmFilterKinds");
    auto* grid = new QGridLayout(gbFilterKinds);
    grid->setContentsMargins(10, 7, 10, 10);
    // FBoxes is indexed by the kind value itself, and its slots outside okCreate..okAttributes
    // stay null. Grid cells count from okCreate: the third kind (index 2) goes to row 1, column 0.
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        auto* box = new QCheckBox(
            QString::fromUtf8(OperKindName(static_cast<TOperKind>(kind)).data()), gbFilterKinds);
        box->setProperty("kind", kind);
        FBoxes[kind] = box;
        const int index = kind - okCreate;
        grid->addWidget(box, index / 2, index % 2);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gbFilterKinds);
}

QCheckBox* TfmFilterKinds::Box(TOperKind Kind) const {
    // Out-of-range kinds such as okNone give nullptr rather than reading an unfilled or
    // out-of-bounds slot.
    return Kind >= okCreate && Kind <= okAttributes ? FBoxes[Kind] : nullptr;
}

TOperKinds TfmFilterKinds::OperKinds() const {
    TOperKinds kinds;
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        // Every slot in okCreate..okAttributes was filled by the constructor, so no null check is
        // needed here.
        if (FBoxes[kind]->isChecked()) {
            kinds.Include(static_cast<TOperKind>(kind));
        }
    }
    return kinds;
}

void TfmFilterKinds::SetOperKinds(TOperKinds Value) {
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        // Every box is set, so a kind missing from Value is unchecked rather than left as it was.
        FBoxes[kind]->setChecked(Value.Contains(static_cast<TOperKind>(kind)));
    }
}

}  // namespace nimbrel
