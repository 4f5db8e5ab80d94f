/*
 * Tests the event-log viewer window against a monitoring service double. SetUp points the
 * fixture's controller at the double and fills the double's log with four entries. Open builds and
 * shows the view with its display choices, and the helpers read the list's message column, count
 * the requests the double received for a command, and drive the Save dialog through a scripted
 * step. The tests cover order and severity choices, each of which asks the server again, the saved
 * file against a golden file, full timestamps in that file, the clear confirmation, and server
 * errors that leave the shown rows in place.
 */
#include "log_view/log_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>

#include "ctrl/ctrl.h"
#include "settings/date_time.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class LogViewTest : public ::testing::Test {
  protected:
    // The server's log, oldest first: an information, a warning, an error, an information.
    void SetUp() override {
        // Publishes the fixture's controller through the global Ctrl for the test's length;
        // TearDown resets it to nullptr, so nothing keeps pointing at a member that is destroyed
        // with the fixture.
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        // WithData edits the double's stored data directly, before the view has sent any request.
        FService.WithData([](testing::TServiceData& Data) {
            const std::tuple<const char*, TLogItemSeverity, TDateTime> entries[] = {
                {"Service started", isInfo, EncodeDateTime(2025, 1, 2, 3, 4, 5)},
                {"Volume /srv is full", isWarning, EncodeDateTime(2025, 1, 2, 13, 14, 15)},
                {"Report \"weekly\" failed: disk full", isError,
                 EncodeDateTime(2025, 1, 3, 0, 0, 1)},
                {"Purge done, 12 records kept", isInfo, EncodeDateTime(2025, 1, 3, 23, 59, 59)},
            };
            // IDs run from 1 in the table's order, so the ascending ID order and the oldest-first
            // time order agree.
            std::uint64_t id = 1;
            for (const auto& [msg, severity, at] : entries) {
                TCommonLogItem item;
                item.SetID(id++);
                item.SetMsg(msg);
                item.SetSeverity(severity);
                item.SetTimeStamp(at);
                Data.Log.push_back(item);
            }
        });
    }
    void TearDown() override { Ctrl = nullptr; }

    // The view as its owner shows it: display choices first.
    std::unique_ptr<TfmLogView> Open(bool OldestFirst, bool ErrorsOnly) {
        auto view = std::make_unique<TfmLogView>();
        view->SetShowOldestFirst(OldestFirst);
        view->SetShowErrorsOnly(ErrorsOnly);
        view->show();
        return view;
    }

    // Column 1 holds the message text and column 0 the time, so this returns the messages in the
    // order the view shows them.
    static QStringList Messages(const TfmLogView& View) {
        QStringList texts;
        const auto* model = View.lvEventLog->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->index(row, 1).data().toString();
        }
        return texts;
    }

    // Counts over a snapshot of every request the double has received since the fixture was built,
    // not only those since the last check.
    int Count(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& R) { return R.Command == Command; }));
    }

    // Saves through the Save dialog and returns the file's bytes.
    std::string Save(TfmLogView& View) {
        // The temporary directory is removed when Save returns; the file is read into the returned
        // string before that.
        QTemporaryDir directory;
        const QString target = directory.filePath("log");  // the type's extension is added
        // The step runs on the next dialog the view opens; it captures target by reference, which
        // is valid because the trigger below runs the dialog before Save returns.
        FDialogs.Steps.push_back([&](QDialog& Dialog) {
            auto& save = dynamic_cast<QFileDialog&>(Dialog);
            EXPECT_EQ(save.nameFilters(), QStringList{"Text files (*.txt)"});
            save.selectFile(target);
            // The cast reaches QDialog's public accept; it is virtual, so the call still
            // dispatches to the file dialog's own accept.
            static_cast<QDialog&>(save).accept();
        });
        View.acSave->trigger();
        // The view is expected to append ".txt" to the chosen name, so the file is looked up under
        // that name.
        QFile written(target + ".txt");
        EXPECT_TRUE(written.open(QIODevice::ReadOnly));
        return written.readAll().toStdString();
    }

    // FService is declared before FCtrl, so the controller is destroyed first and the double
    // outlives every client that points at it.
    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
};

TEST_F(LogViewTest, OrderAndSeverityFollowTheChoicesAndEachChangeAsksTheServer) {
    auto view = Open(true, false);
    EXPECT_EQ(view->windowTitle(), "Event Log Viewer");
    EXPECT_EQ(Messages(*view),
              (QStringList{"Service started", "Volume /srv is full",
                           "Report \"weekly\" failed: disk full", "Purge done, 12 records kept"}));
    // The time column shows minutes and no seconds; the saved file shows seconds, as a later test
    // checks.
    EXPECT_EQ(view->lvEventLog->model()->index(0, 0).data().toString(), "2025-01-02 03:04");
    EXPECT_EQ(Count(XmlGetLog), 1);

    // Every change of a display choice sends a new XmlGetLog instead of re-sorting the rows
    // already shown.
    view->acDisplayOldestLast->trigger();
    EXPECT_EQ(Count(XmlGetLog), 2);
    EXPECT_FALSE(view->ShowOldestFirst());
    EXPECT_EQ(Messages(*view).first(), "Purge done, 12 records kept");  // the newest first

    // Errors only keeps the warning and the error, two of the four entries; the order stays newest
    // first, so the error comes before the warning.
    view->acShowErrors->trigger();
    EXPECT_EQ(Count(XmlGetLog), 3);
    EXPECT_TRUE(view->ShowErrorsOnly());
    EXPECT_EQ(Messages(*view),
              (QStringList{"Report \"weekly\" failed: disk full", "Volume /srv is full"}));

    view->acDisplayOldestFirst->trigger();
    EXPECT_EQ(Messages(*view),
              (QStringList{"Volume /srv is full", "Report \"weekly\" failed: disk full"}));
    // Four changes plus the first load make five requests.
    view->acShowAll->trigger();
    EXPECT_EQ(Messages(*view).size(), 4);
    EXPECT_EQ(Count(XmlGetLog), 5);
}

