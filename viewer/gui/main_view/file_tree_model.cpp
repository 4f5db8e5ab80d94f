/*
 * Holds the monitored file tree as TNode records mirroring TFileTreeItems; each model index's
 * internal pointer is its node. Each node owns its children's items through ChildItems and its
 * child nodes through Children, with raw Item and Parent pointers tying them together. LoadRoots
 * and Clear rebuild the top level under a model reset, while Load and Release fill or empty one
 * node with row signals. The TFetch callback supplies the items, and its exceptions pass through.
 * TFileTreeSortModel orders the rows by display name and then by the attributes role.
 */
#include "main_view/file_tree_model.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <utility>

#include "gui_types/natural_compare.h"
#include "main_view/oper_colors.h"

namespace nimbrel {

TFileTreeModel::TFileTreeModel(TFetch Fetch, TIconOf IconOf, QObject* Parent)
    : QAbstractItemModel(Parent), FFetch(std::move(Fetch)), FIconOf(std::move(IconOf)) {}

TFileTreeModel::~TFileTreeModel() = default;

// An invalid index stands for FRoot; the const_cast lets const queries and the loading methods
// share one lookup.
TFileTreeModel::TNode* TFileTreeModel::NodeOf(const QModelIndex& Index) const {
    if (!Index.isValid()) {
        return const_cast<TNode*>(&FRoot);
    }
    return static_cast<TNode*>(Index.internalPointer());
}

const TFileTreeItem* TFileTreeModel::Item(const QModelIndex& Index) const {
    return NodeOf(Index)->Item;
}

void TFileTreeModel::LoadRoots() {
    // The reset bracket closes on every path, also when the command fails.
    beginResetModel();
    // The old tree is dropped before the fetch, so a failing fetch leaves it empty.
    FRoot.Children.clear();
    FRoot.ChildItems.reset();
    FRoot.Loaded = false;
    // The guard closes the reset when FFetch throws, as well as on the normal return.
    struct TEndReset {
        TFileTreeModel* Model;
        ~TEndReset() { Model->endResetModel(); }
    } endReset{this};
    // The items are fetched into a fresh list that only this function owns; if FFetch throws, the
    // unique_ptr frees whatever was filled.
    auto items = std::make_unique<TFileTreeList>();
    FFetch(0, *items);
    for (int row = 0; row < items->Count(); ++row) {
        auto node = std::make_unique<TNode>();
        // The raw pointers stay valid after the list is moved into FRoot, because moving the
        // unique_ptr does not move the list itself.
        node->Item = (*items)[row];
        node->Parent = &FRoot;
        node->Row = row;
        FRoot.Children.push_back(std::move(node));
    }
    FRoot.ChildItems = std::move(items);
    FRoot.Loaded = true;
}

void TFileTreeModel::Clear() {
    beginResetModel();
    FRoot.Children.clear();
    FRoot.ChildItems.reset();
    FRoot.Loaded = false;
    endResetModel();
}

void TFileTreeModel::Load(const QModelIndex& Index, TNode& Node) {
    // Release runs first, so a fetch that throws leaves the node with no children and Loaded
    // false.
    Release(Index, Node);
    auto items = std::make_unique<TFileTreeList>();
    // The invisible top has no item and is fetched with ID 0.
    const std::uint64_t id = Node.Item != nullptr ? Node.Item->ID() : 0;
    FFetch(id, *items);
    // The insert signals need at least one row: three items signal rows 0 to 2, while zero items
    // skip the signals but still mark the node loaded.
    if (items->Count() > 0) {
        beginInsertRows(Index, 0, items->Count() - 1);
        for (int row = 0; row < items->Count(); ++row) {
            auto child = std::make_unique<TNode>();
            child->Item = (*items)[row];
            child->Parent = &Node;
            child->Row = row;
            Node.Children.push_back(std::move(child));
        }
        // Ownership passes before endInsertRows, so views that query the new rows from that signal
        // reach items that are owned.
        Node.ChildItems = std::move(items);
        Node.Loaded = true;
        endInsertRows();
    } else {
        Node.ChildItems = std::move(items);
        Node.Loaded = true;
    }
}

void TFileTreeModel::Release(const QModelIndex& Index, TNode& Node) {
    if (!Node.Children.empty()) {
        // The row-removal signals bracket the destruction of the nodes and their items, and the
        // nodes' own subtrees go with them.
        beginRemoveRows(Index, 0, static_cast<int>(Node.Children.size()) - 1);
        Node.Children.clear();
        Node.ChildItems.reset();
        endRemoveRows();
    }
    // This also frees a loaded but empty list and clears Loaded when there were no rows to remove.
    Node.ChildItems.reset();
    Node.Loaded = false;
}

void TFileTreeModel::ReleaseChildren(const QModelIndex& Index) {
    // An invalid index, that is the top, is ignored; only LoadRoots and Clear empty the top.
    if (Index.isValid()) {
        Release(Index, *NodeOf(Index));
    }
}

void TFileTreeModel::LoadChildren(const QModelIndex& Index) {
    Load(Index, *NodeOf(Index));
}

bool TFileTreeModel::ChildrenLoaded(const QModelIndex& Index) const {
    return NodeOf(Index)->Loaded;
}

QModelIndex TFileTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    const TNode* parent = NodeOf(Parent);
    // The model has one column; any other column or a row outside the parent's children gives an
    // invalid index.
    if (Column != 0 || Row < 0 || Row >= static_cast<int>(parent->Children.size())) {
        return {};
    }
    return createIndex(Row, 0, parent->Children[static_cast<std::size_t>(Row)].get());
}

