// Takes the documentation's screenshots of the viewer's windows: real windows on a real X server
// (run it under xvfb-run, see scripts/screenshots.sh), filled from a monitoring-service double with
// sample data. Usage: nimbrel_screenshots <output directory>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <QWindow>
#include <cstdio>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "about/about_dialog.h"
#include "app/application.h"
#include "chronological/chronological_view.h"
#include "connect/certificate_dialog.h"
#include "connect/connect_dialog.h"
#include "ctrl/ctrl.h"
#include "event_properties/event_properties.h"
#include "files_find/files_find.h"
#include "frames/report_filter.h"
#include "gui_types/version_text.h"
#include "locale/locale_format.h"
#include "log_view/log_view.h"
#include "main_view/event_list_model.h"
#include "main_view/main_view.h"
#include "main_view/oper_colors.h"
#include "remoting/remotable.h"
#include "report_manager/report_add.h"
#include "report_manager/report_manager.h"
#include "settings/date_time.h"
#include "settings_dialog/settings_dialog.h"
#include "testing/monitoring_service_double.h"
#include "tls/known_hosts.h"
#include "tree/oper_kind.h"
#include "types/gui_report_item.h"

namespace {

using nimbrel::testing::TMonitoringServiceDouble;

// Lets the window be mapped and painted, then grabs it from the screen.
bool Grab(QWidget& Window, const QString& Path) {
    // Twenty rounds of event processing (up to 50 ms each) and a 25 ms sleep give the window
    // between 0.5 s and about 1.5 s to be mapped and painted; grabbing sooner can capture a blank
    // or half-drawn window.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(25);
    }
    // The pixels come from the screen the window is on, by its native id, so the window must
    // already be shown when Grab is called.
    const QPixmap shot = Window.screen()->grabWindow(Window.winId());
    // A failed save is reported on stderr and returns false; a written picture prints its path on
    // stdout, one line each.
    if (!shot.save(Path)) {
        std::fprintf(stderr, "cannot write %s\n", Path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", Path.toUtf8().constData());
    return true;
}

// Fills the double in three stages: the user and process tables, a tree of nodes with events, and
// then log lines, reports and settings written straight into the service data through WithData.
void FillService(TMonitoringServiceDouble& Service) {
    using namespace nimbrel;
    Service.WithData([](testing::TServiceData& Data) {
        Data.Users.Add(1, "alice");
        Data.Users.Add(2, "bob");
        Data.Procs.Add(10, "/usr/bin/make");
        Data.Procs.Add(11, "/usr/bin/vim");
        Data.Procs.Add(12, "/usr/bin/rsync");
    });
    // AddNode returns the new node's id, which later calls use as a parent; parent 0 puts a node
    // at the top level, as with /srv and /home. Directories here get 0x10 and files 0x20.
    const auto srv = Service.AddNode(0, "/srv", 0x10);
    const auto data = Service.AddNode(srv, "data", 0x10);
    const auto reports = Service.AddNode(data, "reports", 0x10);
    Service.AddNode(reports, "q1.pdf", 0x20);
    const auto notes = Service.AddNode(data, "notes.txt", 0x20);
    Service.AddNode(data, "build10.log", 0x20);
    Service.AddNode(data, "build2.log", 0x20);
    const auto old = Service.AddNode(data, "old-draft.txt", 0x20);
    // The node is reached by its id in Data.Nodes and given okDelete as its last kind, without any
    // event of that kind being added.
    Service.WithData([old](testing::TServiceData& D) { D.Nodes[old].Item.SetLastKind(okDelete); });
    Service.AddNode(srv, "www", 0x10);
    Service.AddNode(0, "/home", 0x10);
    const TDateTime at = EncodeDateTime(2026, 3, 2, 9, 41);
    // The events on notes.txt run forward in time from this moment, one per operation kind, with
    // user and process ids from the tables above; the last string, where given, is the event's
    // extra value.
    Service.AddEvent(notes, okCreate, 1, 11, at, "0");
    Service.AddEvent(notes, okWrite, 1, 11, at + 0.0002, "18230");
    Service.AddEvent(notes, okRead, 2, 12, at + 0.01, "18230");
    Service.AddEvent(notes, okAttributes, 1, 11, at + 0.02, "32");
    Service.AddEvent(notes, okSecurity, 1, 11, at + 0.021);
    Service.AddEvent(notes, okMove, 2, 10, at + 0.03, "/srv/data/notes-2026.txt");
    Service.AddEvent(notes, okDelete, 2, 10, at + 0.04);
    const auto build = Service.AddNode(data, "Makefile", 0x20);
    // Forty events on Makefile: every third one (i = 0, 3, 6, ...) is a read and the rest are
    // writes, 0.001 apart; the value grows by 377 each time, from "1000" at i = 0 to "15703" at i
    // = 39.
    for (int i = 0; i < 40; ++i) {
        Service.AddEvent(build, i % 3 == 0 ? okRead : okWrite, 1, 10, at + 0.05 + i * 0.001,
                         std::to_string(1000 + 377 * i));
    }
    Service.WithData([at](testing::TServiceData& Data) {
        const std::tuple<const char*, TLogItemSeverity, double> log[] = {
            {"Service started, database /var/lib/nimbrel/events.db", isInfo, 0},
            {"Engine connected, watching /srv", isInfo, 0.0001},
            {"Report \"Weekly audit\" written to /srv/reports/audit.htm", isInfo, 0.2},
            {"Volume /srv is 91% full", isWarning, 0.3},
            {"Report \"Daily mail\" failed: SMTP server refused the sender", isError, 0.4},
            {"Purged 12034 records older than 3 months", isInfo, 0.5},
        };
        // Log ids count from 1 in the listed order, and each timestamp is the base moment plus
        // that entry's offset.
        std::uint64_t id = 1;
        for (const auto& [msg, severity, offset] : log) {
            TCommonLogItem item;
            item.SetID(id++);
            item.SetMsg(msg);
            item.SetSeverity(severity);
            item.SetTimeStamp(at + offset);
            Data.Log.push_back(item);
        }
        const std::tuple<const char*, TReportFrequency, TReportFileFormat, TReportTargetType,
                         const char*>
            reports[] = {
                {"Weekly audit", rfWeekly, ffHTML, ttFile, "C:\\reports\\audit.htm"},
                {"Daily mail", rfDaily, ffText, ttEmail, "ops@tallowmere.example"},
                {"Monthly archive", rfMonthly, ffCSV, ttFile, "D:\\archive\\month.csv"},
            };
        for (const auto& [name, frequency, format, type, target] : reports) {
            TCommonReportItem report;
            // Report ids are taken from Data.NextID and advance it, so the counter stays past the
            // ids used here.
            report.SetID(Data.NextID++);
            report.SetName(name);
            report.SetFrequency(frequency);
            report.SetFileFormat(format);
            report.SetTargetType(type);
            report.SetTargetValue(target);
            Data.Reports.push_back(report);
        }
        // Every settings area gets values: record keeping, database size, a complete e-mail setup,
        // path, mask and process filters, and a chosen set of operation kinds.
        TCommonSettings& settings = Data.Settings;
        settings.SetDBKeepRecords(krThreeMonths);
        settings.SetRunTimeDBSize(48234496);
        settings.Email().SetEnabled(true);
        settings.Email().SetServName("smtp.tallowmere.example:465");
        settings.Email().SetFromAddr("monitor@tallowmere.example");
        settings.Email().SetFromName("File monitor");
        settings.Email().SetAuthType(TEmailSettings::atAuth);
        settings.Email().SetAuthUser("monitor");
        settings.Email().SetAuthPass("secret");
        settings.Email().SetConnType(TEmailSettings::ctTLS);
        settings.Filter().SetPathType(ftInclusive);
        settings.Filter().PathNames() = {"/srv", "/home"};
        settings.Filter().SetMaskType(ftExclusive);
        settings.Filter().MaskNames() = {"*.tmp", "*.swp"};
        settings.Filter().SetProcType(ftExclusive);
        settings.Filter().ProcNames() = {"updatedb", "backup.exe"};
        settings.Filter().SetOperKinds({okCreate, okWrite, okDelete, okMove, okAttributes});
    });
}

}  // namespace

// The main window against a running service (on the loopback address), the file selected:
// a picture of what real activity became.
int LiveShot(int Port, const std::string& Password, const std::string& FileName,
             const QString& Out) {
    using namespace nimbrel;
    // User preferences go to a temporary directory, so the shot neither reads nor changes the real
    // ones; the directory is removed when the function returns.
    QTemporaryDir preferences;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());
    {
        // The block ends the QSettings object before the view is built, which writes the values
        // out first; they point auto-connect at localhost on the given port with the given
        // password and fix the window's size and place.
        QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
        prefs.setValue("Main/AutoConnect", "1");
        prefs.setValue("Main/LastUsedHost", QString("localhost:%1").arg(Port));
        prefs.setValue("Main/LastUsedPass", QString::fromStdString(Password));
        prefs.setValue("Main/Width", 1240);
        prefs.setValue("Main/Height", 360);
        prefs.setValue("Main/Left", 20);
        prefs.setValue("Main/Top", 20);
    }
    VolatileMode = 1;  // as the viewer's own start does: the service's version is volatile
    TfmMainView view;
    view.show();
    QCoreApplication::processEvents();
    // When the file is not found, the run ends with 1 and no picture.
    if (!view.SelectFileName(FileName)) {
        std::fprintf(stderr, "%s is not in the service's tree\n", FileName.c_str());
        return 1;
    }
    QCoreApplication::processEvents();
    view.stEvents->resizeColumnToContents(2);  // the process, with its container
    return Grab(view, Out) ? 0 : 1;
}

