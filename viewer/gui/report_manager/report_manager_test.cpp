/*
 * Tests the report manager and its editor against an in-process double of the monitoring service.
 * SetUp points the global Ctrl at a fresh controller connected to the double. It seeds two reports
 * and turns e-mail on, then fetches settings so editors see e-mail as enabled. Tests drive the
 * windows through actions and buttons, script the modal editors with FDialogs steps and capture
 * message boxes with FBoxes. They check the XML each request carried with LastDocument and Count.
 */
#include "report_manager/report_manager.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "base/modal_ctl_wide.h"
#include "ctrl/ctrl.h"
#include "report_manager/report_add.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"
#include "types/gui_report_item.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

class ReportManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ctrl is global, and TearDown resets it so nothing after this test reaches this fixture's
        // controller.
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        FService.WithData([](testing::TServiceData& Data) {
            Data.Settings.Email().SetEnabled(true);
            TCommonReportItem daily;
            // IDs come from the double's counter, so the two seeded reports differ. The daily one
            // keeps the default target type, File, which matches its path target.
            daily.SetID(Data.NextID++);
            daily.SetName("daily audit");
            daily.SetFrequency(rfDaily);
            daily.SetFileFormat(ffText);
            daily.SetTargetValue("C:\\reports\\audit.txt");
            Data.Reports.push_back(daily);
            TCommonReportItem weekly;
            weekly.SetID(Data.NextID++);
            weekly.SetName("weekly mail");
            weekly.SetFrequency(rfWeekly);
            weekly.SetFileFormat(ffHTML);
            weekly.SetTargetType(ttEmail);
            weekly.SetTargetValue("ops@example.org");
            Data.Reports.push_back(weekly);
        });
        // Settings are fetched before any window exists, because the editor reads the e-mail
        // switch in its constructor.
        FCtrl.GetRemoteSettings();
    }
    void TearDown() override { Ctrl = nullptr; }

    // Display text of every column of one row, name first, for whole-row comparisons.
    QStringList Row(const TfmReportManager& Manager, int Row) const {
        QStringList texts;
        const auto* model = Manager.lvObjects->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            texts << model->index(Row, column).data().toString();
        }
        return texts;
    }
    static void Select(TfmReportManager& Manager, int Row) {
        // ClearAndSelect with Rows replaces any earlier selection with the whole row, as a click
        // would.
        Manager.lvObjects->selectionModel()->select(
            Manager.lvObjects->model()->index(Row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    std::string LastDocument(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        // Newest request first, so the latest document of that command is returned. The fallback
        // string makes a failed comparison readable.
        for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
            if (r->Command == Command) {
                return r->Document;
            }
        }
        return "(no such request)";
    }
    int Count(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& R) { return R.Command == Command; }));
    }

    // An editor as the manager opens it, on Report.
    static std::unique_ptr<TfmReportAdd> Editor(const TGUIReportItem& Report) {
        // ApplyTypeName comes before LoadFromItem, and the next test checks the title and name
        // label it gives.
        auto editor = std::make_unique<TfmReportAdd>();
        editor->ApplyTypeName();
        editor->LoadFromItem(Report);
        editor->show();
        return editor;
    }

    // Declared before FCtrl, so the double is built before the controller that connects to it and
    // destroyed after it.
    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    // The tests queue steps here for the modal editors the manager opens; each step fills in the
    // dialog and clicks OK.
    testing::TDialogScript FDialogs;
};

TEST_F(ReportManagerTest, ListsTheReportsWithFrequencyFormatAndTarget) {
    TfmReportManager manager;
    manager.show();
    EXPECT_EQ(manager.windowTitle(), "Report Manager");
    const auto* model = manager.lvObjects->model();
    QStringList captions;
    for (int column = 0; column < model->columnCount(); ++column) {
        captions << model->headerData(column, Qt::Horizontal).toString();
    }
    // The base supplies the Name column; SubItemCaptions adds the other three.
    EXPECT_EQ(captions, (QStringList{"Name", "Frequency", "Format", "Target"}));
    EXPECT_EQ(Row(manager, 0),
              (QStringList{"daily audit", "Daily", "Text", "C:\\reports\\audit.txt"}));
    EXPECT_EQ(Row(manager, 1), (QStringList{"weekly mail", "Weekly", "HTML", "ops@example.org"}));
    // Nothing is selected after loading, so Run Now starts disabled. Selecting row 1 enables the
    // button tied to it.
    EXPECT_FALSE(manager.acRunNow->isEnabled());
    EXPECT_FALSE(manager.btRunNow->isEnabled());
    Select(manager, 1);
    EXPECT_TRUE(manager.btRunNow->isEnabled());
}

