/*
 * Lists named server objects in a table view and manages them through actions (New, Edit, Remove,
 * Refresh, Copy, Paste), each mirrored by a button or menu entry. RefreshObjects reloads FObjects
 * through LoadObjects and AddLoadedObject. It also builds FTexts, one row of cell texts per object
 * in load order, and FOrder, which maps each view row to an object index. Sorting only permutes
 * FOrder. Each change is sent through Ctrl->SendCommand and is followed by a full refresh, and
 * UpdateActions recomputes which actions are enabled.
 */
#include "base/base_obj_manager.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "app/error_display.h"
#include "base/dialog_message.h"
#include "ctrl/ctrl.h"
#include "remoting/clipboard_text.h"

namespace nimbrel {

// The rows of the list, supplied on demand from the form's objects.
class TfmBaseObjManager::TObjectsModel : public QAbstractTableModel {
  public:
    // The model is parented to the form, so Qt deletes it along with the form. It reads the form's
    // data only through the reference it holds.
    explicit TObjectsModel(TfmBaseObjManager& Form) : QAbstractTableModel(&Form), FForm(Form) {}

    // The list is flat: a valid parent has no children. The row count follows FOrder, so it
    // changes only when RefreshObjects rebuilds FOrder.
    int rowCount(const QModelIndex& Parent = {}) const override {
        return Parent.isValid() ? 0 : static_cast<int>(FForm.FOrder.size());
    }
    int columnCount(const QModelIndex& Parent = {}) const override {
        return Parent.isValid() ? 0 : static_cast<int>(FForm.FCaptions.size());
    }
    // Only display text is supplied; CellText maps the view row through FOrder.
    QVariant data(const QModelIndex& Index, int Role) const override {
        if (Role != Qt::DisplayRole || !Index.isValid()) {
            return {};
        }
        return FForm.CellText(Index.row(), Index.column());
    }
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
            return {};
        }
        // QStringList::value returns an empty string for a section past the last caption.
        return FForm.FCaptions.value(Section);
    }
    // The TEnd destructor calls endResetModel even if Change throws. That keeps the begin and end
    // calls paired when, for example, LoadObjects fails halfway and RunGuarded then shows the
    // error.
    void Reset(const std::function<void()>& Change) {
        beginResetModel();
        struct TEnd {
            TObjectsModel* Model;
            ~TEnd() { Model->endResetModel(); }
        } end{this};
        Change();
    }
    // Signals a layout change with the same number of rows, so that views ask again for every cell
    // after FOrder has been permuted.
    void Repaint() {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }

  private:
    TfmBaseObjManager& FForm;
};