QModelIndex TFileTreeModel::parent(const QModelIndex& Child) const {
    if (!Child.isValid()) {
        return {};
    }
    const TNode* parent = NodeOf(Child)->Parent;
    // Top-level nodes report the invalid index as their parent, as Qt expects for FRoot's
    // children.
    if (parent == nullptr || parent == &FRoot) {
        return {};
    }
    // Row was stored when the node was created; it stays correct because children are never
    // reordered, only replaced as a whole.
    return createIndex(parent->Row, 0, const_cast<TNode*>(parent));
}

int TFileTreeModel::rowCount(const QModelIndex& Parent) const {
    // Only column 0 has children.
    if (Parent.column() > 0) {
        return 0;
    }
    return static_cast<int>(NodeOf(Parent)->Children.size());
}

int TFileTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool TFileTreeModel::hasChildren(const QModelIndex& Parent) const {
    const TNode* node = NodeOf(Parent);
    // The top has no server flag, so only its loaded children count.
    if (node == &FRoot) {
        return !FRoot.Children.empty();
    }
    // A node the server flags keeps its expand button even when a loading brought no children:
    // expanding it again asks again.
    return node->Item->Children() || !node->Children.empty();
}

bool TFileTreeModel::canFetchMore(const QModelIndex& Parent) const {
    const TNode* node = NodeOf(Parent);
    // Reports more to fetch for a non-top node the server flags that has not been loaded since its
    // last release.
    return node != &FRoot && !node->Loaded && node->Item->Children();
}

void TFileTreeModel::fetchMore(const QModelIndex&) {}

QVariant TFileTreeModel::data(const QModelIndex& Index, int Role) const {
    const TFileTreeItem* item = Index.isValid() ? NodeOf(Index)->Item : nullptr;
    if (item == nullptr) {
        return {};
    }
    switch (Role) {
        case Qt::DisplayRole:
            return QString::fromStdString(item->Name());
        case Qt::DecorationRole:
            // An empty icon function is allowed and gives no decoration.
            return FIconOf ? FIconOf(item->Name(), item->Attributes()) : QVariant();
        case Qt::ForegroundRole:
            // What was deleted or moved away is drawn as the inactive caption is.
            if (item->LastKind() == okDelete || item->LastKind() == okMove) {
                return ToQColor(clInactiveCaption, QGuiApplication::palette());
            }
            return {};
        case AttributesRole:
            // Exposed as qulonglong so the sort proxy can compare attributes as unsigned numbers.
            return static_cast<qulonglong>(item->Attributes());
        default:
            return {};
    }
}

QVariant TFileTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Section == 0 && Role == Qt::DisplayRole) {
        return QStringLiteral("File Name");
    }
    return {};
}

bool TFileTreeSortModel::lessThan(const QModelIndex& Left, const QModelIndex& Right) const {
    const std::string left = Left.data(Qt::DisplayRole).toString().toStdString();
    const std::string right = Right.data(Qt::DisplayRole).toString().toStdString();
    // A nonzero result from the natural comparison decides; equal names fall back to attributes,
    // the smaller first.
    const int order = CompareNatural(left, right);
    if (order != 0) {
        return order < 0;
    }
    return Left.data(TFileTreeModel::AttributesRole).toULongLong() <
           Right.data(TFileTreeModel::AttributesRole).toULongLong();
}

}  // namespace nimbrel
