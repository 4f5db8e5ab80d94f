/*
 * Opens real chronological windows over a monitoring service double that holds 2500 operations.
 * Each test then follows the requests the double receives (limit, offset and filter) and what the
 * window shows. The fixture sets the global Ctrl and the operation colours, and TearDown resets
 * them. Open lets the queued first page run, LoadMore clicks the link, and Pages picks the
 * chronological requests out of the double's log. The tests cover paging, filter restarts, two
 * independent windows, colouring and icons, saving, the empty list and failed pages.
 */
#include "chronological/chronological_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>
#include <string>

#include "base/view_report_export.h"
#include "chronological/chronological_model.h"
#include "ctrl/ctrl.h"
#include "frames/report_filter.h"
#include "main_view/oper_colors.h"
#include "settings/date_time.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

// One chronological request as the double received it: the limit and offset read back from its
// document, and the document itself for further checks.
struct TPageRequest {
    int Limit;
    int Offset;
    std::string Document;
};

// The number in the first <Element> of a document; -1 when there is none.
int Number(const std::string& Document, const std::string& Element) {
    const std::size_t start = Document.find("<" + Element + ">");
    if (start == std::string::npos) {
        return -1;
    }
    // Skips "<", the name and ">", then reads the digits; std::stoi stops at the closing tag, so
    // "<limit>1000</limit>" gives 1000.
    return std::stoi(Document.substr(start + Element.size() + 2));
}

class ChronologicalViewTest : public ::testing::Test {
  protected:
    // 2500 operations on five files, one a minute: every tenth a delete by bob, the others
    // writes by alice.
    void SetUp() override {
        // The view reaches the controller only through the global Ctrl, so this must be set before
        // any window opens.
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        // Sets the colours the test of the operation's background expects; TearDown clears them
        // again.
        CurrentOperColors() = DefaultOperColors;
        FService.WithData([](testing::TServiceData& Data) {
            Data.Users.Add(1, "alice");
            Data.Users.Add(2, "bob");
            Data.Procs.Add(7, "cp");
        });
        const auto folder = FService.AddNode(0, "/srv", 0x10);
        std::uint64_t files[5];
        for (int i = 0; i < 5; ++i) {
            files[i] = FService.AddNode(folder, "f" + std::to_string(i) + ".txt", 0x20);
        }
        const TDateTime start = EncodeDateTime(2024, 5, 6, 7, 0);
        for (int i = 0; i < 2500; ++i) {
            const bool del = i % 10 == 9;
            // A day is 1440 minutes, so i / 1440.0 places each event one minute after the previous
            // one. Deletes carry no details, so their column 5 is empty.
            FService.AddEvent(files[i % 5], del ? okDelete : okWrite, del ? 2 : 1, 7,
                              start + i / 1440.0, del ? "" : std::to_string(i));
        }
        // Fetches the user and process names into the controller, so the cells show "alice" and
        // "cp" rather than ids.
        FCtrl.GetRemoteUsers();
        FCtrl.GetRemoteProcs();
    }
    void TearDown() override {
        CurrentOperColors() = {};
        Ctrl = nullptr;
    }

    // Opens a view and lets it ask for its first page, as the event loop would.
    std::unique_ptr<TfmChronologicalView> Open() {
        auto view = std::make_unique<TfmChronologicalView>(nullptr);
        // Without this, a close would delete the window while the unique_ptr still owns it.
        view->setAttribute(Qt::WA_DeleteOnClose, false);  // the test owns it
        view->show();
        // Runs the queued call that requests the first page.
        QCoreApplication::processEvents();
        return view;
    }

    // The same signal a click on "Load More" emits; the view ignores the href.
    static void LoadMore(TfmChronologicalView& View) { emit View.lbRecNo->linkActivated("/"); }

    std::vector<TPageRequest> Pages() const {
        std::vector<TPageRequest> pages;
        for (const auto& request : FService.Requests()) {
            if (request.Command == XmlGetChronological) {
                pages.push_back({Number(request.Document, "limit"),
                                 Number(request.Document, "offset"), request.Document});
            }
        }
        return pages;
    }

