/*
 * Drives the main window end to end against an in-process monitoring service double, with no real
 * server or person involved. Each test starts from cleared per-user settings, reset process-wide
 * colours, export filter index and locale format, and a service holding two top-level drives, one
 * folder with two files and four events on one of them. Dialogs are answered by scripted steps in
 * FDialogs and message boxes are captured by FBoxes. The service records every request, so tests
 * can check which commands went out, in what order and with which document. Start builds the
 * window and pumps the event loop once so the queued automatic connect runs; tests then trigger
 * actions and compare views, stored settings or written files.
 */
#include "main_view/main_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>

#include "base/modal_ctl_wide.h"
#include "base/view_report_export.h"
#include "chronological/chronological_model.h"
#include "chronological/chronological_view.h"
#include "connect/connect_dialog.h"
#include "ctrl/ctrl.h"
#include "event_properties/event_properties.h"
#include "files_find/files_find.h"
#include "frames/report_filter.h"
#include "gui_types/version_text.h"
#include "locale/locale_format.h"
#include "log_view/log_view.h"
#include "main_view/event_list_model.h"
#include "main_view/file_tree_model.h"
#include "main_view/oper_colors.h"
#include "report_manager/report_manager.h"
#include "settings/date_time.h"
#include "settings_dialog/settings_dialog.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

// Opens the same per-user store the window loads from and saves to, so a test can seed values
// before a start and read them back once the window is destroyed.
QSettings Preferences() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
}

// The connect dialog as a person fills it in and presses OK.
std::function<void(QDialog&)> Login(const QString& Host, const QString& Password,
                                    bool AutoConnect = false) {
    // The returned step runs when the next scripted dialog opens; the dynamic_cast throws
    // std::bad_cast if the dialog handed in is not a TfmConnect.
    return [=](QDialog& Dialog) {
        auto& connect = dynamic_cast<TfmConnect&>(Dialog);
        connect.cmbHostName->setEditText(Host);
        connect.lePassword->setText(Password);
        connect.cbAutoConnect->setChecked(AutoConnect);
        // Clicking OK, rather than calling accept, goes through whatever the dialog connects to
        // that button, the same path a person's click takes.
        connect.fmModalCtlWide->btnOK->click();
    };
}

class MainViewTest : public ::testing::Test {
  protected:
    // Every test needs the same starting point: the window loads and saves the stored preferences,
    // the operation colours and the last export filter index, and earlier tests change all three.
    void SetUp() override {
        Preferences().clear();
        CurrentOperColors() = {};
        LastFilterIndex() = 0;
        SetCurrentLocaleFormat(LocaleFormat{});
        // User 1 and process 2 are the ids the events below use, so their rows resolve to "alice"
        // and "make"; user 3 and process 99 are deliberately left out.
        FService.WithData([](testing::TServiceData& Data) {
            Data.Users.Add(1, "alice");
            Data.Procs.Add(2, "make");
        });
        // AddNode returns the new node's id, which the following calls use as the parent; parent 0
        // puts a node at the top level, and "D:" gets no children, which the expansion test relies
        // on.
        FDrive = FService.AddNode(0, "C:", 0x10);
        FData = FService.AddNode(FDrive, "Data", 0x10);
        FFile = FService.AddNode(FData, "a b.txt", 0x20);
        FService.AddNode(FData, "z.log", 0x20);
        FService.AddNode(0, "D:", 0x10);
        // Offsets are fractions of a day: 0.003 is about 4.3 minutes, so the Delete event shows as
        // 04:09 in the copy test.
        const TDateTime at = EncodeDateTime(2020, 2, 3, 4, 5);
        // The third and fourth arguments are the user and process ids, as the "Unknown" cells for
        // the move (process 99) and the delete (user 3) show.
        FService.AddEvent(FFile, okCreate, 1, 2, at, "0");
        FService.AddEvent(FFile, okWrite, 1, 2, at + 0.001, "2048");
        // The move's detail holds a comma, quotes and backslashes, characters the golden export
        // files fix the output for.
        FService.AddEvent(FFile, okMove, 1, 99, at + 0.002, "C:\\Data\\new, \"quoted\".txt");
        FService.AddEvent(FFile, okDelete, 3, 2, at + 0.003);
    }

    // Creates the main window and lets its automatic connect run, as the event loop would.
    std::unique_ptr<TfmMainView> Start() {
        // The constructor only queues the automatic connect, so the client's port must point at
        // the double before processEvents lets that connect run.
        auto view = std::make_unique<TfmMainView>();
        Ctrl->Client().SetPort(FService.Port());
        QCoreApplication::processEvents();
        return view;
    }

    std::unique_ptr<TfmMainView> StartConnected() {
        // Nothing is stored, so the automatic connect shows the connect dialog, and this step
        // fills it in.
        FDialogs.Steps.push_back(Login("localhost", "secret"));
        auto view = Start();
        EXPECT_TRUE(Ctrl->Client().Connected());
        return view;
    }