TfmBaseObjManager::TfmBaseObjManager(QWidget* Owner)
    : TfmBaseDialog(Owner), FObjects(true), FModel(new TObjectsModel(*this)) {
    setObjectName("fmBaseObjManager");
    resize(702, 557);
    lvObjects = new QTreeView(this);
    lvObjects->setObjectName("lvObjects");
    lvObjects->setModel(FModel);
    lvObjects->setRootIsDecorated(false);
    lvObjects->setItemsExpandable(false);
    lvObjects->setUniformRowHeights(true);
    lvObjects->setSelectionMode(QAbstractItemView::SingleSelection);
    lvObjects->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvObjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvObjects->setMinimumWidth(577);
    lvObjects->header()->setSectionsClickable(true);
    lvObjects->setColumnWidth(0, 131);

    // Copy and Paste have no hint, so their tooltip falls back to the caption. Adding each action
    // to the dialog makes its shortcut work anywhere in the dialog.
    const auto action = [this](const char* Name, const QString& Caption, const QString& Hint,
                               const QKeySequence& Shortcut) {
        auto* a = new QAction(Caption, this);
        a->setObjectName(Name);
        a->setToolTip(Hint.isEmpty() ? Caption : Hint);
        a->setShortcut(Shortcut);
        addAction(a);
        return a;
    };
    acNew =
        action("acNew", tr("New..."), tr("Create a new item"), QKeySequence(Qt::CTRL | Qt::Key_N));
    acEdit =
        action("acEdit", tr("Edit..."), tr("Edit an item"), QKeySequence(Qt::CTRL | Qt::Key_E));
    acRemove = action("acRemove", tr("Remove"), tr("Remove an item"),
                      QKeySequence(Qt::CTRL | Qt::Key_Delete));
    acRefresh = action("acRefresh", tr("Refresh"), tr("Refresh view"), {});
    acClose = action("acClose", tr("Close"), tr("Close dialog"), {});
    acCopy = action("acCopy", tr("Copy"), {}, QKeySequence(Qt::CTRL | Qt::Key_C));
    acPaste = action("acPaste", tr("Paste"), {}, QKeySequence(Qt::CTRL | Qt::Key_V));

    // Each wrapped handler calls UpdateActions after RunGuarded, even when the handler failed, so
    // the enabled states match the selection and clipboard after any refresh.
    const auto run = [this](auto Handler) {
        return [this, Handler] {
            RunGuarded(Handler);
            UpdateActions();
        };
    };
    connect(acNew, &QAction::triggered, this, run([this] { AddObject(false); }));
    connect(acPaste, &QAction::triggered, this, run([this] { AddObject(true); }));
    connect(acEdit, &QAction::triggered, this, run([this] { EditObject(); }));
    connect(acRemove, &QAction::triggered, this, run([this] { RemoveObject(); }));
    connect(acRefresh, &QAction::triggered, this, run([this] { RefreshObjects(); }));
    connect(acCopy, &QAction::triggered, this, run([this] { CopyObject(); }));
    connect(acClose, &QAction::triggered, this, &QDialog::accept);
    // A double-click acts like the Edit action.
    connect(lvObjects, &QAbstractItemView::doubleClicked, acEdit, &QAction::trigger);
    connect(lvObjects->header(), &QHeaderView::sectionClicked, this,
            [this](int Column) { SortByColumn(Column); });
    // Edit, Remove and Copy depend on the selection, and Paste depends on the clipboard, so both
    // kinds of change recompute the enabled states.
    connect(lvObjects->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { UpdateActions(); });

    pmActions = new QMenu(this);
    pmActions->setObjectName("pmActions");
    pmActions->addActions({acNew, acEdit, acRemove});
    pmActions->addSeparator();
    pmActions->addActions({acCopy, acPaste});
    lvObjects->setContextMenuPolicy(Qt::CustomContextMenu);
    // The states are refreshed before the popup so that the menu reflects the clipboard at that
    // moment.
    connect(lvObjects, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        UpdateActions();
        pmActions->popup(lvObjects->viewport()->mapToGlobal(At));
    });

    // The column starts with only a stretch, and AddActionButton inserts each button before it.
    FButtons = new QVBoxLayout;
    FButtons->addStretch();
    btnNew = AddActionButton("btnNew", acNew);
    btnEdit = AddActionButton("btnEdit", acEdit);
    btnRemove = AddActionButton("btnRemove", acRemove);
    btnRefresh = AddActionButton("btnRefresh", acRefresh);
    btnClose = AddActionButton("btnClose", acClose);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lvObjects, 1);
    layout->addLayout(FButtons);
    UpdateActions();
}

// The button follows its action's enabled state, both now and through later changed signals.
// Insertion happens at count() - 1: the first button goes in at 0, the second at 1 (below the
// first), and the stretch stays last. autoDefault is off, so a focused button does not become the
// dialog's default button.
QPushButton* TfmBaseObjManager::AddActionButton(const char* Name, QAction* Action) {
    auto* button = new QPushButton(Action->text(), this);
    button->setObjectName(Name);
    button->setFixedSize(98, 33);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, Action, &QAction::trigger);
    connect(Action, &QAction::changed, button,
            [button, Action] { button->setEnabled(Action->isEnabled()); });
    button->setEnabled(Action->isEnabled());
    // Under the buttons already there, above the stretch.
    FButtons->insertWidget(FButtons->count() - 1, button);
    return button;
}

TfmBaseObjManager::~TfmBaseObjManager() {
    // The dialog hides while it is destroyed and the list asks its model then: not this model,
    // whose data go before the dialog does.
    lvObjects->setModel(nullptr);
}

// The list reloads each time the dialog is shown. A load error becomes a box, and the enabled
// states are still recomputed afterwards.
void TfmBaseObjManager::showEvent(QShowEvent* Event) {
    TfmBaseDialog::showEvent(Event);
    RunGuarded([this] { RefreshObjects(); });
    UpdateActions();
}

// The base loads nothing; it only empties FObjects, which calls to AddLoadedObject then fill.
void TfmBaseObjManager::LoadObjects() {
    FObjects.Clear();
}

// FObjects takes ownership and appends the object, so its index is its place in load order.
void TfmBaseObjManager::AddLoadedObject(std::unique_ptr<TNamedItem> Object) {
    FObjects.Add(std::move(Object));
}

void TfmBaseObjManager::RefreshObjects() {
    // The reset spans the loading, so that no row is drawn from a half-loaded list.
    FModel->Reset([this] {
        // Both tables are cleared before loading, and the captions are rebuilt each time from
        // SubItemCaptions.
        FOrder.clear();
        FTexts.clear();
        FCaptions = QStringList{tr("Name")} + SubItemCaptions();
        LoadObjects();
        for (int index = 0; index < FObjects.Count(); ++index) {
            const TNamedItem& object = *FObjects[index];
            TStringList strings;
            // Each object's texts are its name followed by the strings GetSubItems supplies for
            // it. FTexts is indexed by object index, not by view row.
            GetSubItems(index, strings, object);
            QStringList texts{QString::fromStdString(object.Name())};
            for (const std::string& text : strings) {
                texts << QString::fromStdString(text);
            }
            FTexts.push_back(texts);
        }
        // FOrder becomes the identity mapping, such as {0, 1, 2} for three objects. Any earlier
        // sort order of the rows is therefore dropped.
        FOrder.resize(static_cast<std::size_t>(FObjects.Count()));
        std::iota(FOrder.begin(), FOrder.end(), 0);
    });
}