    static QString Cell(const TfmChronologicalView& View, int Row, int Column,
                        int Role = Qt::DisplayRole) {
        return View.stEvents->model()->index(Row, Column).data(Role).toString();
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
};

TEST_F(ChronologicalViewTest, GrowsByPagesOfAThousandUntilTheServerHasNoMore) {
    auto view = Open();
    EXPECT_EQ(view->windowTitle(), "Chronological View");
    EXPECT_EQ(view->lbRecNo->text(), "1000 rows [<a href=\"/\">Load More</a>]");
    LoadMore(*view);
    EXPECT_EQ(view->Rows().rowCount(), 2000);
    LoadMore(*view);
    EXPECT_EQ(view->lbRecNo->text(), "2500 rows [<a href=\"/\">Load More</a>]");
    LoadMore(*view);  // nothing more: the count stays
    EXPECT_EQ(view->Rows().rowCount(), 2500);
    EXPECT_EQ(view->lbRecNo->text(), "2500 rows [<a href=\"/\">Load More</a>]");

    const auto pages = Pages();
    ASSERT_EQ(pages.size(), 4u);
    // The fourth request starts at 2500, the number of rows held, and not at 3000; the server has
    // nothing there.
    const std::pair<int, int> expected[] = {{1000, 0}, {1000, 1000}, {1000, 2000}, {1000, 2500}};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(std::make_pair(pages[i].Limit, pages[i].Offset), expected[i]) << "page " << i;
    }
    // The parameters in their order, the filter last and unrestricted.
    const std::string& first = pages[0].Document;
    EXPECT_LT(first.find("<limit>"), first.find("<offset>"));
    EXPECT_LT(first.find("<offset>"), first.find("<item>"));
    EXPECT_EQ(Number(first, "kind"), 0);
    EXPECT_EQ(Number(first, "userid"), 0);

    // The pages follow each other: the server's order, no row twice.
    EXPECT_EQ(Cell(*view, 998, 5), "998 bytes");
    // Row 999 is event 999, and 999 % 10 == 9 makes it a delete, so it has no details.
    EXPECT_EQ(Cell(*view, 999, 5), "");  // a delete
    // Event 1000 has 1000 bytes: 1000 / 1024 = 0.977, shown as "0.98 kB". The second page
    // therefore starts exactly where the first ended.
    EXPECT_EQ(Cell(*view, 1000, 5), "0.98 kB");
    // Event 2498: 2498 / 1024 = 2.439, shown as "2.44 kB".
    EXPECT_EQ(Cell(*view, 2498, 5), "2.44 kB");
    // The full name is the folder and the file joined by a backslash.
    EXPECT_EQ(Cell(*view, 0, 0), "/srv\\f0.txt");
    EXPECT_EQ(Cell(*view, 0, 1), "Write");
    EXPECT_EQ(Cell(*view, 0, 2), "alice");
    EXPECT_EQ(Cell(*view, 0, 3), "cp");
    EXPECT_EQ(Cell(*view, 0, 4), "2024-05-06 07:00");
    EXPECT_EQ(Cell(*view, 9, 2), "bob");
}

TEST_F(ChronologicalViewTest, AChangedFilterStartsAgainAtTheFirstPage) {
    auto view = Open();
    LoadMore(*view);
    LoadMore(*view);
    ASSERT_EQ(view->Rows().rowCount(), 2500);

    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okWrite);
    auto pages = Pages();
    // The page opened with the window, two "Load More" pages and the restart of the filter change
    // make four requests.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages.back().Offset, 0);
    EXPECT_EQ(pages.back().Limit, 1000);
    EXPECT_EQ(Number(pages.back().Document, "kind"), okWrite);
    // 2500 events minus 250 deletes leaves 2250 writes, of which only the first page of 1000 is
    // held.
    EXPECT_EQ(view->Rows().rowCount(), 1000);  // of 2250 writes
    EXPECT_EQ(view->lbRecNo->text(), "1000 rows [<a href=\"/\">Load More</a>]");

    // Both changes restart, so the last request carries kind 0 and bob's id 2.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(0);
    view->fmReportFilter->cmbFilterUser->setCurrentIndex(
        view->fmReportFilter->cmbFilterUser->findText("bob"));
    pages = Pages();
    EXPECT_EQ(Number(pages.back().Document, "userid"), 2);
    EXPECT_EQ(pages.back().Offset, 0);
    // Bob made only the 250 deletes, so every row is a delete.
    ASSERT_EQ(view->Rows().rowCount(), 250);
    for (int row = 0; row < 250; ++row) {
        ASSERT_EQ(Cell(*view, row, 1), "Delete") << row;
    }
    LoadMore(*view);  // the filter stays with the next page
    EXPECT_EQ(Number(Pages().back().Document, "userid"), 2);
    // The next page starts at 250, where bob has nothing more, so the row count stays.
    EXPECT_EQ(view->Rows().rowCount(), 250);
}