    // Counts over every request since the service was created; tests compare counts before and
    // after a step because connecting and selecting also send commands.
    int Count(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& R) { return R.Command == Command; }));
    }

    // Walks from the newest request backwards, so the most recent document of that command is
    // returned; empty when none was sent, which makes the callers' find checks fail.
    std::string LastDocument(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
            if (r->Command == Command) {
                return r->Document;
            }
        }
        return {};
    }

    // Searches only the direct children of Parent in column 0 of the model the view shows, so rows
    // appear in display order; an invalid result, used as a parent, means the top level.
    static QModelIndex Find(const TfmMainView& View, const QString& Name,
                            const QModelIndex& Parent = {}) {
        const QAbstractItemModel* model = View.stFiles->model();
        for (int row = 0; row < model->rowCount(Parent); ++row) {
            if (model->index(row, 0, Parent).data().toString() == Name) {
                return model->index(row, 0, Parent);
            }
        }
        return {};
    }

    // Only rows already loaded appear, so a collapsed node whose children were dropped gives an
    // empty list.
    static QStringList Names(const TfmMainView& View, const QModelIndex& Parent = {}) {
        QStringList names;
        const QAbstractItemModel* model = View.stFiles->model();
        for (int row = 0; row < model->rowCount(Parent); ++row) {
            names << model->index(row, 0, Parent).data().toString();
        }
        return names;
    }

    // Selects the file "C:\Data\a b.txt" the way a person would: expanding down to it.
    void SelectTheFile(TfmMainView& View) { ASSERT_TRUE(View.SelectFileName("C:\\Data\\a b.txt")); }

    // Each row is added without clearing the selection, so passing {3, 0} leaves both selected;
    // the copy test shows the output still follows list order.
    void SelectEvents(TfmMainView& View, std::initializer_list<int> Rows) {
        for (const int row : Rows) {
            View.stEvents->selectionModel()->select(
                View.Events().index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // The double accepts only the password "secret" and reports the viewer's own version text, so
    // connections to it pass the version check.
    TMonitoringServiceDouble FService{"secret", VersionText()};
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
    std::uint64_t FDrive = 0;
    std::uint64_t FData = 0;
    std::uint64_t FFile = 0;
};

TEST_F(MainViewTest, TheFirstStartAsksWhereToConnectOfferingLocalhost) {
    QStringList offered;
    QString shown;
    // The step reads the dialog and returns without pressing OK, which leaves the dialog cancelled
    // and the window disconnected.
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& connect = dynamic_cast<TfmConnect&>(Dialog);
        for (int i = 0; i < connect.cmbHostName->count(); ++i) {
            offered << connect.cmbHostName->itemText(i);
        }
        shown = connect.cmbHostName->currentText();
        EXPECT_FALSE(connect.cbAutoConnect->isChecked());
    });  // and cancels
    auto view = Start();
    EXPECT_EQ(FDialogs.Seen, QStringList{"fmConnect"});
    EXPECT_EQ(offered, QStringList{"localhost"});
    EXPECT_EQ(shown, "localhost");
    EXPECT_EQ(view->windowTitle(), "Nimbrel");
    EXPECT_EQ(view->sbrStatusPanel0->text(), "Disconnected");
    // With no stored bounds the window takes its designed size, 1000 by 640, centred on the
    // primary screen.
    EXPECT_EQ(view->size(), QSize(1000, 640));
    EXPECT_EQ(view->pos(),
              CentredBounds(QGuiApplication::primaryScreen()->size(), QSize(1000, 640)).topLeft());
    EXPECT_FALSE(view->acRefresh->isEnabled());
    for (QAction* action : {view->acSettings, view->acLogView, view->acFindFile,
                            view->acChronological, view->acReportManager}) {
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    }
    EXPECT_TRUE(view->acConnect->isEnabled());
    EXPECT_TRUE(view->acAbout->isEnabled());
    // A cancelled first connect sends nothing at all to the service.
    EXPECT_EQ(FService.Requests().size(), 0u);
}

// Names as the service gives them in find results and event details: the original platform's
// with backslashes, and a Linux service's full paths under its top-level "/".
TEST_F(MainViewTest, SelectingAFileByNameFollowsEitherKindOfPath) {
    // A second top-level tree under "/" gives the slash-separated path something to follow beside
    // the drive letters.
    const auto root = FService.AddNode(0, "/", 0x10);
    const auto srv = FService.AddNode(root, "srv", 0x10);
    FService.AddNode(srv, "x.txt", 0x20);
    auto view = StartConnected();
    ASSERT_TRUE(view->SelectFileName("/srv/x.txt"));
    EXPECT_EQ(view->stFiles->currentIndex().data().toString(), "x.txt");
    ASSERT_TRUE(view->SelectFileName("C:\\Data\\a b.txt"));
    EXPECT_EQ(view->stFiles->currentIndex().data().toString(), "a b.txt");
    // A missing last name makes the walk fail and the call return false.
    EXPECT_FALSE(view->SelectFileName("/srv/missing.txt"));
}

TEST_F(MainViewTest, ConnectingLoadsTheTopLevelUsersAndProcesses) {
    auto view = StartConnected();
    EXPECT_EQ(view->sbrStatusPanel0->text(), "Connected to localhost");
    const auto requests = FService.Requests();
    // Exactly four commands in this order: the settings first, for the version check, then the top
    // level of the tree, the users and the processes.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Command, XmlGetSettings);
    EXPECT_EQ(requests[1].Command, XmlGetFiles);
    EXPECT_EQ(requests[2].Command, XmlGetUsers);
    EXPECT_EQ(requests[3].Command, XmlGetProcs);
    EXPECT_EQ(Names(*view), (QStringList{"C:", "D:"}));
    EXPECT_EQ(Ctrl->UserName(1), "alice");
    EXPECT_TRUE(view->acRefresh->isEnabled());
    EXPECT_TRUE(view->acFilterShow->isEnabled());
    EXPECT_FALSE(view->acSaveAs->isEnabled());  // no events listed yet
    for (QAction* action : {view->acSettings, view->acLogView, view->acFindFile,
                            view->acChronological, view->acReportManager}) {
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    }
    EXPECT_FALSE(view->acEventProperties->isEnabled());  // no event selected
    EXPECT_EQ(view->Preferences().LastUsedHost, "localhost");
    EXPECT_FALSE(view->Preferences().AutoConnect);
}

