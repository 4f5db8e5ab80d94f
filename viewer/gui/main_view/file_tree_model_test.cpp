/*
 * Tests TFileTreeModel against the service double and against scripted fetch functions. It covers
 * the Qt model contract while loading and releasing, a fresh request on each expansion, flagged
 * nodes without children, failed loads, natural sorting with the attribute tie-break, and the
 * foreground and icon roles.
 */
#include "main_view/file_tree_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QTreeView>
#include <algorithm>

#include "ctrl/ctrl.h"
#include "testing/monitoring_service_double.h"
#include "types/soft_exception.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class FileTreeModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
    }

    // The fetch used by the window's path: one XmlGetFiles per node with the parent ID, then the
    // reply's "items" are read into the list.
    TFileTreeModel::TFetch ServerFetch() {
        return [this](std::uint64_t ParentID, TFileTreeList& Items) {
            FCtrl.SendCommand(XmlGetFiles, {{"id", ParentID}});
            Items.LoadFromXML(FCtrl.Client().Reader(), "items");
        };
    }

    // How many times the server was asked for the children of ParentID.
    int FilesRequests(std::uint64_t ParentID) const {
        // A request is matched to a parent by finding that ID as an id element in the request
        // text.
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& R) {
            return R.Command == XmlGetFiles &&
                   R.Document.find("<id>" + std::to_string(ParentID) + "</id>") !=
                       std::string::npos;
        }));
    }

    static QStringList Names(const QAbstractItemModel& Model, const QModelIndex& Parent = {}) {
        QStringList names;
        for (int row = 0; row < Model.rowCount(Parent); ++row) {
            names << Model.index(row, 0, Parent).data().toString();
        }
        return names;
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
};

TEST_F(FileTreeModelTest, PassesTheModelTesterWhileLoadingAndReleasing) {
    // C: holds Data, which holds a.txt, plus b.txt; D: has nothing below it.
    const auto c = FService.AddNode(0, "C:", 0x10);
    const auto data = FService.AddNode(c, "Data", 0x10);
    FService.AddNode(data, "a.txt");
    FService.AddNode(c, "b.txt");
    FService.AddNode(0, "D:", 0x10);

    // No icon function is given, so the decoration role stays empty.
    TFileTreeModel model(ServerFetch(), {});
    TFileTreeSortModel sorted;
    sorted.setSourceModel(&model);
    sorted.sort(0);
    // Both the source model and the sorting proxy are checked, since the proxy relies on the
    // source's row signals.
    QAbstractItemModelTester sourceTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester sortedTester(&sorted, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.LoadRoots();
    ASSERT_EQ(model.rowCount(), 2);
    // Row 0 is C: because the unsorted source keeps the server's order.
    const QModelIndex cIndex = model.index(0, 0);
    EXPECT_TRUE(model.hasChildren(cIndex));
    EXPECT_EQ(model.rowCount(cIndex), 0);  // nothing is fetched before the expansion
    model.LoadChildren(cIndex);
    EXPECT_EQ(Names(model, cIndex), (QStringList{"Data", "b.txt"}));
    EXPECT_EQ(model.Item(model.index(0, 0, cIndex))->Name(), "Data");
    EXPECT_EQ(model.parent(model.index(0, 0, cIndex)), cIndex);
    // A grandchild level is loaded and then freed along with its parent's children, which the
    // tester checks for consistent removal signals.
    model.LoadChildren(model.index(0, 0, cIndex));
    model.ReleaseChildren(cIndex);
    EXPECT_EQ(model.rowCount(cIndex), 0);
    EXPECT_TRUE(model.hasChildren(cIndex));
    // Reloading the top discards every loaded level; the tester checks the reset.
    model.LoadRoots();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.hasChildren(model.index(1, 0)));  // D: has nothing below
}

TEST_F(FileTreeModelTest, EveryExpansionAsksTheServerAndCollapsingFrees) {
    const auto dir = FService.AddNode(0, "dir", 0x10);
    FService.AddNode(dir, "one");
    TFileTreeModel model(ServerFetch(), {});
    QTreeView view;
    view.setModel(&model);
    // These connections do what the window does: load on expansion and release on collapse.
    QObject::connect(&view, &QTreeView::expanded, &model,
                     [&](const QModelIndex& Index) { model.LoadChildren(Index); });
    QObject::connect(&view, &QTreeView::collapsed, &model,
                     [&](const QModelIndex& Index) { model.ReleaseChildren(Index); });
    model.LoadRoots();
    const QModelIndex node = model.index(0, 0);

    view.expand(node);
    EXPECT_EQ(FilesRequests(dir), 1);
    EXPECT_EQ(Names(model, node), QStringList{"one"});

    // The server gains a file after the first expansion, which only a new request can show.
    FService.AddNode(dir, "two");  // the server learns of another file meanwhile
    view.collapse(node);
    EXPECT_EQ(model.rowCount(node), 0);
    view.expand(node);
    EXPECT_EQ(FilesRequests(dir), 2);
    // The second expansion made a second request and shows the file added in between.
    EXPECT_EQ(Names(model, node), (QStringList{"one", "two"}));
}

