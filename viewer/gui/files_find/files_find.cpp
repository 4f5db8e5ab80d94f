/*
 * A tool dialog that sends a search pattern to the server, lists the full names it returns, and
 * lets the user pick one. Find builds the pattern with FindPattern, sends XmlFindFile through the
 * global Ctrl, and reloads FFileTreeList inside a model reset so the view shows the new rows at
 * once. Each action runs through RunGuarded and then UpdateActions. UpdateActions enables Find
 * only for non-empty text and Go To only while a row is selected, and each button mirrors its
 * action. Go To stores the selected full name in FFileName and accepts.
 */
#include "files_find/files_find.h"

#include <QAbstractListModel>
#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "app/error_display.h"
#include "ctrl/ctrl.h"
#include "files_find/find_pattern.h"
#include "frames/file_icons.h"

namespace nimbrel {

// The results, supplied on demand: each the full name with the icon of its type.
class TfmFilesFind::TResultsModel : public QAbstractListModel {
  public:
    explicit TResultsModel(TfmFilesFind& Form) : QAbstractListModel(&Form), FForm(Form) {}

    int rowCount(const QModelIndex& Parent = {}) const override {
        // A flat list: only the invisible root has children, one row per stored result.
        return Parent.isValid() ? 0 : FForm.FFileTreeList.Count();
    }
    QVariant data(const QModelIndex& Index, int Role) const override {
        if (!Index.isValid() || Index.row() >= FForm.FFileTreeList.Count()) {
            return {};
        }
        const TFileTreeItem& item = *FForm.FFileTreeList[Index.row()];
        if (Role == Qt::DisplayRole) {
            return QString::fromStdString(item.Name());
        }
        if (Role == Qt::DecorationRole) {
            return FileIcons().Icon(item.Name(), item.Attributes());
        }
        return {};
    }
    QVariant headerData(int, Qt::Orientation Orientation, int Role) const override {
        return Orientation == Qt::Horizontal && Role == Qt::DisplayRole ? tr("File Name")
                                                                        : QVariant();
    }
    // Change runs between beginResetModel and endResetModel. TEnd ends the reset in its
    // destructor, so an exception thrown by Change still closes the reset before it propagates.
    void Reset(const std::function<void()>& Change) {
        beginResetModel();
        struct TEnd {
            TResultsModel* Model;
            ~TEnd() { Model->endResetModel(); }
        } end{this};
        Change();
    }

  private:
    TfmFilesFind& FForm;
};

TfmFilesFind::TfmFilesFind(QWidget* Owner)
    : TfmBaseDialog(Owner), FModel(new TResultsModel(*this)) {
    setObjectName("fmFilesFind");
    setWindowTitle(tr("Find File"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    acFind = new QAction(tr("Find"), this);
    acFind->setObjectName("acFind");
    acGoTo = new QAction(tr("Go To"), this);
    acGoTo->setObjectName("acGoTo");

    edFileName = new QLineEdit(this);
    edFileName->setObjectName("edFileName");
    edFileName->setPlaceholderText(tr("File or folder name"));
    btnFind = new QPushButton(acFind->text(), this);
    btnFind->setObjectName("btnFind");
    // Enter in the name runs Find, not Go To.
    btnFind->setDefault(true);
    lvFileList = new QTreeView(this);
    lvFileList->setObjectName("lvFileList");
    lvFileList->setModel(FModel);
    lvFileList->setRootIsDecorated(false);
    lvFileList->setItemsExpandable(false);
    lvFileList->setUniformRowHeights(true);
    lvFileList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFileList->header()->setStretchLastSection(true);
    btGoTo = new QPushButton(acGoTo->text(), this);
    btGoTo->setObjectName("btGoTo");
    btGoTo->setAutoDefault(false);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);

    // run wraps a handler so that it goes through RunGuarded, and then the action states are
    // refreshed.
    const auto run = [this](auto Handler) {
        return [this, Handler] {
            RunGuarded(Handler);
            UpdateActions();
        };
    };
    connect(acFind, &QAction::triggered, this, run([this] { acFindExecute(); }));
    connect(acGoTo, &QAction::triggered, this, run([this] { acGoToExecute(); }));
    // The buttons and the double-click only trigger the actions, so every path runs the same
    // wrapped handler.
    connect(btnFind, &QPushButton::clicked, acFind, &QAction::trigger);
    connect(btGoTo, &QPushButton::clicked, acGoTo, &QAction::trigger);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvFileList, &QAbstractItemView::doubleClicked, acGoTo, &QAction::trigger);
    connect(edFileName, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
    connect(lvFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    // Each button copies its action's enabled state whenever the action changes.
    for (QAction* action : {acFind, acGoTo}) {
        QPushButton* button = action == acFind ? btnFind : btGoTo;
        connect(action, &QAction::changed, button,
                [button, action] { button->setEnabled(action->isEnabled()); });
    }

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(edFileName, 0, 0, 1, 2);
    grid->addWidget(btnFind, 0, 2);
    grid->addWidget(lvFileList, 1, 0, 1, 3);
    grid->addWidget(btGoTo, 2, 1, Qt::AlignRight);
    grid->addWidget(btCancel, 2, 2);
    grid->setColumnStretch(0, 1);
    resize(452, 317);
    edFileName->setFocus();
    // Sets the starting state: with empty text and no results, both actions are disabled.
    UpdateActions();
}

TfmFilesFind::~TfmFilesFind() {
    // The list asks its model while the dialog is destroyed: not this model, whose results go
    // first.
    lvFileList->setModel(nullptr);
}

void TfmFilesFind::UpdateActions() {
    acFind->setEnabled(!edFileName->text().isEmpty());
    acGoTo->setEnabled(lvFileList->selectionModel()->hasSelection());
}

void TfmFilesFind::acFindExecute() {
    const std::string pattern = FindPattern(edFileName->text().toStdString());
    // The pattern goes as the "item" element; the reply is then read from the client's reader
    // under "items".
    Ctrl->SendCommand(XmlFindFile, {{"item", pattern}});
    // The list is loaded inside the reset, so the view drops its old rows and selection before the
    // list changes.
    FModel->Reset([this] { FFileTreeList.LoadFromXML(Ctrl->Client().Reader(), "items"); });
}

void TfmFilesFind::acGoToExecute() {
    const QModelIndexList rows = lvFileList->selectionModel()->selectedRows();
    // With nothing selected the dialog stays open.
    if (rows.isEmpty()) {
        return;
    }
    // Only the first selected row is used; the view allows a single selection anyway.
    FFileName = FFileTreeList[rows.first().row()]->Name();
    accept();
}

}  // namespace nimbrel