// Booleans are stored as the text "1" or "0"; with AutoConnect set and a host and password stored,
// the queued connect runs without any dialog.
TEST_F(MainViewTest, RememberedValuesConnectAutomaticallyWithoutADialog) {
    {
        QSettings prefs = Preferences();
        prefs.setValue("Main/AutoConnect", "1");
        prefs.setValue("Main/LastUsedHost", "127.0.0.1");
        prefs.setValue("Main/LastUsedPass", "secret");
    }
    auto view = Start();
    EXPECT_TRUE(FDialogs.Seen.isEmpty());
    EXPECT_EQ(view->sbrStatusPanel0->text(), "Connected to 127.0.0.1");
    EXPECT_EQ(Names(*view), (QStringList{"C:", "D:"}));
    // Not "localhost": the requests went compressed.
    EXPECT_EQ(FService.Requests().front().ContentEncoding, "gzip");
}

// RecentHosts is stored as one comma-joined string, here already holding twenty entries, the most
// the list keeps.
TEST_F(MainViewTest, RecentHostsKeepTwentyNewestFirstAndAKnownHostKeepsItsPlace) {
    QStringList hosts;
    for (int i = 1; i <= 20; ++i) {
        hosts << QString("host%1").arg(i);
    }
    {
        QSettings prefs = Preferences();
        prefs.setValue("Main/RecentHosts", hosts.join(','));
        prefs.setValue("Main/LastUsedHost", "host3");
    }
    QString preselected;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        preselected = dynamic_cast<TfmConnect&>(Dialog).cmbHostName->currentText();
        // The dialog preselects LastUsedHost; the new host then goes to the front and pushes the
        // oldest entry out.
        Login("127.0.0.1", "secret")(Dialog);
    });
    auto view = Start();
    EXPECT_EQ(preselected, "host3");
    const TStringList& recent = view->Preferences().RecentHosts;
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent.front(), "127.0.0.1");
    EXPECT_EQ(recent.back(), "host19");  // host20 went out

    FDialogs.Steps.push_back(Login("HOST5", "secret"));  // known, in another case: not added
    FService.WithData([](testing::TServiceData&) {});
    view->acConnect->trigger();
    // HOST5 is no server: the connection fails and nothing is remembered.
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Caption, "Nimbrel");
    EXPECT_EQ(view->Preferences().LastUsedHost, "127.0.0.1");

    // "LOCALHOST" matches no recent entry and goes to the front; the lower-case "localhost" that
    // follows matches it ignoring case, so the entry keeps its first spelling while LastUsedHost
    // takes the one typed.
    FDialogs.Steps.push_back(Login("LOCALHOST", "secret"));
    view->acConnect->trigger();
    EXPECT_EQ(view->Preferences().RecentHosts.front(), "LOCALHOST");
    FDialogs.Steps.push_back(Login("localhost", "secret"));
    view->acConnect->trigger();
    EXPECT_EQ(view->Preferences().RecentHosts.front(), "LOCALHOST");
    EXPECT_EQ(view->Preferences().LastUsedHost, "localhost");
}

// A service on another port than the default: the port typed with the host is used, and it is
// remembered with the host, so an automatic connection goes there again.
TEST_F(MainViewTest, APortTypedWithTheHostIsUsedAndRemembered) {
    const QString typed = QString("127.0.0.1:%1").arg(FService.Port());
    FDialogs.Steps.push_back(Login(typed, "secret", true));
    auto view = std::make_unique<TfmMainView>();
    Ctrl->Client().SetPort(1);  // the default: nothing listens there
    QCoreApplication::processEvents();
    ASSERT_TRUE(Ctrl->Client().Connected());
    EXPECT_EQ(Ctrl->Client().Port(), FService.Port());
    EXPECT_EQ(view->Preferences().RecentHosts.front(), typed.toStdString());
    EXPECT_EQ(view->Preferences().LastUsedHost, typed.toStdString());
    // Destroying the window saves the preferences, including AutoConnect, which the login checked.
    view.reset();

    // A fresh window with the default port again at 1 can connect only through the port stored
    // with the host.
    auto again = std::make_unique<TfmMainView>();
    Ctrl->Client().SetPort(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Ctrl->Client().Connected()) << "the automatic connection used the port";
}

