// The viewer's main window on a fleet's front end: a PostgreSQL store that three machines wrote
// (filled by the test before the start), nimbreld --no-capture in front of it, and the window's
// file tree with the machines at its top. With NIMBREL_FLEET_SCREENSHOT set to a PNG path (and
// a real display, as under xvfb-run), the window is also saved there.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTreeView>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "connect/connect_dialog.h"
#include "ctrl/ctrl.h"
#include "base/modal_ctl_wide.h"
#include "main_view/file_tree_model.h"
#include "main_view/main_view.h"
#include "settings/date_time.h"
#include "store/postgresql_event_store.h"
#include "testing/nimbreld_process.h"
#include "testing/postgresql_test_server.h"
#include "testing/window_hooks.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::TBoxRecorder;
using nimbrel::testing::TDialogScript;

// Fills a fresh PostgreSQL store with the records of three machines before nimbreld starts, then
// starts nimbreld on that store as a front end that records nothing, with VESK_ROOT pointing at a
// temporary directory from which the test reads the password.
class FleetWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbreld-fleet-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        // Set before nimbreld starts, so its state, the password file under FRoot/state/nimbreld
        // included, lands in the temporary directory; TearDown unsets it.
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        const std::string store = SharedPostgresqlServer().NewStore();
        // What three machines recorded in the last hour: each its own site's files.
        const TDateTime start = std::floor((Now() - 1.0 / 24) * 1440) / 1440;
        // start, the line above, is an hour ago rounded down to a whole minute: TDateTime counts
        // days, and 1440 minutes make one. n runs across all machines, so web-01 gets minutes 0 to
        // 2, web-02 minutes 3 to 5 and web-03 minutes 6 to 8, nine distinct times in all.
        int n = 0;
        for (const char* machine : {"web-01", "web-02", "web-03"}) {
            // Each machine writes through its own writer under its own name, so the store holds
            // three machines before the front end opens it.
            TPostgresqlEventStore writer(store, TMachine{std::string("key-") + machine, machine});
            std::vector<TOperationRecord> records;
            for (const char* file : {"/etc/nginx/nginx.conf", "/var/www/html/index.html",
                                     "/var/log/nginx/access.log"}) {
                TOperationRecord record;
                record.Path = file;
                record.Kind = okWrite;
                record.User = "www-data";
                record.Process = "/usr/sbin/nginx";
                record.TimeStamp = start + (n++) / 1440.0;
                record.Info = std::uint64_t{512};
                records.push_back(record);
            }
            // One batch per machine, with all three of its files.
            writer.AddOperations(records);
        }
        FPort = FreeLoopbackPort();
        // With --no-capture and the machine name central, the front end adds no rows of its own,
        // so the top of the tree can only show the three writers.
        FNimbreld = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--port", std::to_string(FPort), "--store", store,
                                     "--no-capture", "--machine", "central"},
            FRoot + "/nimbreld.log");
        ASSERT_TRUE(FNimbreld->WaitForPort(FPort)) << Log();
        // Read only after the port answers.
        std::ifstream file(FRoot + "/state/nimbreld/password");
        std::getline(file, FPassword);
    }
    void TearDown() override {
        // Null when SetUp failed before nimbreld was started.
        if (FNimbreld != nullptr) {
            EXPECT_EQ(FNimbreld->Stop(SIGTERM), 0) << Log();
        }
        unsetenv("VESK_ROOT");
        fs::remove_all(FRoot);
    }
    std::string Log() const {
        std::ifstream file(FRoot + "/nimbreld.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string FRoot, FPassword;
    int FPort = 0;
    std::unique_ptr<TNimbreldProcess> FNimbreld;
    TBoxRecorder FBoxes;
    // Steps holds actions that are given the opened QDialog; the test queues one for the connect
    // dialog.
    TDialogScript FDialogs;
};

TEST_F(FleetWindow, TheMainWindowListsTheMachinesAtTheTop) {
    // Cleared here so the window starts from no saved preferences, and again at the end of the
    // test.
    QSettings preferences(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
    preferences.clear();
    // The test expects the client to be connected after one pass of events following show, so the
    // connect dialog must come up then; this step answers it with localhost and the password and
    // presses OK.
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& connect = dynamic_cast<TfmConnect&>(Dialog);
        connect.cmbHostName->setEditText("localhost");
        connect.lePassword->setText(QString::fromStdString(FPassword));
        connect.fmModalCtlWide->btnOK->click();
    });
    auto view = std::make_unique<TfmMainView>();
    // Set on the shared Ctrl before show, because the connection is made while the window is
    // shown.
    Ctrl->Client().SetPort(FPort);
    view->resize(1000, 600);
    view->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Ctrl->Client().Connected()) << Log();

    QAbstractItemModel& tree = *view->stFiles->model();
    QStringList top;
    for (int row = 0; row < tree.rowCount(); ++row) {
        top << tree.index(row, 0).data().toString();
    }
    // Machines sort as their names do, and the central front end does not appear.
    EXPECT_EQ(top, (QStringList{"web-01", "web-02", "web-03"}));

    // Each machine holds its own "/".
    const QModelIndex web2 = tree.index(1, 0);
    // Row 1 is web-02; processEvents after each expand lets the view and model handle it before
    // rows are counted.
    view->stFiles->expand(web2);
    QCoreApplication::processEvents();
    ASSERT_EQ(tree.rowCount(web2), 1);
    const QModelIndex root = tree.index(0, 0, web2);
    EXPECT_EQ(root.data().toString(), "/");
    view->stFiles->expand(root);
    QCoreApplication::processEvents();
    QStringList below;
    for (int row = 0; row < tree.rowCount(root); ++row) {
        below << tree.index(row, 0, root).data().toString();
    }
    // Every seeded path begins with /etc or /var, so only these two appear below "/".
    EXPECT_EQ(below, (QStringList{"etc", "var"}));

    if (const char* shot = std::getenv("NIMBREL_FLEET_SCREENSHOT"); shot != nullptr) {
        const QModelIndex etc = tree.index(0, 0, root);
        view->stFiles->expand(etc);
        QCoreApplication::processEvents();
        // /etc holds only nginx, and /etc/nginx holds only nginx.conf, so each row 0 is the one
        // wanted.
        const QModelIndex nginx = tree.index(0, 0, etc);
        view->stFiles->expand(nginx);
        QCoreApplication::processEvents();
        view->stFiles->setCurrentIndex(tree.index(0, 0, nginx));
        // About 20 rounds of up to 50 ms of events plus 25 ms of sleep, roughly 1.5 s, give the
        // selected file time to load and paint before the window is grabbed.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(25);
        }
        EXPECT_TRUE(view->screen()->grabWindow(view->winId()).save(shot)) << shot;
    }
    // Destroyed before the second clear, so the clear also covers anything stored while the window
    // closed.
    view.reset();
    preferences.clear();
}

}  // namespace
}  // namespace nimbrel::service::testing
