/*
 * Tests the find dialog against a monitoring-service double holding a small tree of five nodes,
 * with the global Ctrl pointed at a controller connected to it. The cases check the pattern each
 * typed text becomes, the names listed back, and the enabling of Find and Go To. They also check
 * the full name Go To returns, and that a failed command keeps the earlier results and shows one
 * box.
 */
#include "files_find/files_find.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "ctrl/ctrl.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class FilesFindTest : public ::testing::Test {
  protected:
    // The double's port, with the host and password set here, makes FCtrl talk to the double.
    void SetUp() override {
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        const auto drive = FService.AddNode(0, "C:", 0x10);
        const auto data = FService.AddNode(drive, "Data", 0x10);
        FService.AddNode(data, "report.txt", 0x20);
        FService.AddNode(data, "old report.txt", 0x20);
        FService.AddNode(data, "reports", 0x10);
        FDialog.show();
    }
    void TearDown() override { Ctrl = nullptr; }

    void Find(const QString& Typed) {
        FDialog.edFileName->setText(Typed);
        FDialog.btnFind->click();
    }

    // The pattern element of the last find request.
    std::string SentPattern() const {
        // Only the last request counts; if it was not a find, a marker string is returned so that
        // the comparison fails with a readable value.
        const auto requests = FService.Requests();
        if (requests.empty() || requests.back().Command != XmlFindFile) {
            return "(no find request)";
        }
        const std::string& document = requests.back().Document;
        const auto start = document.find("<item>");
        const auto end = document.find("</item>");
        // 6 is the length of "<item>"; the text between the tags is the sent pattern, such as
        // "*report*".
        return start == std::string::npos ? "(no item)"
                                          : document.substr(start + 6, end - start - 6);
    }

    QStringList Listed() const {
        QStringList names;
        const auto* model = FDialog.lvFileList->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->index(row, 0).data().toString();
        }
        return names;
    }

    // Members are destroyed in reverse order, so FDialog goes before the controller and the
    // service it used.
    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    TfmFilesFind FDialog;
};

TEST_F(FilesFindTest, TheTypedTextBecomesThePatternTheServerIsAskedFor) {
    struct {
        const char* Typed;
        const char* Sent;
        QStringList Found;
    } const cases[] = {
        {"report",
         "*report*",
         {"C:\\Data\\report.txt", "C:\\Data\\old report.txt", "C:\\Data\\reports"}},
        {"\"report.txt\"", "report.txt", {"C:\\Data\\report.txt"}},
        {"'reports'", "reports", {"C:\\Data\\reports"}},
        {"*.txt", "*.txt", {"C:\\Data\\report.txt", "C:\\Data\\old report.txt"}},
        {"\"", "\"", {}},
        {"old report", "*old report*", {"C:\\Data\\old report.txt"}},
    };
    // A lone double quote is sent as it is and finds nothing. "old report" gets stars on both
    // sides and matches only the name that contains it.
    for (const auto& c : cases) {
        Find(c.Typed);
        EXPECT_EQ(SentPattern(), c.Sent) << c.Typed;
        EXPECT_EQ(Listed(), c.Found) << c.Typed;
    }
    EXPECT_TRUE(FBoxes.Boxes.empty());
}

TEST_F(FilesFindTest, FindNeedsATextAndGoToASelectedResult) {
    EXPECT_EQ(FDialog.windowTitle(), "Find File");
    EXPECT_EQ(FDialog.edFileName->placeholderText(), "File or folder name");
    EXPECT_FALSE(FDialog.acFind->isEnabled());
    EXPECT_FALSE(FDialog.btnFind->isEnabled());
    Find("nothing-like-it");
    EXPECT_TRUE(FDialog.acFind->isEnabled());
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_FALSE(FDialog.acGoTo->isEnabled());

    Find("report");
    // Results alone do not enable Go To; a row must be selected.
    EXPECT_FALSE(FDialog.acGoTo->isEnabled());
    EXPECT_FALSE(
        FDialog.lvFileList->model()->index(2, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // Row 1 is "old report.txt", the second name in the server's order.
    FDialog.lvFileList->selectionModel()->select(
        FDialog.lvFileList->model()->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(FDialog.btGoTo->isEnabled());
    FDialog.btGoTo->click();
    EXPECT_EQ(FDialog.result(), QDialog::Accepted);
    EXPECT_EQ(FDialog.FileName(), "C:\\Data\\old report.txt");
}

TEST_F(FilesFindTest, AServerErrorKeepsThePreviousResults) {
    Find("report");
    FService.FailNextCommand("Search failed");
    Find("*.txt");
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Search failed.");
    // Three is the count from the first find: the failed find changed nothing.
    EXPECT_EQ(Listed().size(), 3);
    EXPECT_TRUE(FDialog.isVisible());
    // The same search, repeated now, succeeds and replaces the list.
    Find("*.txt");
    EXPECT_EQ(Listed().size(), 2);
}

}  // namespace
}  // namespace nimbrel
