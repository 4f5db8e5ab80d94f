// The viewer's windows against nimbreld itself, run in the foreground under a private VESK_ROOT
// on a free loopback port: what the real service answers to the chronological view's pages, the
// log viewer's choices and the report manager's changes. The window tests against the service
// double pin the request documents; these pin that the service understands them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/modal_ctl_wide.h"
#include "chronological/chronological_model.h"
#include "chronological/chronological_view.h"
#include "ctrl/ctrl.h"
#include "files_find/files_find.h"
#include "frames/report_filter.h"
#include "gui_types/version_text.h"
#include "http_client/http_errors.h"
#include "connect/connect_dialog.h"
#include "log_view/log_view.h"
#include "main_view/main_view.h"
#include "report_manager/report_add.h"
#include "report_manager/report_manager.h"
#include "settings/date_time.h"
#include "settings_dialog/settings_dialog.h"
#include "store/sqlite_event_store.h"
#include "testing/nimbreld_process.h"
#include "testing/window_hooks.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::TBoxRecorder;
using nimbrel::testing::TDialogScript;

// Each test gets a private VESK_ROOT, a database filled before the service starts, and a connected
// FCtrl installed as Ctrl, so windows built with no controller of their own talk to the real
// service.
class WindowsOnNimbreld : public ::testing::Test {
  protected:
    // The database holds 2500 operations on five files, one a minute from five days ago (within
    // what the service keeps): every tenth a delete by bob, the others writes of i bytes by alice.
    void SetUp() override {
        // mkdtemp fills in the XXXXXX and returns null on failure; the assertion stops SetUp
        // before the root is used.
        char pattern[] = "/tmp/nimbreld-windows-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        FState = FRoot + "/state/nimbreld";
        const std::string& state = FState;
        fs::create_directories(state);
        // The state directory is made owner-only (0700) before any file is written into it.
        fs::permissions(state, fs::perms::owner_all);
        {
            // The store lives only in this block, so it is destroyed before the service is started
            // on the same events.db.
            TSqliteEventStore store(state + "/events.db");
            std::vector<TOperationRecord> records;
            // The pattern follows from i. i % 5 picks the file, so row 1 is f1.txt. i % 10 == 9
            // makes 250 deletes (9, 19, ... 2499), and the other 2250 are writes whose Info is i
            // bytes.
            for (int i = 0; i < 2500; ++i) {
                const bool del = i % 10 == 9;
                TOperationRecord record;
                record.Path = "/srv/f" + std::to_string(i % 5) + ".txt";
                record.Kind = del ? okDelete : okWrite;
                record.User = del ? "bob" : "alice";
                record.Process = "/usr/bin/cp";
                record.TimeStamp = At(i);
                if (!del) {
                    record.Info = std::uint64_t(i);
                }
                records.push_back(std::move(record));
            }
            // All 2500 records are added in one call before the service sees the file.
            store.AddOperations(records);
        }
        FPort = FreeLoopbackPort();
        FNimbreld = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--port", std::to_string(FPort)}, FRoot + "/nimbreld.log");
        // A fatal assertion here skips the rest of SetUp, and the log shows why the service did
        // not listen.
        ASSERT_TRUE(FNimbreld->WaitForPort(FPort)) << Log();

        std::ifstream file(state + "/password");
        std::getline(file, FPassword);
        // Ctrl is set to the test's controller before any window exists, and TearDown clears it
        // before FCtrl is destroyed.
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FPort);
        ASSERT_TRUE(FCtrl.ConnectTo("localhost", FPassword, VersionText()));
        // The users, processes and settings are fetched once here, before any test builds its
        // windows.
        FCtrl.GetRemoteUsers();
        FCtrl.GetRemoteProcs();
        FCtrl.GetRemoteSettings();
    }
    // The order is the reverse of SetUp: the global pointer first, then the connection, then the
    // service, which must exit with code 0 on SIGTERM.
    void TearDown() override {
        Ctrl = nullptr;
        FCtrl.Client().Disconnect();
        if (FNimbreld != nullptr) {
            EXPECT_EQ(FNimbreld->Stop(SIGTERM), 0) << Log();
            FNimbreld.reset();
        }
        unsetenv("VESK_ROOT");
        fs::remove_all(FRoot);
    }

    // The time of the i-th operation: whole minutes, so that the list shows them exactly.
    static TDateTime At(int I) {
        // The function-local static makes every call in the process share one start point. The
        // time is in days, so multiplying by 1440, flooring and dividing again rounds it down to a
        // whole minute five days back.
        static const TDateTime start = std::floor((Now() - 5) * 1440) / 1440;
        // Operation i comes i minutes after the start; for example, i = 1440 falls exactly one day
        // later, and i = 2499 a little under 42 hours later.
        return start + I / 1440.0;
    }
    // Formats the time to the minute, as the list shows it, so cells can be compared with the time
    // that was stored.
    static QString Minute(int I) {
        return QString::fromStdString(FormatDateTime("%Y-%m-%d %H:%M", At(I)));
    }

    std::string Log() const {
        std::ifstream file(FRoot + "/nimbreld.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Reads the display text of a cell straight from the view's model.
    static QString Cell(const QTreeView& View, int Row, int Column) {
        return View.model()->index(Row, Column).data().toString();
    }

    std::string FRoot, FState, FPassword;
    int FPort = 0;
    std::unique_ptr<TNimbreldProcess> FNimbreld;
    TCtrl FCtrl;
    TBoxRecorder FBoxes;
    TDialogScript FDialogs;
};

TEST_F(WindowsOnNimbreld, TheChronologicalViewPagesThroughTheServicesRowsAndFilters) {
    auto view = std::make_unique<TfmChronologicalView>(nullptr);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->show();
    QCoreApplication::processEvents();
    // Activating the label's link is how the view is asked for the next page.
    const auto loadMore = [&] { emit view->lbRecNo->linkActivated("/"); };

    // The rows after each page and the offset it was asked with: full pages of a thousand, the
    // last short, then an empty one that changes nothing.
    const std::pair<int, int> pages[] = {{1000, 0}, {2000, 1000}, {2500, 2000}, {2500, 2500}};
    // Page 0 is what the view loaded when it was shown; each later page comes from one loadMore.
    // The last pair checks that an empty answer adds no rows and leaves the offset at 2500.
    for (std::size_t page = 0; page < std::size(pages); ++page) {
        if (page > 0) {
            loadMore();
        }
        EXPECT_EQ(view->Rows().rowCount(), pages[page].first) << "page " << page;
        EXPECT_EQ(view->Offset(), pages[page].second) << "page " << page;
    }
    EXPECT_EQ(view->lbRecNo->text(), "2500 rows [<a href=\"/\">Load More</a>]");
    // In time order across the pages, no row twice, each as the service stored it.
    EXPECT_EQ(Cell(*view->stEvents, 0, 1), "Write");
    // Row 0 is i = 0, a write; row 9 is i = 9, the first delete.
    EXPECT_EQ(Cell(*view->stEvents, 0, 2), "alice");
    EXPECT_EQ(Cell(*view->stEvents, 0, 4), Minute(0));
    EXPECT_EQ(Cell(*view->stEvents, 9, 1), "Delete");
    EXPECT_EQ(Cell(*view->stEvents, 9, 2), "bob");
    // The size column switches units above 999 bytes: i = 998 shows "998 bytes", i = 1000 shows
    // 1000 / 1024 as "0.98 kB", and i = 2498 shows 2498 / 1024 as "2.44 kB".
    EXPECT_EQ(Cell(*view->stEvents, 998, 5), "998 bytes");
    EXPECT_EQ(Cell(*view->stEvents, 1000, 5), "0.98 kB");
    EXPECT_EQ(Cell(*view->stEvents, 2498, 5), "2.44 kB");
    // Rows 1000 and 2499 came in on the second and third pages, yet still hold their own minutes,
    // so the pages join in order with no gap or repeat.
    EXPECT_EQ(Cell(*view->stEvents, 1000, 4), Minute(1000));
    EXPECT_EQ(Cell(*view->stEvents, 2499, 4), Minute(2499));
    EXPECT_TRUE(Cell(*view->stEvents, 1, 0).endsWith("f1.txt")) << Cell(*view->stEvents, 1, 0).toStdString();

    // The service applies the kind and the user the filter sends, from the first page again.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okDelete);
    // A change to the filter reloads from offset 0: 250 deletes fit in one page.
    EXPECT_EQ(view->Rows().rowCount(), 250);
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okWrite);
    EXPECT_EQ(view->Rows().rowCount(), 1000);
    loadMore();
    loadMore();
    // 2250 writes take three pages: 1000 + 1000 + 250.
    EXPECT_EQ(view->Rows().rowCount(), 2250);
    // Index 0 clears the kind filter, so the count below comes from the user filter alone, which
    // selects every delete and only deletes.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(0);
    view->fmReportFilter->cmbFilterUser->setCurrentIndex(
        view->fmReportFilter->cmbFilterUser->findText("bob"));
    ASSERT_EQ(view->Rows().rowCount(), 250);
    for (int row = 0; row < 250; ++row) {
        ASSERT_EQ(Cell(*view->stEvents, row, 1), "Delete") << row;
    }
    // No message box may appear anywhere in the paging and filtering.
    EXPECT_TRUE(FBoxes.Boxes.empty());
}

