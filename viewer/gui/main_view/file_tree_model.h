// The monitored file tree as an item model that fetches lazily: a node's children are asked for
// from the server each time the node is expanded and freed again when it is collapsed, so every
// expansion shows the server's current state.
//
// The model never fetches on its own: the window loads a node's children when the view reports
// the expansion, outside the view's event handling, where a failing command can raise and reach
// the error display. canFetchMore only tells views and proxies that an unloaded node flagged by
// the server has children to come (a sorting proxy shows no expand button otherwise).
#pragma once

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tree/file_tree_item.h"

class QIcon;

namespace nimbrel {

class TFileTreeModel : public QAbstractItemModel {
  public:
    // Loads the children of the node ParentID (0: the top level) into Items, raising what the
    // command raises.
    using TFetch = std::function<void(std::uint64_t ParentID, TFileTreeList& Items)>;
    // The icon of a file of this name and these attributes, decided without touching the disk.
    using TIconOf = std::function<QIcon(const std::string& Name, std::uint32_t Attributes)>;

    static constexpr int AttributesRole = Qt::UserRole + 1;

    TFileTreeModel(TFetch Fetch, TIconOf IconOf, QObject* Parent = nullptr);
    ~TFileTreeModel() override;

    // Empties the tree and loads the top level; the tree stays empty when that fails (which
    // raises).
    void LoadRoots();
    // Empties the tree without asking the server.
    void Clear();
    // Frees the children of a collapsed node, so that its next expansion asks the server again.
    void ReleaseChildren(const QModelIndex& Index);
    // Loads the children of a node (what an expansion does), replacing those it had; raises when
    // that fails, leaving the node without children.
    void LoadChildren(const QModelIndex& Index);
    // Whether the node's children have been loaded since it was last released.
    bool ChildrenLoaded(const QModelIndex& Index) const;

    // The item of a node; nullptr for the invisible top.
    const TFileTreeItem* Item(const QModelIndex& Index) const;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    // Does nothing: loading is LoadChildren's, when the node expands.
    void fetchMore(const QModelIndex& Parent) override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;

  private:
    struct TNode {
        TFileTreeItem* Item = nullptr;  // owned by the parent's ChildItems
        TNode* Parent = nullptr;
        int Row = 0;
        bool Loaded = false;
        std::unique_ptr<TFileTreeList> ChildItems;  // owns the items of Children
        std::vector<std::unique_ptr<TNode>> Children;
    };

    TNode* NodeOf(const QModelIndex& Index) const;
    void Load(const QModelIndex& Index, TNode& Node);
    void Release(const QModelIndex& Index, TNode& Node);

    TFetch FFetch;
    TIconOf FIconOf;
    TNode FRoot;
};

// The file tree's order: names in natural order (digit runs by value, case-insensitive), equal
// names by their attributes as unsigned numbers, smaller first.
class TFileTreeSortModel : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;
};

}  // namespace nimbrel