TEST_F(ReportManagerTest, ANewReportStartsHourlyCsvToAFile) {
    const TGUIReportItem empty;
    auto editor = Editor(empty);
    EXPECT_EQ(editor->windowTitle(), "Add/Edit Report");
    EXPECT_EQ(editor->lbObjectName->text(), "Report Name");
    // An empty item holds value 0 for each choice, and data 0 is the first item of each list.
    EXPECT_EQ(editor->cmbFrequency->currentText(), "Hourly");
    EXPECT_EQ(editor->cmbFormat->currentText(), "CSV");
    // The editor says "Plain text" where the manager's column says "Text".
    EXPECT_EQ(editor->cmbFormat->itemText(2), "Plain text");
    EXPECT_EQ(editor->cmbTargetType->currentText(), "File");
    EXPECT_EQ(editor->lbTargetValue->text(), "Full file name");
    EXPECT_TRUE(editor->leObjectName->text().isEmpty());
}

TEST_F(ReportManagerTest, TheEditorsChecksInTheirOrder) {
    TGUIReportItem report;
    auto editor = Editor(report);
    // Rows run in order on one editor: the name is checked before the target, presence before
    // shape. An empty Message means the dialog closes accepted.
    struct {
        const char* Name;
        int TargetType;
        const char* Target;
        const char* Message;  // empty: accepted
    } const cases[] = {
        {"", 0, "", "Please specify Report Name as it is required."},
        {"", 0, "C:\\r.csv", "Please specify Report Name as it is required."},
        {"r", 0, "", "Please specify Full file name as it is required."},
        {"r", 1, "", "Please specify E-mail address as it is required."},
        {"r", 0, "\\\\server\\share\\r.csv",
         "Incorrect input: File name must include a full path."},
        {"r", 0, "reports\\r.csv", "Incorrect input: File name must include a full path."},
        {"r", 0, "1:\\r.csv", "Incorrect input: File name must include a full path."},
        {"r", 1, "ops.example.org", "Incorrect input: E-mail address must be valid."},
        {"r", 0, "D:\\r.csv", ""},
        {"r", 0, "d:r.csv", ""},
        {"r", 0, "\\\\?\\D:\\r.csv", ""},
        {"r", 0, "/srv/reports/r.csv", ""},
        {"r", 1, "ops@example.org", ""},
    };
    for (const auto& c : cases) {
        // The result is reset and the dialog shown again each round, since an accepted case closes
        // it.
        editor->setResult(QDialog::Rejected);
        editor->show();
        FBoxes.Boxes.clear();
        editor->leObjectName->setText(c.Name);
        // An index stands for a target type here, 0 File and 1 E-mail, because known choices keep
        // data equal to their position.
        editor->cmbTargetType->setCurrentIndex(c.TargetType);
        editor->edTargetValue->setText(c.Target);
        editor->fmModalCtlWide->btnOK->click();
        if (*c.Message == '\0') {
            EXPECT_TRUE(FBoxes.Boxes.empty()) << c.Target;
            EXPECT_EQ(editor->result(), QDialog::Accepted) << c.Target;
        } else {
            ASSERT_EQ(FBoxes.Boxes.size(), 1u) << c.Target;
            EXPECT_EQ(FBoxes.Boxes[0].Text, c.Message) << c.Target;
            EXPECT_EQ(editor->result(), QDialog::Rejected) << c.Target;
        }
    }
}

TEST_F(ReportManagerTest, SendToFollowsTheServersMailAndAChangeStartsTheTargetAnew) {
    TGUIReportItem report;
    report.SetTargetValue("C:\\r.csv");
    auto editor = Editor(report);
    EXPECT_TRUE(editor->cmbTargetType->isEnabled());
    // This change comes from outside LoadFromItem, so the loaded "C:\r.csv" is cleared.
    editor->cmbTargetType->setCurrentIndex(ttEmail);
    EXPECT_EQ(editor->lbTargetValue->text(), "E-mail address");
    EXPECT_TRUE(editor->edTargetValue->text().isEmpty());

    // E-mail turned off on the server reaches editors only after the settings are fetched again.
    FService.WithData([](testing::TServiceData& Data) { Data.Settings.Email().SetEnabled(false); });
    FCtrl.GetRemoteSettings();
    TGUIReportItem mailed;
    mailed.SetTargetType(ttEmail);
    mailed.SetTargetValue("ops@example.org");
    auto off = Editor(mailed);
    EXPECT_FALSE(off->cmbTargetType->isEnabled());
    // The disabled combo still shows the loaded e-mail choice, and the label follows it.
    EXPECT_EQ(off->cmbTargetType->currentText(), "E-mail");
    EXPECT_EQ(off->lbTargetValue->text(), "E-mail address");
    EXPECT_EQ(off->edTargetValue->text(), "ops@example.org");  // loading empties nothing
}