TEST_F(WindowsOnNimbreld, FindFileSendsPatternsTheServiceMatchesAndShowsItsRefusal) {
    TfmFilesFind dialog;
    dialog.show();
    // Types the pattern, runs the search, and returns the paths sorted, so each case compares
    // without depending on the order the service sends.
    const auto find = [&](const QString& Typed) {
        dialog.edFileName->setText(Typed);
        dialog.btnFind->click();
        QStringList names;
        for (int row = 0; row < dialog.lvFileList->model()->rowCount(); ++row) {
            names << Cell(*dialog.lvFileList, row, 0);
        }
        names.sort();
        return names;
    };
    const struct {
        const char* Typed;
        QStringList Found;
    } cases[] = {
        {"f1", {"/srv/f1.txt"}},
        {"\"f1.txt\"", {"/srv/f1.txt"}},
        {"\"f1\"", {}},  // quoted: that whole name only
        {"f?.txt", {"/srv/f0.txt", "/srv/f1.txt", "/srv/f2.txt", "/srv/f3.txt", "/srv/f4.txt"}},
        {"*4.txt", {"/srv/f4.txt"}},
    };
    // An unquoted pattern matches part of a name, quotes demand the whole name, and ? and * are
    // wildcards.
    for (const auto& c : cases) {
        EXPECT_EQ(find(c.Typed), c.Found) << c.Typed;
    }
    EXPECT_TRUE(FBoxes.Boxes.empty());

    // A pattern longer than the service takes: its message, the results of before, a dialog
    // that still finds.
    find("f1");
    // 5000 characters exceed the 4096 the service accepts, so the list must keep the f1 results
    // from the call before.
    EXPECT_EQ(find(QString(5000, 'x')), QStringList{"/srv/f1.txt"});
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "The search pattern is longer than 4096 characters.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
    // The dialog keeps finding after the refusal.
    EXPECT_EQ(find("f2").size(), 1);
}