TEST_F(ChronologicalViewTest, TwoWindowsKeepTheirOwnFiltersAndPages) {
    auto first = Open();
    auto second = Open();
    second->fmReportFilter->cmbFilterKind->setCurrentIndex(okDelete);
    LoadMore(*first);
    EXPECT_EQ(first->Rows().rowCount(), 2000);
    EXPECT_EQ(second->Rows().rowCount(), 250);
    // The last request is the first window's "Load More": the second window's filter did not leak
    // into it.
    EXPECT_EQ(Number(Pages().back().Document, "kind"), 0);
    EXPECT_EQ(first->fmReportFilter->cmbFilterKind->currentIndex(), 0);
}

TEST_F(ChronologicalViewTest, OnlyTheOperationIsColouredAndTheFileNameCarriesItsIcon) {
    auto view = Open();
    const QModelIndex operation = view->stEvents->model()->index(9, 1);
    // Row 9 is a delete, and this is the colour the delete kind gets under the colours set in
    // SetUp.
    EXPECT_EQ(operation.data(Qt::BackgroundRole).value<QColor>(), QColor(249, 143, 141));
    for (const int column : {0, 2, 3, 4, 5}) {
        EXPECT_FALSE(view->stEvents->model()->index(9, column).data(Qt::BackgroundRole).isValid())
            << column;
    }
    EXPECT_FALSE(
        view->stEvents->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // Only "File Name" carries an icon.
    EXPECT_FALSE(view->stEvents->model()->index(0, 1).data(Qt::DecorationRole).isValid());
}

TEST_F(ChronologicalViewTest, SaveSavesEveryLoadedRowNotOnlyTheVisibleOnes) {
    auto view = Open();
    LoadMore(*view);
    ASSERT_TRUE(view->acSave->isEnabled());
    QTemporaryDir directory;
    const QString target = directory.filePath("chronology.csv");
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& save = dynamic_cast<QFileDialog&>(Dialog);
        // Scripted answer to the save dialog: the first file type, then the target file, then
        // accept.
        save.selectNameFilter(save.nameFilters()[0]);
        save.selectFile(target);
        static_cast<QDialog&>(save).accept();
    });
    // The choice of file type persists in LastFilterIndex, so it is set before the save and reset
    // afterwards for the other tests.
    LastFilterIndex() = 0;
    view->acSave->trigger();
    EXPECT_EQ(FDialogs.Seen, QStringList{"dlgSaveReport"});
    EXPECT_TRUE(FBoxes.Boxes.empty());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    // One header line and 2000 rows, which is every loaded row and not only those on screen.
    ASSERT_GE(lines.size(), 2001) << bytes.left(300).toStdString();
    EXPECT_TRUE(lines[0].contains("File Name")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("Details")) << lines[0].toStdString();
    EXPECT_TRUE(lines[2000].contains("f4.txt,Delete,bob")) << lines[2000].toStdString();
    LastFilterIndex() = 0;
}

TEST_F(ChronologicalViewTest, SaveIsOffWhileTheListIsEmpty) {
    // With no nodes left in the double, the first page comes back empty.
    FService.WithData([](testing::TServiceData& Data) { Data.Nodes.clear(); });
    auto view = Open();
    EXPECT_EQ(view->Rows().rowCount(), 0);
    EXPECT_EQ(view->lbRecNo->text(), "0 rows [<a href=\"/\">Load More</a>]");
    EXPECT_FALSE(view->acSave->isEnabled());
}

TEST_F(ChronologicalViewTest, AFailedPageShowsTheErrorKeepsTheRowsAndIsAskedForAgain) {
    auto view = Open();
    FService.FailNextCommand("Database is busy");
    LoadMore(*view);
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    // The error box shows the service's message with a period added.
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Database is busy.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(view->Rows().rowCount(), 1000);
    EXPECT_TRUE(view->acSave->isEnabled());

    // The failed page is the one asked for next: no thousand rows skipped.
    LoadMore(*view);
    // The offset comes from the 1000 rows held, not from the failed request.
    EXPECT_EQ(Pages().back().Offset, 1000);
    EXPECT_EQ(view->Rows().rowCount(), 2000);
    EXPECT_EQ(Cell(*view, 1000, 5), "0.98 kB");

    // A broken reply to a further page adds nothing.
    FService.ReplyNextWith("no document");
    LoadMore(*view);
    EXPECT_EQ(FBoxes.Boxes.size(), 2u);
    EXPECT_EQ(view->Rows().rowCount(), 2000);
    // A failing first page (a filter change) leaves the window usable too.
    FService.FailNextCommand("Query failed");
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okDelete);
    // The failed first page raises the third box.
    EXPECT_EQ(FBoxes.Boxes.size(), 3u);
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okWrite);
    // The window still works: the next filter change loads its first page normally.
    EXPECT_EQ(view->Rows().rowCount(), 1000);
}

}  // namespace
}  // namespace nimbrel