TEST_F(MainViewTest, AServiceOfAnotherVersionIsRefusedWithTheWarning) {
    // A second double answering with another version text; the first one is not reached because
    // the client's port points here.
    TMonitoringServiceDouble older("secret", "0.9.0");
    FDialogs.Steps.push_back(Login("localhost", "secret"));
    auto view = std::make_unique<TfmMainView>();
    Ctrl->Client().SetPort(older.Port());
    QCoreApplication::processEvents();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    // The warning names both versions, the service's first, and its caption differs from the one
    // error boxes use.
    EXPECT_EQ(FBoxes.Boxes[0].Text,
              "You are trying to connect to a different version of Nimbrel. \r\n\r\n"
              "The file monitoring service version is 0.9.0 while the management console "
              "version is " +
                  VersionText() +
                  ". \r\n\r\n"
                  "Please update your installation to the newest version.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Warning);
    EXPECT_EQ(FBoxes.Boxes[0].Caption, "Tallowmere Nimbrel");
    EXPECT_FALSE(Ctrl->Client().Connected());
    EXPECT_EQ(view->stFiles->model()->rowCount(), 0);
    EXPECT_EQ(view->sbrStatusPanel0->text(), "Disconnected");
}

TEST_F(MainViewTest, EachExpansionAsksTheServerForTheChildren) {
    auto view = StartConnected();
    const QModelIndex drive = Find(*view, "C:");
    // "C:" reports children before anything below it was fetched, while "D:" and later "z.log"
    // report none.
    EXPECT_TRUE(view->stFiles->model()->hasChildren(drive));
    EXPECT_FALSE(view->stFiles->model()->hasChildren(Find(*view, "D:")));
    const int before = Count(XmlGetFiles);
    view->stFiles->expand(drive);
    EXPECT_EQ(Count(XmlGetFiles), before + 1);
    EXPECT_EQ(Names(*view, drive), QStringList{"Data"});
    const QModelIndex data = Find(*view, "Data", drive);
    view->stFiles->expand(data);
    EXPECT_EQ(Names(*view, data), (QStringList{"a b.txt", "z.log"}));
    EXPECT_FALSE(view->stFiles->model()->hasChildren(Find(*view, "z.log", data)));

    // Collapsing drops the loaded children, so the next expansion fetches again: three fetches in
    // all, for the drive, the folder and the drive once more.
    view->stFiles->collapse(drive);
    EXPECT_EQ(view->stFiles->model()->rowCount(drive), 0);
    view->stFiles->expand(drive);
    EXPECT_EQ(Count(XmlGetFiles), before + 3);
    EXPECT_EQ(Names(*view, drive), QStringList{"Data"});
}

TEST_F(MainViewTest, SelectingAFileLoadsItsEventsWithAnEmptyFilter) {
    auto view = StartConnected();
    SelectTheFile(*view);
    // SelectFileName expands each level on the way and leaves the names of the selected path in
    // PathElements.
    EXPECT_EQ(view->PathElements(), (std::vector<std::string>{"C:", "Data", "a b.txt"}));
    EXPECT_EQ(Count(XmlGetEvents), 1);
    const std::string request = LastDocument(XmlGetEvents);
    EXPECT_NE(request.find("<id>" + std::to_string(FFile) + "</id>"), std::string::npos) << request;
    // Kind 0 is sent when no operation kind is filtered.
    EXPECT_NE(request.find("<kind>0</kind>"), std::string::npos) << request;
    const TEventListModel& events = view->Events();
    ASSERT_EQ(events.rowCount(), 4);
    EXPECT_EQ(events.index(0, 0).data().toString(), "Create");
    EXPECT_EQ(events.index(0, 1).data().toString(), "alice");
    // Columns are kind, user, process, time and details; row 2 is the move, whose process 99 the
    // service does not list.
    EXPECT_EQ(events.index(2, 2).data().toString(), "Unknown");
    // The write's detail "2048" is shown as "2 kB".
    EXPECT_EQ(events.index(1, 4).data().toString(), "2 kB");
    // Saving needs listed events; copying and saving the selection also need a selected row.
    EXPECT_TRUE(view->acSaveAs->isEnabled());
    EXPECT_FALSE(view->acEventCopy->isEnabled());  // no event selected
    SelectEvents(*view, {0});
    EXPECT_TRUE(view->acEventCopy->isEnabled());
    EXPECT_TRUE(view->acSaveSelectedAs->isEnabled());
}

TEST_F(MainViewTest, TheFilterPanelReloadsOnChangesAndWhenHidden) {
    auto view = StartConnected();
    SelectTheFile(*view);
    int loads = Count(XmlGetEvents);
    view->acFilterShow->trigger();  // showing does not reload
    EXPECT_FALSE(view->fmReportFilter->isHidden());
    EXPECT_TRUE(view->acFilterShow->isChecked());
    EXPECT_EQ(Count(XmlGetEvents), loads);
    // The user list holds an "Any" entry plus each user the service returned, here only alice.
    EXPECT_EQ(view->fmReportFilter->cmbFilterUser->count(), 2);  // Any, alice

    // Each change of a filter list reloads at once; the kind list at okDelete's index sends kind 4
    // and leaves only the delete row.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okDelete);
    EXPECT_EQ(Count(XmlGetEvents), ++loads);
    EXPECT_NE(LastDocument(XmlGetEvents).find("<kind>4</kind>"), std::string::npos);
    ASSERT_EQ(view->Events().rowCount(), 1);
    EXPECT_EQ(view->Events().index(0, 0).data().toString(), "Delete");

    view->acFilterShow->trigger();  // hiding reloads without the filter
    EXPECT_TRUE(view->fmReportFilter->isHidden());
    EXPECT_EQ(Count(XmlGetEvents), ++loads);
    EXPECT_NE(LastDocument(XmlGetEvents).find("<kind>0</kind>"), std::string::npos);
    EXPECT_EQ(view->Events().rowCount(), 4);

    // Showing the panel again resets every list to "Any" without a load, since the list just shown
    // is already unfiltered.
    view->acFilterShow->trigger();  // shown again: every list back on "Any"
    EXPECT_EQ(view->fmReportFilter->cmbFilterKind->currentIndex(), 0);
    EXPECT_EQ(Count(XmlGetEvents), loads);
}

TEST_F(MainViewTest, CopyPutsTheSelectedRowsWithTheLocalesListSeparator) {
    LocaleFormat format;
    // The copy separates fields with the locale's list separator and ends every row with CRLF.
    format.list_separator = ";";
    SetCurrentLocaleFormat(format);
    auto view = StartConnected();
    SelectTheFile(*view);
    SelectEvents(*view, {3, 0});
    view->acEventCopy->trigger();
    // Rows 3 and 0 come out in list order, Create before Delete; the delete's empty detail leaves
    // an empty last field.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Create;alice;make;2020-02-03 04:05;Created\r\n"
              "Delete;Unknown;make;2020-02-03 04:09;\r\n");
}