TEST_F(WindowsOnNimbreld, TheLogViewerShowsTheServicesLogInEitherOrderAndClearsIt) {
    // The three lambdas read the log view's current entries: their texts, whether any text
    // contains a given part, and their ids in display order.
    const auto messages = [](const TfmLogView& View) {
        std::vector<std::string> texts;
        for (const TGUILogItem* entry : View.Entries()) {
            texts.push_back(entry->Msg());
        }
        return texts;
    };
    const auto contains = [](const std::vector<std::string>& Texts, std::string_view Part) {
        return std::any_of(Texts.begin(), Texts.end(), [&](const std::string& Text) {
            return Text.find(Part) != std::string::npos;
        });
    };
    const auto ids = [](const TfmLogView& View) {
        std::vector<std::uint64_t> values;
        for (const TGUILogItem* entry : View.Entries()) {
            values.push_back(entry->ID());
        }
        return values;
    };

    TfmLogView view;
    // The order and the error filter are set explicitly, so the expected starting state does not
    // depend on any saved preference.
    view.SetShowOldestFirst(true);
    view.SetShowErrorsOnly(false);
    view.show();
    // The service's own start is an information entry.
    ASSERT_TRUE(contains(messages(view), "listening on")) << Log();
    EXPECT_EQ(view.lvEventLog->model()->rowCount(), static_cast<int>(messages(view).size()));
    auto oldestFirst = ids(view);
    // With the oldest first, the entry ids must rise.
    EXPECT_TRUE(std::is_sorted(oldestFirst.begin(), oldestFirst.end()));

    view.acDisplayOldestLast->trigger();
    auto newestFirst = ids(view);
    // In the other order the ids fall; the first id shown is at least the last one of the earlier
    // list, since entries may have been added in between.
    EXPECT_TRUE(std::is_sorted(newestFirst.rbegin(), newestFirst.rend()));
    ASSERT_FALSE(newestFirst.empty());
    EXPECT_GE(newestFirst.front(), oldestFirst.back());

    // With errors only, no information entry may be shown, so the start message disappears.
    view.acShowErrors->trigger();
    EXPECT_FALSE(contains(messages(view), "listening on"));
    for (const TGUILogItem* entry : view.Entries()) {
        EXPECT_NE(entry->Severity(), isInfo) << entry->Msg();
    }
    view.acShowAll->trigger();
    ASSERT_TRUE(contains(messages(view), "listening on"));

    // Cleared on the service: the entries before the clear are gone for every later reader.
    view.btnClear->click();  // confirmed
    EXPECT_FALSE(contains(messages(view), "listening on"));
    // A new view reads the log afresh, showing that the entries were removed on the service and
    // not only in the first view.
    TfmLogView again;
    again.SetShowOldestFirst(true);
    again.SetShowErrorsOnly(false);
    again.show();
    EXPECT_FALSE(contains(messages(again), "listening on"));
    // The boxes may include the clear's question, but none of them may be an error.
    for (const auto& box : FBoxes.Boxes) {
        EXPECT_NE(box.Icon, TMessageIcon::Error) << box.Text;
    }
}

