/*
 * Tests the object manager base through a report manager whose reports come from a service double
 * reached over the controller's client. Each test starts from three reports held by the service in
 * the order weekly, Daily, audit. It then acts through the manager's actions and checks the
 * requests the service received and the texts the list shows. A dialog is answered by a step
 * queued in FDialogs before the action that opens it, and message boxes are recorded in FBoxes and
 * answered from its Answers.
 */
#include "base/base_obj_manager.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "base/base_obj_add.h"
#include "base/modal_ctl_wide.h"
#include "ctrl/ctrl.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"
#include "types/gui_report_item.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

// The reports' edit dialog; the tests expect its type name "Report" in the dialog's title and in
// the required-name message.
class TReportEdit : public TfmBaseObjAdd {
  public:
    QString GetObjectTypeName() const override { return "Report"; }
};

// A manager of the service's scheduled reports, with their target as a second column.
class TReportManager : public TfmBaseObjManager {
  public:
    using TfmBaseObjManager::TfmBaseObjManager;

  protected:
    TXMLCommand GetAddCommand() const override { return XmlAddReport; }
    TXMLCommand GetDeleteCommand() const override { return XmlDelReport; }
    TXMLCommand GetModifyCommand() const override { return XmlModReport; }
    std::unique_ptr<TNamedItem> CreateItem() const override {
        return std::make_unique<TGUIReportItem>();
    }
    bool EditItem(TNamedItem& Object) override { return TfmBaseObjAdd::Invoke<TReportEdit>(Object); }
    // The base part empties the list first; each report is then copied, so the list owns objects
    // of its own apart from the controller's.
    void LoadObjects() override {
        TfmBaseObjManager::LoadObjects();
        Ctrl->GetRemoteReports();
        for (const TGUIReportItem* report : Ctrl->Reports()) {
            auto copy = std::make_unique<TGUIReportItem>();
            copy->Assign(*report);
            AddLoadedObject(std::move(copy));
        }
    }
    QStringList SubItemCaptions() const override { return {"Target"}; }
    // One text per caption from SubItemCaptions, so the report's target fills the "Target" column.
    void GetSubItems(int, TStringList& Strings, const TNamedItem& Object) const override {
        Strings.push_back(static_cast<const TGUIReportItem&>(Object).TargetValue());
    }
};

// A dialog step that stores the name the dialog shows on opening in Shown when given, types Name
// and presses OK. The lambda copies Name and the pointer, so the step can run after the caller's
// arguments are gone.
std::function<void(QDialog&)> NameAndOK(const QString& Name, QString* Shown = nullptr) {
    return [=](QDialog& Dialog) {
        auto& edit = dynamic_cast<TReportEdit&>(Dialog);
        if (Shown != nullptr) {
            *Shown = edit.leObjectName->text();
        }
        edit.leObjectName->setText(Name);
        edit.fmModalCtlWide->btnOK->click();
    };
}

class ObjectManagerTest : public ::testing::Test {
  protected:
    // The service data is in place before show(), after which the tests expect the list filled
    // without a refresh; the three reports get consecutive IDs from NextID.
    void SetUp() override {
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        FService.WithData([](testing::TServiceData& Data) {
            for (const auto& [name, target] : {std::pair{"weekly", "b@example.org"},
                                                std::pair{"Daily", "c@example.org"},
                                                std::pair{"audit", "a@example.org"}}) {
                TCommonReportItem report;
                report.SetID(Data.NextID++);
                report.SetName(name);
                report.SetTargetValue(target);
                Data.Reports.push_back(report);
            }
        });
        FManager.show();
    }
    // Ctrl is global and must not keep pointing at the fixture's controller once that is
    // destroyed.
    void TearDown() override { Ctrl = nullptr; }

    // Read from the view's model, so the result is in display order and shows any sorting.
    QStringList Column(int Column) const {
        QStringList texts;
        const auto* model = FManager.lvObjects->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->index(row, Column).data().toString();
        }
        return texts;
    }
    // Selects the whole row whose name column shows Name, replacing any selection, and fails the
    // test when no row shows it.
    void Select(const QString& Name) {
        const int row = static_cast<int>(Column(0).indexOf(Name));
        ASSERT_GE(row, 0) << Name.toStdString();
        FManager.lvObjects->selectionModel()->select(
            FManager.lvObjects->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    int Count(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& R) { return R.Command == Command; }));
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
    // Declared last, the manager is built after the service, controller and hooks and destroyed
    // before them.
    TReportManager FManager;
};

// Before a selection only the actions that need none are enabled; selecting a row enables edit and
// remove on both the action and its button.
TEST_F(ObjectManagerTest, ShowsTheServersObjectsAndEnablesByTheSelection) {
    EXPECT_EQ(Column(0), (QStringList{"weekly", "Daily", "audit"}));
    EXPECT_EQ(Column(1), (QStringList{"b@example.org", "c@example.org", "a@example.org"}));
    EXPECT_FALSE(FManager.acEdit->isEnabled());
    EXPECT_FALSE(FManager.btnRemove->isEnabled());
    EXPECT_TRUE(FManager.acNew->isEnabled());
    Select("Daily");
    EXPECT_TRUE(FManager.acEdit->isEnabled());
    EXPECT_TRUE(FManager.btnRemove->isEnabled());
}

