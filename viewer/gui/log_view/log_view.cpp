/*
 * Shows the server's event log in a dialog. TLogModel reads its rows straight from the dialog's
 * FLogList, and Reload fetches the log through Ctrl, then rebuilds that list inside one model
 * reset, reversing and filtering it by the checked display actions. The order and severity actions
 * sit in exclusive groups. Changing them, pressing Refresh and each showing of the dialog all run
 * Reload again, so every choice is applied by fetching anew. Save writes FLogList as shown through
 * LogFileText; Clear erases the log on the server and reloads.
 */
#include "log_view/log_view.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/error_display.h"
#include "base/dialog_message.h"
#include "base/show_modal.h"
#include "ctrl/ctrl.h"
#include "locale/locale_format.h"
#include "log_view/log_file_text.h"
#include "settings/format.h"

namespace nimbrel {
namespace {

// Writes the whole text or nothing useful: a file that cannot be created raises before anything
// is written.
void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    // Binary mode writes the CR LF line ends from LogFileText unchanged; trunc replaces an
    // existing file.
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("Cannot create file \"" + Path.string() + "\"");
    }
    file.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    // Closing flushes the buffer, so a failed write shows in the stream state only after this
    // call.
    file.close();
    if (!file) {
        throw std::runtime_error("Cannot write file \"" + Path.string() + "\"");
    }
}

}  // namespace

// The rows of the list, supplied on demand from the dialog's entries.
class TfmLogView::TLogModel : public QAbstractTableModel {
  public:
    // Parented to the dialog, so Qt deletes the model with it. The reference gives the model
    // FLogList and the dialog's style.
    explicit TLogModel(TfmLogView& Form) : QAbstractTableModel(&Form), FForm(Form) {}

    // A flat table: only the invisible root has rows, one per entry in FLogList.
    int rowCount(const QModelIndex& Parent = {}) const override {
        return Parent.isValid() ? 0 : FForm.FLogList.Count();
    }
    int columnCount(const QModelIndex& Parent = {}) const override {
        return Parent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& Index, int Role) const override {
        // A view may still ask for a row past the end of a list that shrank; it gets an empty
        // value.
        if (!Index.isValid() || Index.row() >= FForm.FLogList.Count()) {
            return {};
        }
        const TGUILogItem& entry = *FForm.FLogList[Index.row()];
        if (Role == Qt::DisplayRole) {
            // Column 0 shows the time stamp and column 1 the message; only column 0 carries the
            // severity icon.
            return QString::fromStdString(Index.column() == 0 ? DateTimeToStr(entry.TimeStamp())
                                                              : entry.Msg());
        }
        if (Role == Qt::DecorationRole && Index.column() == 0) {
            return SeverityIcon(entry.Severity());
        }
        return {};
    }
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
            return {};
        }
        return Section == 0 ? tr("Date/Time") : tr("Event Text");
    }
    // Runs Change between beginResetModel and endResetModel. The local TEnd ends the reset from
    // its destructor, so the view is released even when Change raises, for instance when loading
    // the reply fails.
    void Reset(const std::function<void()>& Change) {
        beginResetModel();
        struct TEnd {
            TLogModel* Model;
            ~TEnd() { Model->endResetModel(); }
        } end{this};
        Change();
    }

  private:
    // Any severity other than error or warning, isInfo included, gets the information icon.
    QIcon SeverityIcon(TLogItemSeverity Severity) const {
        switch (Severity) {
            case isError:
                return FForm.style()->standardIcon(QStyle::SP_MessageBoxCritical);
            case isWarning:
                return FForm.style()->standardIcon(QStyle::SP_MessageBoxWarning);
            case isInfo:
                break;
        }
        return FForm.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    }

    TfmLogView& FForm;
};