int main(int argc, char** argv) {
    using namespace nimbrel;
    TApplication application(argc, argv);
    // Exactly six arguments starting with --live select the live shot; the port goes through atoi,
    // so text that is not a number becomes port 0.
    if (argc == 6 && std::string(argv[1]) == "--live") {
        SetCurrentLocaleFormat(LocaleFormat{});
        return LiveShot(std::atoi(argv[2]), argv[3], argv[4], QString::fromLocal8Bit(argv[5]));
    }
    // Any other count prints both usages and exits with 2, kept apart from 1, which means a
    // picture could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n"
                             "       %s --live <port> <password> <file> <picture.png>\n",
                     argv[0], argv[0]);
        return 2;
    }
    // The output directory is not created here; if it is missing, every save fails and the run
    // returns 1.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    VolatileMode = 1;
    SetCurrentLocaleFormat(LocaleFormat{});
    // The same temporary preferences as in LiveShot, but with no LastUsedHost: the port is given
    // to the client once the view exists.
    QTemporaryDir preferences;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());
    {
        QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
        prefs.setValue("Main/AutoConnect", "1");
        prefs.setValue("Main/LastUsedPass", "secret");
        prefs.setValue("Main/Width", 1100);
        prefs.setValue("Main/Height", 560);
        prefs.setValue("Main/Left", 20);
        prefs.setValue("Main/Top", 20);
    }
    // The double's password matches the stored LastUsedPass, and it reports the viewer's own
    // version text.
    TMonitoringServiceDouble service("secret", VersionText());
    FillService(service);

    bool ok = true;
    {
        // Every window lives in this block, so the view and everything parented to it are gone
        // before the service double is destroyed.
        TfmMainView view;
        // The port is set after the view is built and before it is shown.
        Ctrl->Client().SetPort(service.Port());
        view.show();
        QCoreApplication::processEvents();
        view.SelectFileName("/srv\\data\\notes.txt");
        ok &= Grab(view, out.filePath("main_window.png"));

        // The filter panel is opened, and the user combo is set to the entry whose text matches
        // the first name in the user table.
        view.acFilterShow->trigger();
        view.fmReportFilter->cmbFilterUser->setCurrentIndex(
            view.fmReportFilter->cmbFilterUser->findText("alice"));
        ok &= Grab(view, out.filePath("filter_panel.png"));

        TfmConnect connect(&view);
        // Three host names fill the combo's list for the picture.
        for (const char* host : {"localhost", "monitor.example", "10.0.0.7"}) {
            connect.cmbHostName->addItem(host);
        }
        connect.show();
        ok &= Grab(connect, out.filePath("connect_dialog.png"));
        connect.hide();

        // The same dialog with a remembered certificate and "http://" typed.
        nimbrel::TMemoryKnownHosts known;
        // The remembered fingerprint is passed to SetKnownHosts together with port 8702.
        known.Remember("monitor.example", "5E:0B:9C:...");
        TfmConnect plain(&view);
        plain.SetKnownHosts(known, 8702);
        plain.cmbHostName->addItem("monitor.example");
        plain.cmbHostName->setEditText("http://monitor.example");
        plain.show();
        ok &= Grab(plain, out.filePath("connect_dialog_plain_http.png"));
        plain.hide();

        // The first connection to a service whose certificate no authority vouches for, and a
        // later one that presents another certificate.
        const std::string trusted =
            "5E:0B:9C:41:7A:D2:33:18:C4:90:6F:E1:2B:88:07:AD:93:5C:14:F6:E2:71:0D:B8:49:C3:6A:"
            "1F:D7:02:8E:B5";
        const std::string other =
            "A1:37:F0:6C:2E:95:D8:4B:10:7F:C2:E9:56:03:BA:8D:34:61:CF:0E:97:2A:D5:48:B3:1C:E6:"
            "70:29:F4:8B:13";
        // The first prompt shows an unknown certificate; the second shows a changed one, taking
        // the new fingerprint and the one trusted before.
        TfmCertificate prompt(nimbrel::ECertificateUnknown("", "monitor.example", trusted), &view);
        prompt.show();
        ok &= Grab(prompt, out.filePath("certificate_prompt.png"));
        prompt.hide();
        TfmCertificate changed(nimbrel::ECertificateChanged("", "monitor.example", other, trusted),
                               &view);
        changed.show();
        ok &= Grab(changed, out.filePath("certificate_changed.png"));
        changed.hide();

        TfmAbout about(&view);
        about.show();
        ok &= Grab(about, out.filePath("about_window.png"));
        about.hide();

        // Unlike the other windows, this one is created with new, with the view as parent, and is
        // closed after its shot rather than hidden.
        auto* chronology = new TfmChronologicalView(&view);
        chronology->show();
        ok &= Grab(*chronology, out.filePath("chronological_view.png"));
        chronology->close();

        TfmLogView log(&view);
        // Newest first and all severities, so every one of the six log entries is listed.
        log.SetShowOldestFirst(false);
        log.SetShowErrorsOnly(false);
        log.show();
        ok &= Grab(log, out.filePath("log_viewer.png"));
        log.hide();

        TfmFilesFind find(&view);
        find.edFileName->setText("notes");
        find.show();
        // The search runs before the grab, so the picture shows its results.
        find.btnFind->click();
        ok &= Grab(find, out.filePath("find_file.png"));
        find.hide();

        // The event at index 1 of the view's event list, with a fixed title for the picture.
        TfmEventProperties properties(*view.Events().Item(1), &view);
        properties.setWindowTitle("notes.txt");
        properties.show();
        ok &= Grab(properties, out.filePath("event_properties.png"));
        properties.hide();

        TfmReportManager reports(&view);
        reports.show();
        ok &= Grab(reports, out.filePath("report_manager.png"));
        reports.hide();

        // ApplyTypeName runs before LoadFromItem; the editor then gets a TGUIReportItem copy of
        // the first report the controller holds.
        TfmReportAdd editor(&view);
        editor.ApplyTypeName();
        TGUIReportItem report;
        report.Assign(*Ctrl->Reports()[0]);
        editor.LoadFromItem(report);
        editor.show();
        ok &= Grab(editor, out.filePath("report_editor.png"));
        editor.hide();

        // One settings window gives five pictures; each grab follows a switch to another tab.
        TfmSettings settings(&view);
        settings.LoadFrom(Ctrl->Settings(), CurrentOperColors());
        settings.show();
        ok &= Grab(settings, out.filePath("settings_general.png"));
        settings.pcMain->setCurrentWidget(settings.tsStorage);
        ok &= Grab(settings, out.filePath("settings_storage.png"));
        settings.pcMain->setCurrentWidget(settings.tsEMail);
        ok &= Grab(settings, out.filePath("settings_email.png"));
        settings.pcMain->setCurrentWidget(settings.tsFilter);
        ok &= Grab(settings, out.filePath("settings_filter.png"));
        settings.pcMain->setCurrentWidget(settings.tsOperations);
        ok &= Grab(settings, out.filePath("settings_operations.png"));
        settings.hide();
    }
    // ok &= lets the later pictures still be written after one fails; the exit status is 0 only if
    // every Grab succeeded.
    return ok ? 0 : 1;
}