// Each parameter is the one-based index of a save dialog name filter and the golden file that
// format must reproduce.
class MainViewExport : public MainViewTest,
                       public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(MainViewExport, SavesTheEventListAsTheGoldenFile) {
    const auto [filterIndex, golden] = GetParam();
    auto view = StartConnected();
    SelectTheFile(*view);
    QTemporaryDir directory;
    // mid(6) drops "events", so "events.csv" gives the target "report.csv" in the temporary
    // folder.
    const QString target = directory.filePath(QString("report") + (QString(golden).mid(6)));
    QString preselected;
    const auto index = filterIndex;  // clang 14 cannot capture a structured binding
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& save = dynamic_cast<QFileDialog&>(Dialog);
        preselected = save.selectedNameFilter();
        // The name filter list is zero-based while the stored filter index starts at 1, so index 1
        // picks the first filter.
        save.selectNameFilter(save.nameFilters()[index - 1]);
        save.selectFile(target);
        static_cast<QDialog&>(save).accept();  // the Save button
    });
    view->acSaveAs->trigger();
    // LastFilterIndex was reset to 0 in SetUp, and with nothing chosen before the CSV filter is
    // preselected.
    EXPECT_EQ(preselected, "CSV (*.csv)");  // nothing chosen before: CSV
    EXPECT_EQ(LastFilterIndex(), filterIndex);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << written.fileName().toStdString();
    const QString goldenPath = QString(NIMBREL_GUI_TESTDATA) + "/" + golden;
    // With the variable set, the golden file is replaced by this run's output before the
    // comparison, which then passes by construction.
    if (qEnvironmentVariableIsSet("NIMBREL_WRITE_GOLDEN")) {  // after a deliberate change
        QFile::remove(goldenPath);
        ASSERT_TRUE(QFile::copy(target, goldenPath));
    }
    QFile expected(goldenPath);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << golden;
    EXPECT_EQ(written.readAll().toStdString(), expected.readAll().toStdString());
}

// Filter indexes 1, 2 and 3 map to the CSV, HTML and plain text golden files.
INSTANTIATE_TEST_SUITE_P(AllTypes, MainViewExport,
                         ::testing::Values(std::make_pair(1, "events.csv"),
                                           std::make_pair(2, "events.htm"),
                                           std::make_pair(3, "events.txt")));

TEST_F(MainViewTest, SavingTheSelectionWritesOnlyTheSelectedRows) {
    auto view = StartConnected();
    SelectTheFile(*view);
    SelectEvents(*view, {2});
    // A stored filter index of 3 preselects plain text, as the expectation below shows.
    LastFilterIndex() = 3;
    QTemporaryDir directory;
    const QString target = directory.filePath("selected.txt");
    QString preselected;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& save = dynamic_cast<QFileDialog&>(Dialog);
        preselected = save.selectedNameFilter();
        save.selectFile(target);
        static_cast<QDialog&>(save).accept();  // the Save button
    });
    view->acSaveSelectedAs->trigger();
    EXPECT_EQ(preselected, "Plain text (*.txt)");
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    // Row 2 is the move, so its kind appears and the create row, not selected, does not.
    EXPECT_TRUE(text.contains("Move")) << text.toStdString();
    EXPECT_FALSE(text.contains("Create")) << text.toStdString();
}

TEST_F(MainViewTest, PreferencesSurviveARestartInTheirGroupsAndFormats) {
    {
        FDialogs.Steps.push_back(Login("127.0.0.1", "secret", true));
        auto view = Start();
        // Changes made while the window is open must reach the store only because closing saves
        // them.
        CurrentOperColors()[okRead] = 0x00445566;
        LastFilterIndex() = 2;
        view->move(30, 40);
        view->resize(900, 500);
    }  // closing saves
    QSettings prefs = Preferences();
    // The new host comes before "localhost", which the list held from the first start.
    EXPECT_EQ(prefs.value("Main/RecentHosts").toString(), "127.0.0.1,localhost");
    EXPECT_EQ(prefs.value("Main/LastUsedHost").toString(), "127.0.0.1");
    EXPECT_EQ(prefs.value("Main/LastUsedPass").toString(), "secret");
    EXPECT_EQ(prefs.value("Main/AutoConnect").toString(), "1");
    // State 0 is the normal window, the one the position and size below describe.
    EXPECT_EQ(prefs.value("Main/State").toInt(), 0);
    EXPECT_EQ(prefs.value("Main/Left").toInt(), 30);
    EXPECT_EQ(prefs.value("Main/Width").toInt(), 900);
    EXPECT_EQ(prefs.value("Main/LastFilter").toInt(), 2);
    EXPECT_EQ(prefs.value("Main/LogShowOldestFirst").toString(), "0");
    EXPECT_EQ(prefs.value("Colors/Read").toInt(), 0x00445566);
    // Create was never changed and is saved with its default colour.
    EXPECT_EQ(prefs.value("Colors/Create").toInt(), 0x0000E2B8);

    // Clearing the globals first proves the values checked next came from the store, not from
    // memory.
    CurrentOperColors() = {};
    LastFilterIndex() = 0;
    auto again = Start();
    // FDialogs belongs to the fixture, so Seen still holds the first window's connect dialog; a
    // size of 1 means the second start showed none.
    EXPECT_TRUE(FDialogs.Seen.size() == 1);  // no second dialog: connected automatically
    EXPECT_EQ(again->sbrStatusPanel0->text(), "Connected to 127.0.0.1");
    EXPECT_EQ(again->size(), QSize(900, 500));
    EXPECT_EQ(CurrentOperColors()[okRead], 0x00445566u);
    EXPECT_EQ(CurrentOperColors()[okNone], 0u);
    EXPECT_EQ(LastFilterIndex(), 2);
}