TEST_F(WindowsOnNimbreld, TheReportManagerAddsModifiesRunsAndDeletesOnTheService) {
    // The first four columns of a row in the manager's list.
    const auto row = [](const TfmReportManager& Manager, int Row) {
        QStringList texts;
        for (int column = 0; column < 4; ++column) {
            texts << Cell(*Manager.lvObjects, Row, column);
        }
        return texts;
    };
    // Replaces the selection with the whole given row, which the edit, run and remove actions act
    // on.
    const auto select = [](TfmReportManager& Manager, int Row) {
        Manager.lvObjects->selectionModel()->select(
            Manager.lvObjects->model()->index(Row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    const std::string target = FRoot + "/reports/audit.csv";
    fs::create_directories(FRoot + "/reports");

    TfmReportManager manager;
    manager.show();
    // The service starts with no reports.
    EXPECT_EQ(manager.ObjectCount(), 0);
    // Scripted steps are queued before the action that opens the dialog, which the dialog script
    // then answers in order.
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
        EXPECT_FALSE(editor.cmbTargetType->isEnabled());  // the service sends no mail yet
        editor.leObjectName->setText("audit <all>");
        editor.cmbFrequency->setCurrentIndex(rfWeekly);
        editor.edTargetValue->setText(QString::fromStdString(target));
        editor.fmModalCtlWide->btnOK->click();
    });
    manager.acNew->trigger();
    ASSERT_EQ(manager.ObjectCount(), 1);
    const QStringList added{"audit <all>", "Weekly", "CSV", QString::fromStdString(target)};
    // The row the manager shows itself must match the one that a new manager reads back from the
    // service, including a nonzero id assigned by the service.
    EXPECT_EQ(row(manager, 0), added);
    {
        TfmReportManager reader;  // what the service stored, read afresh
        reader.show();
        ASSERT_EQ(reader.ObjectCount(), 1);
        EXPECT_EQ(row(reader, 0), added);
        EXPECT_NE(reader.ObjectAt(0)->ID(), 0u);
    }

    select(manager, 0);
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
        EXPECT_EQ(editor.cmbFrequency->currentText(), "Weekly");
        // Only the format changes; reading the record back shows whether the edit was stored.
        editor.cmbFormat->setCurrentIndex(ffHTML);
        editor.fmModalCtlWide->btnOK->click();
    });
    manager.acEdit->trigger();
    {
        TfmReportManager reader;
        reader.show();
        ASSERT_EQ(reader.ObjectCount(), 1);
        EXPECT_EQ(row(reader, 0)[2], "HTML");
    }

    // Run at once: the service writes the file before it answers.
    select(manager, 0);
    manager.btRunNow->click();
    // The streamed text is only evaluated when the expectation fails, and at that point the list
    // is not empty, so front() is never called on an empty list.
    EXPECT_TRUE(FBoxes.Boxes.empty()) << FBoxes.Boxes.front().Text;
    std::ifstream written(target);
    const std::string report(std::istreambuf_iterator<char>(written), {});
    // The format is now HTML, so the report's name appears with its angle brackets escaped.
    EXPECT_NE(report.find("audit &lt;all&gt;: operations from"), std::string::npos) << report;

    // The service's refusals come back as the error box; the manager goes on working.
    const std::uint64_t id = manager.ObjectAt(0)->ID();
    // The report is deleted through FCtrl directly, so the manager still lists an id that the
    // service no longer knows.
    FCtrl.SendCommand(XmlDelReport, {{"id", id}});  // behind the manager's back
    select(manager, 0);
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        dynamic_cast<TfmReportAdd&>(Dialog).fmModalCtlWide->btnOK->click();
    });
    manager.acEdit->trigger();
    // The edit's save is refused by the service, and that refusal is the only box shown so far.
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Unknown report " + std::to_string(id) + ".");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);

    // Refreshing drops the deleted report from the list, and further work with the manager goes on
    // as normal.
    manager.acRefresh->trigger();
    EXPECT_EQ(manager.ObjectCount(), 0);
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
        editor.leObjectName->setText("nowhere");
        // The target's directory does not exist, so running the report must fail.
        editor.edTargetValue->setText(QString::fromStdString(FRoot + "/missing/r.csv"));
        editor.fmModalCtlWide->btnOK->click();
    });
    manager.acNew->trigger();
    ASSERT_EQ(manager.ObjectCount(), 1);
    select(manager, 0);
    manager.acRunNow->trigger();
    // The run's failure adds the second box, which names the write that failed.
    ASSERT_EQ(FBoxes.Boxes.size(), 2u);
    EXPECT_NE(FBoxes.Boxes[1].Text.find("Cannot write"), std::string::npos) << FBoxes.Boxes[1].Text;
    EXPECT_EQ(FBoxes.Boxes[1].Icon, TMessageIcon::Error);

    select(manager, 0);
    manager.acRemove->trigger();  // confirmed
    // The last box is the confirmation, worded with the report's name; since it is confirmed, the
    // row goes away.
    EXPECT_EQ(FBoxes.Boxes.back().Text, "OK to delete 'nowhere'?");
    EXPECT_EQ(manager.ObjectCount(), 0);
    // A new manager reads from the service and confirms the deletion there.
    TfmReportManager reader;
    reader.show();
    EXPECT_EQ(reader.ObjectCount(), 0);
}