// The view row goes through FOrder; at() throws std::out_of_range for a row outside it.
TNamedItem* TfmBaseObjManager::ObjectAt(int Row) const {
    return FObjects[FOrder.at(static_cast<std::size_t>(Row))];
}

// Single selection means the first selected row is the only one. The result is nullptr when
// nothing is selected.
TNamedItem* TfmBaseObjManager::GetSelectedObject() const {
    const QModelIndexList rows = lvObjects->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : ObjectAt(rows.first().row());
}

// For example, with FOrder {2, 0, 1}, row 0 shows FTexts[2]. A column past that object's texts
// shows an empty string.
QString TfmBaseObjManager::CellText(int Row, int Column) const {
    return FTexts.at(static_cast<std::size_t>(FOrder.at(static_cast<std::size_t>(Row))))
        .value(Column);
}

void TfmBaseObjManager::SortByColumn(int Column) {
    // FSortTag holds the column plus one, with the sign giving the direction; the plus one lets
    // column 0 carry a sign. Clicking column 0 gives 1 (ascending), clicking it again gives -1
    // (descending), and a third click gives 1 again. Clicking column 2 then gives 3.
    FSortTag = FSortTag == Column + 1 ? -FSortTag : Column + 1;
    const int column = std::abs(FSortTag) - 1;
    const bool descending = FSortTag < 0;
    const auto text = [&](int Index) {
        return FTexts[static_cast<std::size_t>(Index)].value(column).toStdString();
    };
    // Ordinal, case-sensitive comparison of the texts (of their UTF-8 bytes, which order as the
    // characters do).
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](int A, int B) {
        const int order = text(A).compare(text(B));
        return descending ? order > 0 : order < 0;
    });
    lvObjects->header()->setSortIndicatorShown(true);
    lvObjects->header()->setSortIndicator(column,
                                          descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Only FOrder changed, so a layout change is enough to redraw the rows.
    FModel->Repaint();
}

void TfmBaseObjManager::UpdateActions() {
    const bool selected = lvObjects->selectionModel()->hasSelection();
    acEdit->setEnabled(selected);
    acRemove->setEnabled(selected);
    acCopy->setEnabled(selected);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // Paste needs clipboard text that CanPaste accepts.
    acPaste->setEnabled(clip != nullptr && clip->hasText() &&
                        TGUIManagedList<TNamedItem>::CanPaste(clip->text().toStdString()));
}

// The new object is created and passed to BeforeAdd. It may be filled from the clipboard and is
// then edited. If the edit is cancelled, the object is discarded and nothing is sent. It is never
// put into FObjects here: it appears in the list only if the reload in RefreshObjects brings it
// back.
void TfmBaseObjManager::AddObject(bool FromClipboard) {
    std::unique_ptr<TNamedItem> object = CreateItem();
    BeforeAdd(*object);
    if (FromClipboard) {
        PasteItemFromClipboardText(*object, QGuiApplication::clipboard()->text().toStdString());
    }
    if (!EditItem(*object)) {
        return;
    }
    // If SendCommand throws, AfterAdd and the refresh are skipped, and the RunGuarded in the
    // action wrapper shows the error.
    Ctrl->SendCommand(GetAddCommand(), {{"item", *object}});
    AfterAdd(*object);
    object.reset();
    RefreshObjects();
}

void TfmBaseObjManager::EditObject() {
    // The object is the one held in FObjects, so EditItem works on it in place before the modify
    // command sends it.
    TNamedItem* object = GetSelectedObject();
    if (object == nullptr) {
        return;
    }
    BeforeEdit(*object);
    if (!EditItem(*object)) {
        return;
    }
    Ctrl->SendCommand(GetModifyCommand(), {{"item", *object}});
    AfterEdit(*object);
    RefreshObjects();
}

void TfmBaseObjManager::RemoveObject() {
    TNamedItem* object = GetSelectedObject();
    // The box asks with the object's name. Declining it sends nothing.
    if (object == nullptr || !TDialogMessage::Confirm("OK to delete '" + object->Name() + "'?")) {
        return;
    }
    BeforeRemove(*object);
    // Deletion sends only the object's ID.
    Ctrl->SendCommand(GetDeleteCommand(), {{"id", object->ID()}});
    AfterRemove(*object);
    RefreshObjects();
}

// Nothing is copied when no row is selected.
void TfmBaseObjManager::CopyObject() {
    if (const TNamedItem* object = GetSelectedObject(); object != nullptr) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(ClipboardTextOf(*object)));
    }
}

}  // namespace nimbrel