TEST_F(MainViewTest, AMinimisedWindowReopensNormalAndAMaximisedOneKeepsItsBounds) {
    {
        QSettings prefs = Preferences();
        // The test name and checks take State 1 as minimised and, below, 2 as maximised; Width 700
        // stands for the stored normal bounds.
        prefs.setValue("Main/State", 1);
        prefs.setValue("Main/Width", 700);
    }
    {
        auto view = Start();
        view->ShowInStoredState();
        EXPECT_FALSE(view->isMinimized());
        EXPECT_EQ(view->width(), 700);
        view->showMaximized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(view->isMaximized());
    }
    QSettings prefs = Preferences();
    // Maximising stores state 2 but keeps the normal width of 700 rather than the maximised one.
    EXPECT_EQ(prefs.value("Main/State").toInt(), 2);
    EXPECT_EQ(prefs.value("Main/Width").toInt(), 700);
}

TEST_F(MainViewTest, WithoutAutomaticConnectNoPasswordIsStored) {
    {
        FDialogs.Steps.push_back(Login("localhost", "secret", false));
        auto view = Start();
    }
    // With automatic connect off the password is stored empty and AutoConnect as "0".
    EXPECT_EQ(Preferences().value("Main/LastUsedPass").toString(), "");
    EXPECT_EQ(Preferences().value("Main/AutoConnect").toString(), "0");
}

TEST_F(MainViewTest, RefreshKeepsTheSelectedFileWhileItExists) {
    auto view = StartConnected();
    SelectTheFile(*view);
    // Refresh reloads the tree, walks the stored path again and reloads the events, without an
    // error box while the file exists.
    view->acRefresh->trigger();
    EXPECT_EQ(view->PathElements(), (std::vector<std::string>{"C:", "Data", "a b.txt"}));
    EXPECT_EQ(view->Events().rowCount(), 4);
    EXPECT_TRUE(FBoxes.Boxes.empty());

    // With the file gone from the service the walk cannot reach it, so the selection and the
    // stored path are cleared.
    FService.WithData([&](testing::TServiceData& Data) { Data.Nodes.erase(FFile); });
    view->acRefresh->trigger();
    EXPECT_FALSE(view->stFiles->selectionModel()->hasSelection());
    EXPECT_TRUE(view->PathElements().empty());
}

TEST_F(MainViewTest, AFailingServerShowsTheErrorAndTheWindowStaysUsable) {
    auto view = StartConnected();
    // Only the next request fails; the box shows the service's message with a full stop added, as
    // an error with the short caption.
    FService.FailNextCommand("Database is locked");
    view->acRefresh->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Database is locked.");
    EXPECT_EQ(FBoxes.Boxes[0].Caption, "Nimbrel");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
    // The failed refresh leaves the window connected, so the next one lists the top level again.
    view->acRefresh->trigger();
    EXPECT_EQ(Names(*view), (QStringList{"C:", "D:"}));

    // A broken reply while a node expands: the node closes and opens fine the next time.
    const QModelIndex drive = Find(*view, "C:");
    FService.ReplyNextWith("this is no document");
    // The failing expansion adds one box and leaves the node collapsed, so the next expansion
    // fetches again.
    view->stFiles->expand(drive);
    EXPECT_EQ(FBoxes.Boxes.size(), 2u);
    EXPECT_FALSE(view->stFiles->isExpanded(drive));
    view->stFiles->expand(drive);
    EXPECT_EQ(Names(*view, drive), QStringList{"Data"});

    // The connection dropped after a reply: the next command connects again.
    FService.CloseAfterNextReply();
    SelectTheFile(*view);
    EXPECT_EQ(view->Events().rowCount(), 4);
    // The dropped connection is reopened by the next command without any box.
    EXPECT_EQ(FBoxes.Boxes.size(), 2u);

    // A change of the filter whose reload fails: the box, then the next change works.
    view->acFilterShow->trigger();
    FService.FailNextCommand("Query failed");
    // The reload after this filter change fails, shows the third box and leaves the panel working.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okWrite);
    ASSERT_EQ(FBoxes.Boxes.size(), 3u);
    EXPECT_EQ(FBoxes.Boxes[2].Text, "Query failed.");
    // The next change reloads normally and lists only the create event.
    view->fmReportFilter->cmbFilterKind->setCurrentIndex(okCreate);
    ASSERT_EQ(view->Events().rowCount(), 1);
    EXPECT_EQ(view->Events().index(0, 0).data().toString(), "Create");
}

TEST_F(MainViewTest, ChronologicalViewsAreModelessEachOnItsOwnAndGoWithTheMainWindow) {
    auto view = StartConnected();
    // Each trigger opens another view instead of reusing the first, and neither is run through the
    // dialog script.
    view->acChronological->trigger();
    view->acChronological->trigger();
    // Without this pass neither view has asked for rows yet, so the count below would be 0.
    QCoreApplication::processEvents();  // each asks for its first page once it is up
    std::vector<QWidget*> open = view->ChronologicalViews();
    ASSERT_EQ(open.size(), 2u);
    for (QWidget* window : open) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isWindow());
        EXPECT_FALSE(window->isModal());
        EXPECT_EQ(static_cast<TfmChronologicalView*>(window)->Rows().rowCount(), 4);
    }
    EXPECT_EQ(Count(XmlGetChronological), 2);
    EXPECT_TRUE(FDialogs.Seen.size() == 1);  // only the connect dialog was modal

    open[0]->close();  // frees itself
    // The closed view deletes itself later; sending the deferred deletes runs that, its QPointer
    // turns null and ChronologicalViews no longer returns it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->ChronologicalViews().size(), 1u);
    view.reset();  // the one still open goes with the main window, before the controller
}