TfmLogView::TfmLogView(QWidget* Owner) : TfmBaseDialog(Owner), FModel(new TLogModel(*this)) {
    setObjectName("fmLogView");
    setWindowTitle(tr("Event Log Viewer"));
    QFont tahoma = font();
    tahoma.setPixelSize(14);
    setFont(tahoma);

    lvEventLog = new QTreeView(this);
    lvEventLog->setObjectName("lvEventLog");
    lvEventLog->setModel(FModel);
    lvEventLog->setRootIsDecorated(false);
    lvEventLog->setItemsExpandable(false);
    lvEventLog->setUniformRowHeights(true);
    lvEventLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvEventLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvEventLog->setColumnWidth(0, 157);
    lvEventLog->setColumnWidth(1, 392);

    const auto action = [this](const char* Name, const QString& Caption) {
        auto* a = new QAction(Caption, this);
        a->setObjectName(Name);
        return a;
    };
    acRefresh = action("acRefresh", tr("&Refresh"));
    acClearLog = action("acClearLog", tr("&Clear"));
    acDisplayOldestFirst = action("acDisplayOldestFirst", tr("Oldest &first"));
    acDisplayOldestLast = action("acDisplayOldestLast", tr("Oldest &last"));
    acShowAll = action("acShowAll", tr("&All Events"));
    acShowErrors = action("acShowErrors", tr("&Warnings and Errors"));
    acSave = action("acSave", tr("&Save..."));
    // QActionGroup is exclusive by default: checking one action of a pair unchecks the other.
    // ShowOldestFirst and ShowErrorsOnly rely on this when they read just one action of each pair.
    auto* order = new QActionGroup(this);
    auto* severity = new QActionGroup(this);
    for (QAction* a : {acDisplayOldestFirst, acDisplayOldestLast}) {
        a->setCheckable(true);
        order->addAction(a);
    }
    for (QAction* a : {acShowAll, acShowErrors}) {
        a->setCheckable(true);
        severity->addAction(a);
    }

    // Wraps each handler so that it runs through RunGuarded; the returned lambda holds its own
    // copy of the handler.
    const auto run = [](auto Handler) { return [Handler] { RunGuarded(Handler); }; };
    connect(acRefresh, &QAction::triggered, this, run([this] { Reload(); }));
    // Switching order or severity refetches the log, because Reload applies both choices while it
    // loads.
    for (QAction* a : {acDisplayOldestFirst, acDisplayOldestLast, acShowAll, acShowErrors}) {
        connect(a, &QAction::triggered, this, run([this] { Reload(); }));
    }
    connect(acClearLog, &QAction::triggered, this, run([this] { acClearLogExecute(); }));
    connect(acSave, &QAction::triggered, this, run([this] { acSaveExecute(); }));

    pmDisplay = new QMenu(this);
    pmDisplay->setObjectName("pmDisplay");
    pmDisplay->addActions({acDisplayOldestFirst, acDisplayOldestLast});
    pmDisplay->addSeparator();
    pmDisplay->addActions({acShowAll, acShowErrors});

    auto* buttons = new QVBoxLayout;
    const auto button = [&](const char* Name, const QString& Caption, QAction* Action) {
        auto* b = new QPushButton(Caption, this);
        b->setObjectName(Name);
        // None of these buttons becomes the dialog's default button when it gets focus.
        b->setAutoDefault(false);
        if (Action != nullptr) {
            connect(b, &QPushButton::clicked, Action, &QAction::trigger);
        }
        buttons->addWidget(b);
        return b;
    };
    btnClose = button("btnClose", tr("&Close"), nullptr);
    // Each of these buttons triggers its action, which then runs its guarded handler.
    btnRefresh = button("btnRefresh", acRefresh->text(), acRefresh);
    btnSave = button("btnSave", acSave->text(), acSave);
    btnClear = button("btnClear", acClearLog->text(), acClearLog);
    btnDisplay = button("btnDisplay", tr("&Display"), nullptr);
    // The menu opens below the button's bottom-left corner.
    btnDisplay->setMenu(pmDisplay);
    buttons->addStretch();
    // Close accepts the dialog; the owner then reads the display choices back.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lvEventLog, 1);
    layout->addLayout(buttons);
    resize(730, 593);
}

TfmLogView::~TfmLogView() {
    // The list asks its model while the dialog is destroyed: not this model, whose entries go
    // first.
    lvEventLog->setModel(nullptr);
}

bool TfmLogView::ShowOldestFirst() const {
    return acDisplayOldestFirst->isChecked();
}

void TfmLogView::SetShowOldestFirst(bool Value) {
    (Value ? acDisplayOldestFirst : acDisplayOldestLast)->setChecked(true);
}

bool TfmLogView::ShowErrorsOnly() const {
    return acShowErrors->isChecked();
}

void TfmLogView::SetShowErrorsOnly(bool Value) {
    (Value ? acShowErrors : acShowAll)->setChecked(true);
}

// The base handler runs first. The log is then fetched on every showing, with its errors handed to
// RunGuarded.
void TfmLogView::showEvent(QShowEvent* Event) {
    TfmBaseDialog::showEvent(Event);
    RunGuarded([this] { Reload(); });
}

// The command is sent before the reset begins, so a failing command leaves the model and its rows
// untouched.
void TfmLogView::Reload() {
    Ctrl->SendCommand(XmlGetLog);
    // One reset around the loading: nothing is drawn from a half-loaded list.
    FModel->Reset([this] {
        FLogList.LoadFromXML(Ctrl->Client().Reader(), "items");
        // The server sends the oldest entry first.
        if (acDisplayOldestLast->isChecked()) {
            // When Oldest last is checked, Reverse turns the server's oldest-first order into
            // newest-first.
            FLogList.Reverse();
        }
        if (acShowErrors->isChecked()) {
            // Walks from the end so that deleting row i shifts only rows already checked. For
            // example, deleting index 5 of 8 moves only indices 6 and 7, which were visited before
            // it.
            for (int i = FLogList.Count() - 1; i >= 0; --i) {
                // Drops every entry whose severity is isInfo or ranks above it in
                // TLogItemSeverity, and keeps the ones below.
                if (FLogList[i]->Severity() >= isInfo) {
                    FLogList.Delete(i);
                }
            }
        }
    });
}

void TfmLogView::acSaveExecute() {
    QFileDialog dialog(this);
    dialog.setObjectName("dlgSaveLog");
    // Uses Qt's own dialog rather than the platform's; the default suffix adds .txt to a name
    // typed without one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("Text files (*.txt)"));
    dialog.setDefaultSuffix("txt");
    // Cancelling, or accepting with no file chosen, writes nothing.
    if (ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // Writes FLogList as it is shown, so the file keeps the display order and the severity filter;
    // time stamps use the current locale.
    WriteFile(std::filesystem::path(dialog.selectedFiles().first().toStdString()),
              LogFileText(FLogList, CurrentLocaleFormat()));
}

void TfmLogView::acClearLogExecute() {
    // Nothing is sent to the server unless the user confirms.
    if (!TDialogMessage::Confirm("Delete all entries from the event log?")) {
        return;
    }
    Ctrl->SendCommand(XmlEraseLog);
    // Reloads after erasing so the list shows what the server now holds.
    Reload();
}

}  // namespace nimbrel