TEST_F(LogViewTest, SavesTheShownEntriesAsTheGoldenFile) {
    // Newest first with the information entries hidden, so the golden file holds only the error
    // and the warning, in that order.
    auto view = Open(false, true);  // newest first, no information entries
    const std::string bytes = Save(*view);
    const QString goldenPath = QString(NIMBREL_GUI_SOURCE_DIR) + "/log_view/testdata/log.txt";
    // With this variable set, the test rewrites the golden file from the current output, and the
    // comparison below then passes trivially.
    if (qEnvironmentVariableIsSet("NIMBREL_WRITE_GOLDEN")) {  // after a deliberate change
        QFile golden(goldenPath);
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly | QIODevice::Truncate));
        golden.write(QByteArray::fromStdString(bytes));
    }
    QFile expected(goldenPath);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, expected.readAll().toStdString());
    EXPECT_EQ(bytes.find("Service started"), std::string::npos);
}

TEST_F(LogViewTest, TheFileHasFullDatesWhereTheListSaysTodayAndAnEmptyLogOnlyTheMark) {
    const TDateTime now = Now();
    FService.WithData([&](testing::TServiceData& Data) {
        // Only the first entry is kept, with its timestamp set to now, so the list shows its
        // relative "Today" form.
        Data.Log.resize(1);
        Data.Log[0].SetTimeStamp(now);
    });
    auto view = Open(true, false);
    EXPECT_TRUE(view->lvEventLog->model()->index(0, 0).data().toString().startsWith("Today "));
    // The file uses the full date with seconds, a tab, the message and CRLF, after the leading
    // mark bytes.
    EXPECT_EQ(Save(*view),
              "\xEF\xBB\xBF" + FormatDateTime("%Y-%m-%d %H:%M:%S", now) + "\tService started\r\n");

    FService.WithData([](testing::TServiceData& Data) { Data.Log.clear(); });
    view->acRefresh->trigger();
    EXPECT_EQ(view->lvEventLog->model()->rowCount(), 0);
    // An empty log still writes the leading mark and nothing else.
    EXPECT_EQ(Save(*view), "\xEF\xBB\xBF");
}

TEST_F(LogViewTest, ClearAsksFirstAndThenErasesAndReloads) {
    auto view = Open(true, false);
    // The queued Cancel answers the confirmation box, so no erase is sent and all four rows
    // remain.
    FBoxes.Answers = {TMessageResult::Cancel};
    view->acClearLog->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Delete all entries from the event log?");
    EXPECT_EQ(FBoxes.Boxes[0].Buttons, TMessageButtons::OKCancel);
    EXPECT_EQ(Count(XmlEraseLog), 0);
    EXPECT_EQ(Messages(*view).size(), 4);

    // The queued answers are used up here; the test expects the erase to go ahead and one reload
    // to follow.
    view->btnClear->click();
    EXPECT_EQ(Count(XmlEraseLog), 1);
    EXPECT_EQ(Count(XmlGetLog), 2);
    EXPECT_TRUE(Messages(*view).isEmpty());
}

TEST_F(LogViewTest, AServerErrorKeepsTheRowsAndTheDialogUsable) {
    auto view = Open(true, false);
    FService.FailNextCommand("Log is locked");
    view->acRefresh->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    // The server's message is shown with a full stop appended, as an error box.
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Log is locked.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Messages(*view).size(), 4);

    FService.FailNextCommand("Log is locked");
    view->btnClear->click();  // confirmed; the erase fails
    // Three boxes so far: the first error, the clear confirmation, and the failed erase's error.
    EXPECT_EQ(FBoxes.Boxes.size(), 3u);
    EXPECT_EQ(Messages(*view).size(), 4);
    // The view still answers a display change after both failures: two entries are errors or
    // warnings.
    view->acShowErrors->trigger();
    EXPECT_EQ(Messages(*view).size(), 2);

    // A file that cannot be created: the error, nothing written.
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& save = dynamic_cast<QFileDialog&>(Dialog);
        // The directory does not exist, so creating the file fails and the fourth box reports it.
        save.selectFile("/nonexistent-directory/log.txt");
        static_cast<QDialog&>(save).accept();
    });
    view->acSave->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 4u);
    EXPECT_NE(FBoxes.Boxes[3].Text.find("Cannot create file"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