TEST_F(MainViewTest, TheLogViewersChoicesAreKeptBetweenOpeningsAndAcrossRuns) {
    // One information entry, which the errors-only choice hides.
    FService.WithData([](testing::TServiceData& Data) {
        TCommonLogItem entry;
        entry.SetMsg("Service started");
        entry.SetSeverity(isInfo);
        Data.Log.push_back(entry);
    });
    {
        auto view = StartConnected();
        bool oldestFirst = true;
        bool errorsOnly = true;
        FDialogs.Steps.push_back([&](QDialog& Dialog) {
            auto& log = dynamic_cast<TfmLogView&>(Dialog);
            oldestFirst = log.ShowOldestFirst();
            errorsOnly = log.ShowErrorsOnly();
            EXPECT_EQ(log.Entries().Count(), 1);
            // Toggling both choices in the open dialog is enough for the window to take them over,
            // as the checks after it closes show.
            log.acShowErrors->trigger();
            log.acDisplayOldestFirst->trigger();
            EXPECT_EQ(log.Entries().Count(), 0);
        });  // closed without OK: the choices are kept all the same
        view->acLogView->trigger();
        EXPECT_FALSE(oldestFirst);  // nothing stored yet
        EXPECT_FALSE(errorsOnly);
        EXPECT_TRUE(view->Preferences().LogShowOldestFirst);
        EXPECT_TRUE(view->Preferences().LogShowErrorsOnly);
    }
    // Closing the window stores the log choices as "1".
    EXPECT_EQ(Preferences().value("Main/LogShowOldestFirst").toString(), "1");
    EXPECT_EQ(Preferences().value("Main/LogShowErrorsOnly").toString(), "1");

    auto again = StartConnected();
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& log = dynamic_cast<TfmLogView&>(Dialog);
        EXPECT_TRUE(log.ShowOldestFirst());
        EXPECT_TRUE(log.ShowErrorsOnly());
        // The second window opens the log view with both choices restored, so the one information
        // entry is hidden at once.
        EXPECT_EQ(log.Entries().Count(), 0);  // the information entry is hidden
        log.btnClose->click();
    });
    again->acLogView->trigger();
    EXPECT_EQ(FDialogs.Seen.last(), "fmLogView");
}

TEST_F(MainViewTest, AFoundFileIsSelectedInTheTreeAndAVanishedOneIsReported) {
    auto view = StartConnected();
    // Builds a find step: type the text, search, select the single result, run the optional
    // action, then press the go-to button.
    const auto pick = [](const QString& Typed, const std::function<void()>& BeforeGoTo = {}) {
        return [=](QDialog& Dialog) {
            auto& find = dynamic_cast<TfmFilesFind&>(Dialog);
            find.edFileName->setText(Typed);
            find.btnFind->click();
            ASSERT_EQ(find.Results().Count(), 1);
            find.lvFileList->selectionModel()->select(
                find.lvFileList->model()->index(0, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (BeforeGoTo) {
                BeforeGoTo();
            }
            find.btGoTo->click();
        };
    };
    FDialogs.Steps.push_back(pick("a b"));
    view->acFindFile->trigger();
    // The search request wraps the typed text in stars.
    EXPECT_NE(LastDocument(XmlFindFile).find("<item>*a b*</item>"), std::string::npos)
        << LastDocument(XmlFindFile);
    // Going to a result selects it in the tree and loads its events, as selecting by hand would.
    EXPECT_EQ(view->PathElements(), (std::vector<std::string>{"C:", "Data", "a b.txt"}));
    EXPECT_EQ(view->Events().rowCount(), 4);
    EXPECT_TRUE(FBoxes.Boxes.empty());

    FDialogs.Steps.push_back(pick("\"z.log\"", [&] {
        // Collapsing makes the go-to walk fetch the folder again, and that fetch no longer lists
        // z.log, so the walk stops short.
        view->stFiles->collapseAll();  // the next expansion asks the server again
        FService.WithData([](testing::TServiceData& Data) {
            std::erase_if(Data.Nodes,
                          [](const auto& Node) { return Node.second.Item.Name() == "z.log"; });
        });
    }));
    view->acFindFile->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    // The box names the result by its full backslash path.
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Cannot find 'C:\\Data\\z.log'.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);

    // A step that returns without pressing anything cancels the find dialog, and no go-to runs.
    FDialogs.Steps.push_back([](QDialog&) {});  // cancelled: nothing happens
    view->acFindFile->trigger();
    EXPECT_EQ(FBoxes.Boxes.size(), 1u);
}

TEST_F(MainViewTest, PropertiesShowTheOneSelectedEventUnderTheFilesName) {
    auto view = StartConnected();
    SelectTheFile(*view);
    EXPECT_FALSE(view->acEventProperties->isEnabled());
    SelectEvents(*view, {1, 2});
    // Properties need exactly one selected event; two rows keep the action disabled.
    EXPECT_FALSE(view->acEventProperties->isEnabled());
    view->stEvents->selectionModel()->clearSelection();
    SelectEvents(*view, {1});
    EXPECT_TRUE(view->acEventProperties->isEnabled());
    QString title;
    QString details;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& properties = dynamic_cast<TfmEventProperties&>(Dialog);
        title = properties.windowTitle();
        // Row 1 is the write, whose first detail shows the caption "Wrote" and the formatted size
        // "2 kB".
        details = properties.Caption(1, 0) + "=" + properties.Value(1, 0);
    });
    view->acEventProperties->trigger();
    // The dialog's title is the selected file's own name, not its full path.
    EXPECT_EQ(title, "a b.txt");
    EXPECT_EQ(details, "Wrote=2 kB");
}