TEST_F(FileTreeModelTest, AFlaggedNodeWithoutChildrenKeepsItsButtonAndAsksAgain) {
    int asked = 0;
    TFileTreeModel model(
        [&](std::uint64_t ParentID, TFileTreeList& Items) {
            ++asked;
            if (ParentID == 0) {
                auto* item = Items.Add(new TFileTreeItem);
                item->SetID(5);
                item->SetName("empty");
                item->SetChildren(true);
            }
        },
        {});
    model.LoadRoots();
    const QModelIndex node = model.index(0, 0);
    model.LoadChildren(node);
    EXPECT_EQ(model.rowCount(node), 0);
    EXPECT_TRUE(model.hasChildren(node));
    model.ReleaseChildren(node);
    model.LoadChildren(node);
    // Three calls: the top level and two loads of the empty node, none saved by caching.
    EXPECT_EQ(asked, 3);
}

TEST_F(FileTreeModelTest, AFailedLoadLeavesTheNodeEmptyAndTheNextOneWorks) {
    const auto dir = FService.AddNode(0, "dir", 0x10);
    FService.AddNode(dir, "one");
    TFileTreeModel model(ServerFetch(), {});
    model.LoadRoots();
    const QModelIndex node = model.index(0, 0);
    // Only the next command fails; the load after it succeeds.
    FService.FailNextCommand("Database is busy");
    EXPECT_THROW(model.LoadChildren(node), ESoftException);
    EXPECT_EQ(model.rowCount(node), 0);
    // A failed load does not count as loaded, so the next expansion asks again.
    EXPECT_FALSE(model.ChildrenLoaded(node));
    model.LoadChildren(node);
    EXPECT_EQ(Names(model, node), QStringList{"one"});

    FService.FailNextCommand("Database is busy");
    // A failing top-level load also raises and leaves no rows.
    EXPECT_THROW(model.LoadRoots(), ESoftException);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(FileTreeModelTest, SortsNamesNaturallyThenByAttributes) {
    // Case is ignored and digit runs compare by value, so file1, File2 and file10 sort in that
    // order.
    for (const auto& [name, attributes] : std::initializer_list<std::pair<const char*, std::uint32_t>>{
             {"file10", 0}, {"File2", 0}, {"file1", 0x20}, {"same", 0x20}, {"same", 0x10}}) {
        FService.AddNode(0, name, attributes);
    }
    TFileTreeModel model(ServerFetch(), {});
    TFileTreeSortModel sorted;
    sorted.setSourceModel(&model);
    sorted.setDynamicSortFilter(true);
    sorted.sort(0, Qt::AscendingOrder);
    model.LoadRoots();
    EXPECT_EQ(Names(sorted), (QStringList{"file1", "File2", "file10", "same", "same"}));
    // Row 3 is the "same" with the smaller attribute value, which the tie-break puts first.
    EXPECT_EQ(sorted.index(3, 0).data(TFileTreeModel::AttributesRole).toULongLong(), 0x10u);
    sorted.sort(0, Qt::DescendingOrder);
    // Descending order reverses the whole order, including the attribute tie-break.
    EXPECT_EQ(Names(sorted), (QStringList{"same", "same", "file10", "File2", "file1"}));
}

TEST_F(FileTreeModelTest, DeletedAndMovedNodesAreGreyAndIconsComeByNameAndAttributes) {
    const auto gone = FService.AddNode(0, "gone.txt");
    const auto moved = FService.AddNode(0, "moved.txt");
    FService.AddNode(0, "kept.txt");
    FService.WithData([&](testing::TServiceData& Data) {
        // The last kinds are set in the double's data, so the fetched items arrive already marked.
        Data.Nodes[gone].Item.SetLastKind(okDelete);
        Data.Nodes[moved].Item.SetLastKind(okMove);
    });
    std::vector<std::pair<std::string, std::uint32_t>> asked;
    TFileTreeModel model(ServerFetch(), [&](const std::string& Name, std::uint32_t Attributes) {
        asked.emplace_back(Name, Attributes);
        return QIcon();
    });
    model.LoadRoots();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        // Only kept.txt is drawn in the normal colour; the deleted and the moved file get a
        // foreground colour.
        const bool grey = model.Item(index)->Name() != "kept.txt";
        EXPECT_EQ(index.data(Qt::ForegroundRole).value<QColor>().isValid(), grey)
            << model.Item(index)->Name();
        // Asking for the decoration calls the icon function with the item's name and attributes,
        // once per row.
        index.data(Qt::DecorationRole);
    }
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "File Name");
}

}  // namespace
}  // namespace nimbrel