TEST_F(ReportManagerTest, AddModifyDeleteAndRunSendTheirDocuments) {
    TfmReportManager manager;
    manager.show();
    // Queued before the trigger: acNew opens the editor modally and this step fills it and accepts
    // it.
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
        editor.leObjectName->setText("monthly <all>");
        editor.cmbFrequency->setCurrentIndex(rfMonthly);
        editor.cmbFormat->setCurrentIndex(ffHTML);
        editor.edTargetValue->setText("E:\\out\\all.htm");
        editor.fmModalCtlWide->btnOK->click();
    });
    manager.acNew->trigger();
    // The new item goes out with ID 0 and its name escaped as XML. Frequency 3 and format 1 are
    // the indexes set above, and target type 0 is the default File.
    EXPECT_EQ(LastDocument(XmlAddReport),
              "<root><item><id>0</id><name>monthly &lt;all&gt;</name>"
              "<frequency>3</frequency><fileformat>1</fileformat><targettype>0</targettype>"
              "<targetvalue>E:\\out\\all.htm</targetvalue></item>"
              "<command>XmlAddReport</command><status><value>0</value><message/></status></root>");
    ASSERT_EQ(manager.ObjectCount(), 3);
    EXPECT_EQ(Row(manager, 2),
              (QStringList{"monthly <all>", "Monthly", "HTML", "E:\\out\\all.htm"}));
    // The added item's ID is kept for the delete request below.
    const std::uint64_t added = manager.ObjectAt(2)->ID();

    Select(manager, 1);
    const std::uint64_t weekly = manager.GetSelectedObject()->ID();
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
        EXPECT_EQ(editor.edTargetValue->text(), "ops@example.org");
        // Only the format changes; the other values go out as loaded, target type 1 included.
        editor.cmbFormat->setCurrentIndex(ffText);
        editor.fmModalCtlWide->btnOK->click();
    });
    manager.acEdit->trigger();
    const std::string id = "<id>" + std::to_string(weekly) + "</id>";
    EXPECT_EQ(
        LastDocument(XmlModReport),
        "<root><item>" + id +
            "<name>weekly mail</name>"
            "<frequency>2</frequency><fileformat>2</fileformat><targettype>1</targettype>"
            "<targetvalue>ops@example.org</targetvalue></item>"
            "<command>XmlModReport</command><status><value>0</value><message/></status></root>");
    // Column 2 is the format, which now reads the edited value.
    EXPECT_EQ(Row(manager, 1)[2], "Text");

    Select(manager, 1);
    // The button fires acRunNow, whose document carries only the ID.
    manager.btRunNow->click();
    EXPECT_EQ(
        LastDocument(XmlRunReport),
        "<root>" + id +
            "<command>XmlRunReport</command><status><value>0</value><message/></status></root>");
    FService.WithData([&](testing::TServiceData& Data) {
        // The double records the IDs it was asked to run.
        EXPECT_EQ(Data.RunReports, std::vector<std::uint64_t>{weekly});
    });

    Select(manager, 2);
    // The confirmation box is recorded and answered so the delete goes ahead. Its text carries the
    // name unescaped.
    manager.acRemove->trigger();  // confirmed
    EXPECT_EQ(FBoxes.Boxes.back().Text, "OK to delete 'monthly <all>'?");
    EXPECT_EQ(LastDocument(XmlDelReport),
              "<root><id>" + std::to_string(added) +
                  "</id><command>XmlDelReport</command><status><value>0</value><message/></"
                  "status></root>");
    EXPECT_EQ(manager.ObjectCount(), 2);
}

