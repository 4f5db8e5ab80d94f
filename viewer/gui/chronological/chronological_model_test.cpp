/*
 * Tests the chronological model against a monitoring service double. The fixture points the
 * controller's client at the double and records five writes on one file. Each test asks for a page
 * through the controller and hands the reply's reader to Load or Append, then checks the rows, the
 * insertion signals, the cell texts and the headers.
 */
#include "chronological/chronological_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ctrl/ctrl.h"
#include "testing/monitoring_service_double.h"
#include "tree/filter_item.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class ChronologicalModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        const auto file = FService.AddNode(0, "f.txt", 0x20);
        for (int i = 0; i < 5; ++i) {
            // Write i carries the details "10"+i, which column 5 shows as "10 bytes" to "14
            // bytes", so each row shows which event it holds.
            FService.AddEvent(file, okWrite, 1, 1, 43000.0 + i, std::to_string(10 + i));
        }
    }

    // The filter item is default-built and so restricts nothing; the reply stays in the client's
    // reader until the model reads it.
    void Page(int Limit, int Offset) {
        const TFilterItem any;
        FCtrl.SendCommand(
            XmlGetChronological,
            {{"limit", std::int32_t{Limit}}, {"offset", std::int32_t{Offset}}, {"item", any}});
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
};

TEST_F(ChronologicalModelTest, PagesAreAppendedInOrderAndAFirstPageReplacesThem) {
    TChronologicalModel model(
        [this](const TChronologicalItem& Item, int Column) {
            return ChronologicalCellText(Item, Column, FCtrl);
        },
        {});
    // The tester checks every signal and change the model makes, and aborts the test on the first
    // inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    Page(2, 0);
    model.Load(FCtrl.Client().Reader());
    Page(2, 2);
    model.Append(FCtrl.Client().Reader());
    Page(2, 4);
    model.Append(FCtrl.Client().Reader());
    Page(2, 5);  // past the end: nothing to add, no insertion announced
    model.Append(FCtrl.Client().Reader());
    ASSERT_EQ(model.rowCount(), 5);
    // Only the two appends that added rows count here: the page at offset 5 adds and announces
    // nothing, and Load is not counted as an insertion.
    EXPECT_EQ(inserted.count(), 2);
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(model.index(row, 5).data().toString().toStdString(),
                  std::to_string(10 + row) + " bytes");
    }
    EXPECT_EQ(model.index(0, 0).data().toString(), "f.txt");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "File Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Operation");

    // A first page after the appends drops all five rows and keeps only the two from this reply.
    Page(2, 0);
    model.Load(FCtrl.Client().Reader());
    EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
}  // namespace nimbrel
