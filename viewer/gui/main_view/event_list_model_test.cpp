/*
 * Loads a file's events from the service double into a TEventListModel through the controller. It
 * checks the rows, cell texts, header, reload and clear under a fatal model tester, and the first
 * column's background from the operation colours.
 */
#include "main_view/event_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>

#include "ctrl/ctrl.h"
#include "main_view/event_cell_text.h"
#include "main_view/oper_colors.h"
#include "testing/monitoring_service_double.h"
#include "tree/filter_item.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class EventListModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        FFile = FService.AddNode(0, "f.txt");
        // The events are added out of time order, so the expected rows show that the model keeps
        // the server's order and does not sort by time.
        FService.AddEvent(FFile, okWrite, 1, 1, 43000.5, "10");
        FService.AddEvent(FFile, okCreate, 1, 1, 43000.25, "0");
        FService.AddEvent(FFile, okDelete, 1, 1, 43001.0);
    }

    void LoadEvents(TEventListModel& Model) {
        const TFilterItem any;
        // A default-constructed filter item is sent with the file's ID, and the reply is read from
        // the client's reader.
        FCtrl.SendCommand(XmlGetEvents, {{"id", FFile}, {"item", any}});
        Model.Load(FCtrl.Client().Reader());
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    std::uint64_t FFile = 0;
};

TEST_F(EventListModelTest, RowsKeepTheServersOrderAndShowTheCellTexts) {
    TEventListModel model([this](const TFileOperItem& Item, int Column) {
        return EventCellText(Item, Column, FCtrl);
    });
    // In fatal mode the tester aborts on the first inconsistency it finds in the model's signals
    // or answers.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    LoadEvents(model);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(model.index(0, 0).data().toString(), "Write");
    EXPECT_EQ(model.index(1, 0).data().toString(), "Create");
    EXPECT_EQ(model.index(0, 4).data().toString(), "10 bytes");
    EXPECT_EQ(model.index(1, 4).data().toString(), "Created");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Time");
    // A second load of the same reply gives three rows, not six.
    LoadEvents(model);  // a reload replaces the rows
    EXPECT_EQ(model.rowCount(), 3);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(EventListModelTest, TheOperationCellHasTheKindsColour) {
    // The global colours are saved and restored, so the default table used here does not leak into
    // other tests; the EXPECT checks do not abort, so the restore always runs.
    TOperColors saved = CurrentOperColors();
    CurrentOperColors() = DefaultOperColors;
    TEventListModel model([](const TFileOperItem&, int) { return std::string(); });
    LoadEvents(model);
    EXPECT_EQ(model.index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(184, 226, 0));
    EXPECT_EQ(model.index(2, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(249, 143, 141));
    EXPECT_FALSE(model.index(2, 1).data(Qt::BackgroundRole).isValid());
    // Setting the delete colour to clNone removes that row's background.
    CurrentOperColors()[okDelete] = clNone;
    EXPECT_FALSE(model.index(2, 0).data(Qt::BackgroundRole).isValid());
    CurrentOperColors() = saved;
}

}  // namespace
}  // namespace nimbrel