// The settings dialog as the main window opens it: the service's own database, a test mail the
// service cannot send, the purge, and the new settings written back and in force.
TEST_F(WindowsOnNimbreld, TheSettingsDialogPurgesAndWritesBackThroughTheMainWindow) {
    // The viewer's saved preferences are cleared before the main window reads them and again at
    // the end, so nothing is carried between tests.
    QSettings preferences(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
    preferences.clear();
    // With Ctrl cleared, the main window creates its own controller and sets Ctrl; the test then
    // sets the port on that controller before events are processed.
    Ctrl = nullptr;  // the main window brings its own controller
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& connect = dynamic_cast<TfmConnect&>(Dialog);
        connect.cmbHostName->setEditText("localhost");
        connect.lePassword->setText(QString::fromStdString(FPassword));
        connect.fmModalCtlWide->btnOK->click();
    });
    auto view = std::make_unique<TfmMainView>();
    Ctrl->Client().SetPort(FPort);
    // Processing events lets the main window run its connect dialog, which the first scripted step
    // answers.
    QCoreApplication::processEvents();
    ASSERT_TRUE(Ctrl->Client().Connected());

    // A free port with nothing listening on it, so the test mail cannot be delivered.
    const int noMailServer = FreeLoopbackPort();
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& settings = dynamic_cast<TfmSettings&>(Dialog);
        EXPECT_EQ(settings.leDBPath->text(), QString::fromStdString(FState + "/events.db"));

        // Notifications are switched on only for the test send and switched off again below; the
        // fresh read later shows that the off state was stored.
        settings.cbEnableNotifications->click();
        settings.leEmailServName->setText("127.0.0.1:" + QString::number(noMailServer));
        settings.leEmailFromAddr->setText("monitor@example.org");
        // The address prompt opens during the test send, so its step is queued from inside this
        // step, before the trigger.
        FDialogs.Steps.push_back([](QDialog& Input) {
            dynamic_cast<QInputDialog&>(Input).setTextValue("ops@example.org");
            Input.accept();
        });
        settings.acEMailTestSend->trigger();
        ASSERT_EQ(FBoxes.Boxes.size(), 1u);
        EXPECT_TRUE(FBoxes.Boxes[0].Text.starts_with("The test message was not sent: "))
            << FBoxes.Boxes[0].Text;
        EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
        settings.cbEnableNotifications->click();

        settings.acPurgeDatabase->trigger();  // confirmed
        EXPECT_TRUE(settings.PurgedDatabase());
        // The kept period and the new password are saved through the dialog's OK, after the purge.
        settings.cmbDBKeepRecords->setCurrentIndex(krOneMonth);
        settings.lePassword1->setText("another secret");
        settings.lePassword2->setText("another secret");
        settings.fmModalCtlWide->btnOK->click();
    });
    view->acSettings->trigger();
    // Two boxes are expected: the failed test mail and the purge's confirmation. Only the first of
    // them may be an error.
    EXPECT_EQ(FBoxes.Boxes.size(), 2u);  // the error and the purge's question
    for (std::size_t i = 1; i < FBoxes.Boxes.size(); ++i) {
        EXPECT_NE(FBoxes.Boxes[i].Icon, TMessageIcon::Error) << FBoxes.Boxes[i].Text;
    }
    // The main window's own client switched to the new password, so it remains usable.
    EXPECT_EQ(Ctrl->Client().Password(), "another secret");

    // What the service holds now, asked afresh: the old password refused, the new one taken,
    // the kept period stored, no operation left.
    TCtrl fresh;
    fresh.Client().SetPort(FPort);
    // The service now refuses the old password with a protocol error.
    EXPECT_THROW(fresh.ConnectTo("localhost", FPassword, VersionText()), EHTTPProtocolError);
    ASSERT_TRUE(fresh.ConnectTo("localhost", "another secret", VersionText()));
    EXPECT_EQ(fresh.Settings().DBKeepRecords(), krOneMonth);
    EXPECT_FALSE(fresh.Settings().Email().Enabled());
    fresh.Client().Disconnect();
    {
        // The view reads through Ctrl, which now points to the main window's controller, and finds
        // no rows because the purge removed all 2500.
        TfmChronologicalView chronology(nullptr);
        chronology.setAttribute(Qt::WA_DeleteOnClose, false);
        chronology.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(chronology.Rows().rowCount(), 0);
    }

    // The main window is destroyed while the preferences object still exists, and the preferences
    // are cleared after it.
    view.reset();
    preferences.clear();
}

}  // namespace
}  // namespace nimbrel::service::testing