// Cancel in the edit dialog sends no add command. OK with an empty name shows one box naming the
// field and keeps the dialog open; naming it then and pressing OK sends one add and appends the
// new row.
TEST_F(ObjectManagerTest, NewAddsWhatTheEditDialogGaveAndCancelSendsNothing) {
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& edit = dynamic_cast<TReportEdit&>(Dialog);
        EXPECT_EQ(edit.windowTitle(), "Add/Edit Report");
        edit.fmModalCtlWide->btnCancel->click();
    });
    FManager.acNew->trigger();
    EXPECT_EQ(Count(XmlAddReport), 0);

    // An empty name is asked for, naming the field as its label does.
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        auto& edit = dynamic_cast<TReportEdit&>(Dialog);
        edit.fmModalCtlWide->btnOK->click();
        // The required-name check turned down OK, so the dialog is still shown.
        EXPECT_TRUE(edit.isVisible());
        NameAndOK("monthly")(Dialog);
    });
    FManager.acNew->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Please specify Report Name as it is required.");
    EXPECT_EQ(Count(XmlAddReport), 1);
    EXPECT_EQ(Column(0), (QStringList{"weekly", "Daily", "audit", "monthly"}));
}

// The dialog opens with the selected object's name, OK sends one modify command, and the row is
// renamed in place.
TEST_F(ObjectManagerTest, EditChangesTheObjectOnTheServer) {
    Select("audit");
    QString shown;
    FDialogs.Steps.push_back(NameAndOK("audit-2", &shown));
    FManager.acEdit->trigger();
    EXPECT_EQ(shown, "audit");
    EXPECT_EQ(Count(XmlModReport), 1);
    EXPECT_EQ(Column(0), (QStringList{"weekly", "Daily", "audit-2"}));
}

TEST_F(ObjectManagerTest, RemoveAsksFirst) {
    Select("weekly");
    // The first box is answered Cancel; the second trigger finds no answer queued, and the
    // expected delete shows that the recorder's reply then lets it go ahead.
    FBoxes.Answers = {TMessageResult::Cancel};
    FManager.acRemove->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "OK to delete 'weekly'?");
    EXPECT_EQ(FBoxes.Boxes[0].Buttons, TMessageButtons::OKCancel);
    EXPECT_EQ(Count(XmlDelReport), 0);
    FManager.acRemove->trigger();
    EXPECT_EQ(Count(XmlDelReport), 1);
    EXPECT_EQ(Column(0), (QStringList{"Daily", "audit"}));
}

// Paste is enabled only for clipboard text the manager itself copied: plain text and an image
// leave it off. Pasting opens the edit dialog on a copy named "Copy of" the original, and OK adds
// it as a new object with its target kept.
TEST_F(ObjectManagerTest, APastedCopyIsAddedAsANewObject) {
    QGuiApplication::clipboard()->setText("no document");
    EXPECT_FALSE(FManager.acPaste->isEnabled());
    auto* image = new QMimeData;
    image->setImageData(QImage(2, 2, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_FALSE(FManager.acPaste->isEnabled());

    Select("Daily");
    FManager.acCopy->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("<root>"));
    EXPECT_TRUE(FManager.acPaste->isEnabled());
    QString shown;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        shown = dynamic_cast<TReportEdit&>(Dialog).leObjectName->text();
        dynamic_cast<TReportEdit&>(Dialog).fmModalCtlWide->btnOK->click();
    });
    FManager.acPaste->trigger();
    EXPECT_EQ(shown, "Copy of Daily");
    EXPECT_EQ(Count(XmlAddReport), 1);
    EXPECT_EQ(Count(XmlModReport), 0);
    EXPECT_EQ(Column(0), (QStringList{"weekly", "Daily", "audit", "Copy of Daily"}));
    EXPECT_EQ(Column(1).last(), "c@example.org");
}

// The comparison is by character code, so "Daily" sorts before "audit". A second click on the
// sorted column reverses it, and a click on another column sorts that one ascending. The selected
// row still maps to its own object after sorting, and Refresh restores the server's order while
// the sort tag stays.
TEST_F(ObjectManagerTest, HeaderClicksSortAscendingThenDescendingByOrdinalText) {
    FManager.SortByColumn(0);
    EXPECT_EQ(Column(0), (QStringList{"Daily", "audit", "weekly"}));  // upper case first
    EXPECT_EQ(FManager.SortTag(), 1);
    FManager.SortByColumn(0);
    EXPECT_EQ(Column(0), (QStringList{"weekly", "audit", "Daily"}));
    EXPECT_EQ(FManager.SortTag(), -1);
    FManager.SortByColumn(1);
    EXPECT_EQ(Column(1), (QStringList{"a@example.org", "b@example.org", "c@example.org"}));
    EXPECT_EQ(FManager.SortTag(), 2);
    Select("weekly");
    EXPECT_EQ(FManager.GetSelectedObject()->Name(), "weekly");
    FManager.acRefresh->trigger();  // the server's order again; the state stays
    EXPECT_EQ(Column(0), (QStringList{"weekly", "Daily", "audit"}));
    EXPECT_EQ(FManager.SortTag(), 2);
}

}  // namespace
}  // namespace nimbrel