TEST_F(MainViewTest, TheReportManagerOpensModally) {
    auto view = StartConnected();
    int reports = -1;
    FDialogs.Steps.push_back(
        [&](QDialog& Dialog) { reports = dynamic_cast<TfmReportManager&>(Dialog).ObjectCount(); });
    view->acReportManager->trigger();
    EXPECT_EQ(FDialogs.Seen.last(), "fmReportManager");
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(Count(XmlGetReport), 1);
}

TEST_F(MainViewTest, SettingsAreSentWithTheNewPasswordAndTheColoursOutliveARestart) {
    {
        FDialogs.Steps.push_back(Login("localhost", "secret", true));
        auto view = Start();
        SelectTheFile(*view);
        // Cancel: nothing is sent, not even a changed colour is kept.
        FDialogs.Steps.push_back([](QDialog& Dialog) {
            auto& settings = dynamic_cast<TfmSettings&>(Dialog);
            TOperColors colors = settings.OperColors();
            // A colour changed inside the dialog is dropped on Cancel, and Create keeps its
            // default.
            colors[okCreate] = 0x00010203;
            settings.SetOperColors(colors);
            settings.fmModalCtlWide->btnCancel->click();
        });
        view->acSettings->trigger();
        EXPECT_EQ(Count(XmlSetSettings), 0);
        EXPECT_EQ(CurrentOperColors()[okCreate], 0x0000E2B8u);

        const int filesBefore = Count(XmlGetFiles);
        FDialogs.Steps.push_back([](QDialog& Dialog) {
            auto& settings = dynamic_cast<TfmSettings&>(Dialog);
            EXPECT_EQ(settings.lePassword1->text(), "secret");
            settings.lePassword1->setText("n3w pass");
            settings.lePassword2->setText("n3w pass");
            // The keep-records list at krOneYear's index is sent as 5.
            settings.cmbDBKeepRecords->setCurrentIndex(krOneYear);
            // The colour list's rows are the operation kinds shifted down by one, so okWrite - 1
            // picks the write colour; the double click opens the colour dialog the next step
            // answers.
            settings.lbColors->setCurrentRow(okWrite - 1);
            emit settings.lbColors->itemDoubleClicked(settings.lbColors->currentItem());
            settings.acPurgeDatabase->trigger();  // confirmed by the box recorder
            settings.fmModalCtlWide->btnOK->click();
        });
        FDialogs.Steps.push_back([](QDialog& Dialog) {  // the colour dialog
            auto& colors = dynamic_cast<QColorDialog&>(Dialog);
            // Red 0x40, green 0x50, blue 0x60 are stored as 0x00605040, red in the low byte.
            colors.setCurrentColor(QColor(0x40, 0x50, 0x60));
            colors.accept();
        });
        view->acSettings->trigger();
        EXPECT_EQ(FBoxes.Boxes.size(), 1u);  // the purge's question, no error
        const std::string sent = LastDocument(XmlSetSettings);
        EXPECT_NE(sent.find("<userpassword>n3w pass</userpassword>"), std::string::npos) << sent;
        EXPECT_NE(sent.find("<dbkeeprecords>5</dbkeeprecords>"), std::string::npos) << sent;
        // The service now wants the new password, and gets it: the views were loaded again,
        // then the settings once more because of the purge.
        const auto requests = FService.Requests();
        ASSERT_GE(requests.size(), 5u);
        EXPECT_EQ(requests[requests.size() - 5].Command, XmlSetSettings);
        EXPECT_EQ(requests[requests.size() - 4].Command, XmlGetFiles);
        EXPECT_EQ(requests.back().Command, XmlGetSettings);
        // Status 200 on the requests after the settings were saved shows the service accepted the
        // new password the client now sends.
        for (std::size_t i = requests.size() - 4; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].Status, 200) << i;
        }
        EXPECT_EQ(Count(XmlGetFiles), filesBefore + 1);
        // The purge's follow-up fetch of the settings reports an empty database.
        EXPECT_EQ(Ctrl->Settings().RunTimeDBSize(), 0u);  // fetched after the purge
        EXPECT_EQ(view->Preferences().LastUsedPass, "n3w pass");
        EXPECT_EQ(CurrentOperColors()[okWrite], 0x00605040u);
    }  // closing saves the colours
    EXPECT_EQ(Preferences().value("Colors/Write").toInt(), 0x00605040);
    EXPECT_EQ(Preferences().value("Main/LastUsedPass").toString(), "n3w pass");

    CurrentOperColors() = {};
    // Automatic connect was checked and the new password stored, so this start needs no dialog.
    auto again = Start();  // connects automatically with the new password
    EXPECT_EQ(again->sbrStatusPanel0->text(), "Connected to localhost");
    EXPECT_EQ(CurrentOperColors()[okWrite], 0x00605040u);
    // Write comes back from the store, while Create, never changed, keeps its default.
    EXPECT_EQ(CurrentOperColors()[okCreate], 0x0000E2B8u);
}

TEST_F(MainViewTest, AFailingSaveOfTheSettingsShowsTheErrorAndKeepsTheOldPassword) {
    auto view = StartConnected();
    FDialogs.Steps.push_back([this](QDialog& Dialog) {
        auto& settings = dynamic_cast<TfmSettings&>(Dialog);
        settings.lePassword1->setText("other");
        settings.lePassword2->setText("other");
        // The failure is armed inside the step so that it hits the save sent by OK and no request
        // before it.
        FService.FailNextCommand("Settings are read-only");
        settings.fmModalCtlWide->btnOK->click();
    });
    view->acSettings->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Settings are read-only.");
    // The failed save leaves the client on the old password, so the next command still
    // authenticates.
    EXPECT_EQ(Ctrl->Client().Password(), "secret");
    view->acRefresh->trigger();  // still talking to the service
    EXPECT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(Names(*view), (QStringList{"C:", "D:"}));
}

}  // namespace
}  // namespace nimbrel