// A newer server may send a choice this viewer has no name for: it is shown as what it is, kept
// on a save that leaves it alone, and replaced only when the user picks another.
TEST_F(ReportManagerTest, AnUnknownChoiceIsShownAndWrittenBackUnchanged) {
    // Each of the first three cases puts one unknown value in one field; the last puts negative
    // values in all three. The target type has no column, so its unknown value shows only in the
    // editor, whose label falls back to "Target".
    struct {
        int Frequency, Format, TargetType;
        QStringList Row;              // the manager's row
        const char* Shown;            // the editor's text for the unknown choice
        const char* TargetLabel;
    } const cases[] = {
        {9, ffCSV, ttFile, {"odd", "Unknown (9)", "CSV", "/srv/r.csv"}, "Unknown (9)",
         "Full file name"},
        {rfDaily, 5, ttFile, {"odd", "Daily", "Unknown (5)", "/srv/r.csv"}, "Unknown (5)",
         "Full file name"},
        {rfDaily, ffHTML, 4, {"odd", "Daily", "HTML", "/srv/r.csv"}, "Unknown (4)", "Target"},
        {-1, -2, -3, {"odd", "Unknown (-1)", "Unknown (-2)", "/srv/r.csv"}, nullptr, "Target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row.join(",").toStdString());
        FService.WithData([&](testing::TServiceData& Data) {
            // Cleared each round so the fresh manager lists just this one report.
            Data.Reports.clear();
            TCommonReportItem odd;
            odd.SetID(Data.NextID++);
            odd.SetName("odd");
            odd.SetFrequency(static_cast<TReportFrequency>(c.Frequency));
            odd.SetFileFormat(static_cast<TReportFileFormat>(c.Format));
            odd.SetTargetType(static_cast<TReportTargetType>(c.TargetType));
            odd.SetTargetValue("/srv/r.csv");
            Data.Reports.push_back(odd);
        });
        TfmReportManager manager;
        manager.show();
        ASSERT_EQ(manager.ObjectCount(), 1);
        EXPECT_EQ(Row(manager, 0), c.Row);

        // Edited without touching the choices: the request carries the values as they came.
        Select(manager, 0);
        FDialogs.Steps.push_back([&](QDialog& Dialog) {
            auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
            // The last case has three unknown choices at once, so no single text is looked for.
            if (c.Shown != nullptr) {
                QStringList current{editor.cmbFrequency->currentText(),
                                    editor.cmbFormat->currentText(),
                                    editor.cmbTargetType->currentText()};
                EXPECT_TRUE(current.contains(c.Shown)) << current.join(",").toStdString();
            }
            EXPECT_EQ(editor.lbTargetValue->text(), c.TargetLabel);
            editor.leObjectName->setText("odd too");
            editor.fmModalCtlWide->btnOK->click();
        });
        manager.acEdit->trigger();
        const std::string sent = LastDocument(XmlModReport);
        // The three values, negatives included, must follow the new name exactly as the double
        // first held them.
        EXPECT_NE(sent.find("<name>odd too</name><frequency>" + std::to_string(c.Frequency) +
                            "</frequency><fileformat>" + std::to_string(c.Format) +
                            "</fileformat><targettype>" + std::to_string(c.TargetType) +
                            "</targettype>"),
                  std::string::npos)
            << sent;
    }

    // A known choice picked by the user replaces the unknown one; the next item loaded into the
    // same editor offers only the known choices again.
    TGUIReportItem odd;
    odd.SetFrequency(static_cast<TReportFrequency>(9));
    auto editor = Editor(odd);
    // Four known frequencies plus the unknown 9 make five items.
    EXPECT_EQ(editor->cmbFrequency->count(), 5);
    // rfWeekly works as an index because known choices keep data equal to their position.
    editor->cmbFrequency->setCurrentIndex(rfWeekly);
    TGUIReportItem saved;
    editor->SaveToItem(saved);
    EXPECT_EQ(saved.Frequency(), rfWeekly);
    // Loading a default item drops the leftover unknown entry, leaving four, and selects value 0.
    editor->LoadFromItem(TGUIReportItem());
    EXPECT_EQ(editor->cmbFrequency->count(), 4);
    EXPECT_EQ(editor->cmbFrequency->currentText(), "Hourly");
}

TEST_F(ReportManagerTest, AServerErrorShowsTheBoxAndTheManagerStaysUsable) {
    TfmReportManager manager;
    manager.show();
    Select(manager, 0);
    // The double fails only the next command, with this message.
    FService.FailNextCommand("Report runner is busy");
    manager.acRunNow->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    // The box shows the server's message with a full stop added, as an error.
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Report runner is busy.");
    EXPECT_EQ(FBoxes.Boxes[0].Icon, TMessageIcon::Error);
    // Run Now stays enabled because UpdateActions runs after the failed command.
    EXPECT_TRUE(manager.acRunNow->isEnabled());

    // A failed add leaves the list as it was; the next add goes through.
    const auto add = [](const QString& Name) {
        // Returns a dialog step that names the report and gives a full path, so validation passes
        // and the add is sent.
        return [Name](QDialog& Dialog) {
            auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
            editor.leObjectName->setText(Name);
            editor.edTargetValue->setText("C:\\x.csv");
            editor.fmModalCtlWide->btnOK->click();
        };
    };
    FDialogs.Steps.push_back(add("first"));
    FService.FailNextCommand("Disk full");
    manager.acNew->trigger();
    EXPECT_EQ(FBoxes.Boxes.back().Text, "Disk full.");
    // Still two: the failed add left the list alone.
    EXPECT_EQ(manager.ObjectCount(), 2);
    FDialogs.Steps.push_back(add("second"));
    manager.acNew->trigger();
    EXPECT_EQ(manager.ObjectCount(), 3);
    // Both adds reached the double; only the second one succeeded.
    EXPECT_EQ(Count(XmlAddReport), 2);

    FService.FailNextCommand("Database is locked");
    // The failed refresh shows its box; the next refresh lists all three reports.
    manager.acRefresh->trigger();
    EXPECT_EQ(FBoxes.Boxes.back().Text, "Database is locked.");
    manager.acRefresh->trigger();
    EXPECT_EQ(manager.ObjectCount(), 3);
}

// Each command that changes the server's reports: a failure shows the server's message, leaves
// the list as the server has it, and the same action then goes through.
TEST_F(ReportManagerTest, AFailedChangeLeavesTheListAndTheSameActionThenWorks) {
    struct {
        const char* Name;
        TXMLCommand Command;
        // A member pointer to the action, so one loop can trigger acEdit, acRunNow or acRemove.
        QAction* TfmReportManager::*Action;
        bool Edits;  // the editor opens and renames the report
        int CountAfter;
    } const cases[] = {
        {"modify", XmlModReport, &TfmReportManager::acEdit, true, 2},
        {"run", XmlRunReport, &TfmReportManager::acRunNow, false, 2},
        {"delete", XmlDelReport, &TfmReportManager::acRemove, false, 1},  // last: one fewer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfmReportManager manager;
        manager.show();
        const QStringList before = Row(manager, 0);
        // act selects row 0 again and, in the edit case, queues a rename before triggering, so it
        // can run twice the same way.
        const auto act = [&] {
            Select(manager, 0);
            if (c.Edits) {
                FDialogs.Steps.push_back([](QDialog& Dialog) {
                    auto& editor = dynamic_cast<TfmReportAdd&>(Dialog);
                    editor.leObjectName->setText("renamed");
                    editor.fmModalCtlWide->btnOK->click();
                });
            }
            (manager.*c.Action)->trigger();
        };
        FBoxes.Boxes.clear();
        const int sentBefore = Count(c.Command);
        FService.FailNextCommand("Database is locked");
        act();
        ASSERT_FALSE(FBoxes.Boxes.empty());
        EXPECT_EQ(FBoxes.Boxes.back().Text, "Database is locked.");
        EXPECT_EQ(FBoxes.Boxes.back().Icon, TMessageIcon::Error);
        // The failure leaves the count and first row as they were before it.
        EXPECT_EQ(manager.ObjectCount(), 2);
        EXPECT_EQ(Row(manager, 0), before);

        const std::size_t boxes = FBoxes.Boxes.size();
        act();
        // Two sends: the failed one and the one that went through.
        EXPECT_EQ(Count(c.Command), sentBefore + 2);
        // Boxes after the failure, such as the delete confirmation, must not be errors.
        for (std::size_t i = boxes; i < FBoxes.Boxes.size(); ++i) {
            EXPECT_NE(FBoxes.Boxes[i].Icon, TMessageIcon::Error) << FBoxes.Boxes[i].Text;
        }
        // The cases share the double's data, so delete goes last: earlier cases still find two
        // reports.
        EXPECT_EQ(manager.ObjectCount(), c.CountAfter);
        if (c.Edits) {
            EXPECT_EQ(Row(manager, 0)[0], "renamed");
        }
    }
}

}  // namespace
}  // namespace nimbrel
