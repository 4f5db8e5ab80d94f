/*
 * Drives the settings dialog against a monitoring service double over a real connection. Each test
 * loads the dialog from settings the double serves, edits controls, and checks what SaveTo
 * returns, which message box OK raises, or which commands reached the double. TBoxRecorder catches
 * message boxes and supplies their answers. Modal dialogs such as the e-mail prompt and the colour
 * chooser are driven by the steps queued in TDialogScript. The global Ctrl points at the fixture's
 * controller for each test and is cleared afterwards.
 */
#include "settings_dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "base/modal_ctl_wide.h"
#include "ctrl/ctrl.h"
#include "frames/filter_frame.h"
#include "testing/monitoring_service_double.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

using testing::TMonitoringServiceDouble;

// Members are built in declaration order, so the double is listening before the controller and the
// dialog exist. The dialog is destroyed first, while the controller and the double are still
// alive.
class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ctrl is a global pointer. It is cleared in TearDown so that no later test sees this
        // fixture's destroyed controller.
        Ctrl = &FCtrl;
        FCtrl.Client().SetPort(FService.Port());
        FCtrl.Client().SetHostName("localhost");
        FCtrl.Client().SetPassword("secret");
        // The data is seeded under the double's lock before the settings are fetched, so the
        // dialog loads these values. The mask filter type is left unset, and the first test reads
        // it back as inclusive.
        FService.WithData([](testing::TServiceData& Data) {
            TCommonSettings& s = Data.Settings;
            s.SetDBKeepRecords(krThreeMonths);
            s.Email().SetEnabled(true);
            s.Email().SetServName("smtp1");
            s.Email().SetFromAddr("monitor@example.org");
            s.Email().SetFromName("Monitor");
            s.Email().SetAuthType(TEmailSettings::atAuth);
            s.Email().SetAuthUser("mailer");
            s.Email().SetAuthPass("pw");
            s.Email().SetConnType(TEmailSettings::ctStartTLS);
            s.Filter().SetPathType(ftExclusive);
            s.Filter().PathNames() = {"/tmp", "/var/cache"};
            s.Filter().MaskNames() = {"*.tmp"};
            s.Filter().SetProcType(ftExclusive);
            s.Filter().ProcNames() = {"updatedb"};
            s.Filter().SetOperKinds({okCreate, okWrite, okDelete});
        });
        FCtrl.GetRemoteSettings();  // connects
        FColors = DefaultOperColors;
        // The dialog loads the settings fetched from the double rather than the seeded object, so
        // every value has crossed the protocol.
        FDialog.LoadFrom(FCtrl.Settings(), FColors);
        FDialog.show();
    }
    void TearDown() override { Ctrl = nullptr; }

    // Works on a copy of the recorded requests taken under the double's lock. A command answered
    // with a forced failure still counts, because the double reads its command before failing it.
    int Count(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& R) { return R.Command == Command; }));
    }
    // Searches from the newest request, so a repeated command gives its latest body. The fallback
    // text makes a missing request show in the failure rather than match.
    std::string LastDocument(TXMLCommand Command) const {
        const auto requests = FService.Requests();
        for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
            if (r->Command == Command) {
                return r->Document;
            }
        }
        return "(no such request)";
    }
    // OK pressed: the message of the first failing check, or "" when the dialog accepted.
    std::string PressOK() {
        FBoxes.Boxes.clear();
        // The result is reset first because a failed validation leaves it as it was. An Accepted
        // read afterwards can only come from this click.
        FDialog.setResult(QDialog::Rejected);
        // Accepting hides the dialog, so it is shown again and each press acts on a visible
        // dialog.
        FDialog.show();
        FDialog.fmModalCtlWide->btnOK->click();
        if (FDialog.result() == QDialog::Accepted) {
            return FBoxes.Boxes.empty() ? "" : "(accepted with a box)";
        }
        // A failed check must raise exactly one box. None or several give a text that no expected
        // message matches.
        return FBoxes.Boxes.size() == 1 ? FBoxes.Boxes[0].Text : "(no single box)";
    }

    TMonitoringServiceDouble FService;
    TCtrl FCtrl;
    testing::TBoxRecorder FBoxes;
    testing::TDialogScript FDialogs;
    TOperColors FColors{};
    TfmSettings FDialog;
};

// Reads every page back after loading. It then edits some controls and checks that SaveTo writes
// both the edited values and the untouched ones.
TEST_F(SettingsDialogTest, ShowsEveryValueAndWritesEveryEditableOneBack) {
    EXPECT_EQ(FDialog.windowTitle(), "Tallowmere Nimbrel Settings");
    QStringList pages;
    for (int i = 0; i < FDialog.pcMain->count(); ++i) {
        pages << FDialog.pcMain->tabText(i);
    }
    EXPECT_EQ(pages, (QStringList{"General", "Storage", "E-mail", "Filter", "Operations"}));
    EXPECT_EQ(FDialog.lePassword1->text(), "secret");
    EXPECT_EQ(FDialog.lePassword2->echoMode(), QLineEdit::Password);
    EXPECT_EQ(FDialog.leDBPath->text(), "/var/lib/nimbrel/events.db");
    // The double's run-time size of 1048576 bytes is shown in megabytes.
    EXPECT_EQ(FDialog.lbDBSize->text(), "Size: 1 MB");
    EXPECT_EQ(FDialog.cmbDBKeepRecords->currentText(), "3 months");
    EXPECT_EQ(FDialog.leEmailServName->text(), "smtp1");  // loading rewrites no port
    EXPECT_EQ(FDialog.cmbEmailAuthType->currentText(), "AUTH LOGIN");
    EXPECT_EQ(FDialog.cmbEMailConnection->currentText(), "Secure to regular port (STARTTLS)");
    EXPECT_EQ(FDialog.fmFilterFilePath->GetStrings(), (TStringList{"/tmp", "/var/cache"}));
    EXPECT_EQ(FDialog.fmFilterFilePath->FilterType(), ftExclusive);
    EXPECT_EQ(FDialog.fmFilterFileMask->FilterType(), ftInclusive);
    EXPECT_EQ(FDialog.fmFilterKinds->OperKinds(), (TOperKinds{okCreate, okWrite, okDelete}));
    EXPECT_EQ(FDialog.lbColors->count(), 8);
    EXPECT_EQ(FDialog.lbColors->item(0)->text(), "Create");
    EXPECT_EQ(FDialog.lbColors->item(7)->text(), "Attributes");

    FDialog.lePassword1->setText("new");
    // krIndefinitely is used as the combo index and comes back as the stored value, so the combo
    // items follow the enum order.
    FDialog.cmbDBKeepRecords->setCurrentIndex(krIndefinitely);
    FDialog.leEmailFromName->setText("Night watch");
    FDialog.fmFilterProcName->SetStrings({"cron", "cron"});
    FDialog.fmFilterFileMask->SetFilterType(ftExclusive);
    FDialog.fmFilterKinds->SetOperKinds({okMove});
    // The run-time path is set beforehand to show that SaveTo leaves it as it found it.
    TCommonSettings saved;
    saved.SetRunTimeDBPath("kept");
    FDialog.SaveTo(saved);
    EXPECT_EQ(saved.UserPassword(), "new");
    EXPECT_EQ(saved.DBKeepRecords(), krIndefinitely);
    EXPECT_EQ(saved.Email().FromName(), "Night watch");
    EXPECT_EQ(saved.Email().AuthUser(), "mailer");
    EXPECT_EQ(saved.Email().ConnType(), TEmailSettings::ctStartTLS);
    EXPECT_EQ(saved.Filter().ProcNames(), (TStringList{"cron", "cron"}));  // twice, as entered
    EXPECT_EQ(saved.Filter().ProcType(), ftExclusive);
    EXPECT_EQ(saved.Filter().MaskType(), ftExclusive);
    // The path filter was not touched, so it comes back exactly as loaded.
    EXPECT_EQ(saved.Filter().PathNames(), (TStringList{"/tmp", "/var/cache"}));
    EXPECT_EQ(saved.Filter().OperKinds(), TOperKinds{okMove});
    EXPECT_EQ(saved.RunTimeDBPath(), "kept");
}

// Each row sets every field the checks read, so no row depends on the one before. The rows walk
// the checks in order, from the password match through the e-mail fields.
TEST_F(SettingsDialogTest, ChecksRunInTheirOrderAndTheFirstFailureWins) {
    struct {
        const char* Password2;
        bool Enabled;
        const char* Server;
        const char* From;
        const char* Name;
        int Auth;
        const char* User;
        const char* Pass;
        const char* Message;
    } const cases[] = {
        {"other", true, "", "", "", 1, "", "", "Incorrect input: Passwords do not match."},
        {"Secret", false, "", "", "", 0, "", "", "Incorrect input: Passwords do not match."},
        {"secret", true, "", "", "", 1, "", "",
         "Please specify SMTP server name as it is required."},
        {"secret", true, "s", "", "", 1, "", "", "Please specify From address as it is required."},
        {"secret", true, "s", "f", "", 1, "", "", "Please specify From name as it is required."},
        {"secret", true, "s", "f", "n", 1, "", "", "Please specify User name as it is required."},
        {"secret", true, "s", "f", "n", 2, "u", "", "Please specify Password as it is required."},
        {"secret", true, "s", "f", "n", 2, "u", "p", ""},
        {"secret", true, "s", "f", "n", 0, "", "", ""},  // no account without authentication
        {"secret", false, "", "", "", 1, "", "", ""},    // mail off: nothing of it is needed
    };
    // The second row shows two things: the passwords are compared case-sensitively, and they are
    // checked even with mail off. The last two rows show that the account is needed only with
    // authentication and that no mail field is needed with mail off.
    for (const auto& c : cases) {
        FDialog.lePassword2->setText(c.Password2);
        FDialog.cbEnableNotifications->setChecked(c.Enabled);
        FDialog.leEmailServName->setText(c.Server);
        FDialog.leEmailFromAddr->setText(c.From);
        FDialog.leEmailFromName->setText(c.Name);
        FDialog.cmbEmailAuthType->setCurrentIndex(c.Auth);
        FDialog.leEmailUserName->setText(c.User);
        FDialog.leEmailPassword->setText(c.Pass);
        // The streamed fields name the failing row.
        EXPECT_EQ(PressOK(), c.Message)
            << c.Password2 << " " << c.Server << c.From << c.Name << c.Auth;
    }
    // The failing field is shown: its page comes to the front and it has the focus.
    FDialog.pcMain->setCurrentWidget(FDialog.tsGeneral);
    // Starting from another page proves that validation brings the failing field's page forward.
    FDialog.cbEnableNotifications->setChecked(true);
    FDialog.cmbEmailAuthType->setCurrentIndex(0);
    FDialog.leEmailServName->setText("s");
    // Only the From address is empty, so the server check passes and this check fails.
    FDialog.leEmailFromAddr->clear();
    EXPECT_EQ(PressOK(), "Please specify From address as it is required.");
    EXPECT_EQ(FDialog.pcMain->currentWidget(), FDialog.tsEMail);
    EXPECT_EQ(FDialog.focusWidget(), FDialog.leEmailFromAddr);
    // A password mismatch raised from the storage page brings the general page forward, with the
    // focus on the second password field.
    FDialog.pcMain->setCurrentWidget(FDialog.tsStorage);
    FDialog.lePassword2->setText("x");
    PressOK();
    EXPECT_EQ(FDialog.pcMain->currentWidget(), FDialog.tsGeneral);
    EXPECT_EQ(FDialog.focusWidget(), FDialog.lePassword2);
}

// Authentication index 0 disables the account fields. Switching mail off disables every mail
// control, the test-send button included.
TEST_F(SettingsDialogTest, MailControlsFollowTheSwitchAndTheAuthentication) {
    EXPECT_TRUE(FDialog.leEmailUserName->isEnabled());
    FDialog.cmbEmailAuthType->setCurrentIndex(0);
    EXPECT_FALSE(FDialog.leEmailUserName->isEnabled());
    EXPECT_FALSE(FDialog.leEmailPassword->isEnabled());
    EXPECT_TRUE(FDialog.leEmailServName->isEnabled());
    FDialog.cbEnableNotifications->click();  // off
    for (QWidget* control : std::initializer_list<QWidget*>{
             FDialog.leEmailServName, FDialog.leEmailFromAddr, FDialog.leEmailFromName,
             FDialog.cmbEmailAuthType, FDialog.cmbEMailConnection, FDialog.btnEmailTestSend,
             FDialog.leEmailUserName}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    FDialog.cbEnableNotifications->click();  // on again
    // Index 2 enables the password as well. The test-send button comes back once mail is on again
    // while connected.
    FDialog.cmbEmailAuthType->setCurrentIndex(2);
    EXPECT_TRUE(FDialog.leEmailPassword->isEnabled());
    EXPECT_TRUE(FDialog.btnEmailTestSend->isEnabled());
}

// The connection combo rewrites the port through WithSmtpPort. ctTLS gives 465, ctRegular and
// ctStartTLS give 25, and the host before the first colon is kept.
TEST_F(SettingsDialogTest, TheConnectionChoiceRewritesTheServersPort) {
    FDialog.cmbEMailConnection->setCurrentIndex(TEmailSettings::ctTLS);
    EXPECT_EQ(FDialog.leEmailServName->text(), "smtp1:465");
    FDialog.cmbEMailConnection->setCurrentIndex(TEmailSettings::ctRegular);
    EXPECT_EQ(FDialog.leEmailServName->text(), "smtp1:25");
    // A port typed by hand is replaced on the next change of connection, so 587 becomes 25 for
    // STARTTLS.
    FDialog.leEmailServName->setText("mail.example.org:587");
    FDialog.cmbEMailConnection->setCurrentIndex(TEmailSettings::ctStartTLS);
    EXPECT_EQ(FDialog.leEmailServName->text(), "mail.example.org:25");
}

TEST_F(SettingsDialogTest, TheTestMailGoesWithTheFieldsAsTheyAreNow) {
    // Builds a script step for the e-mail prompt. It checks the prompt's title, label and empty
    // start, types the text, and accepts only when OK is true; otherwise it leaves the prompt
    // unaccepted, which stands for a cancel.
    const auto answer = [](const QString& Text, bool OK = true) {
        return [=](QDialog& Dialog) {
            auto& input = dynamic_cast<QInputDialog&>(Dialog);
            EXPECT_EQ(input.windowTitle(), "Sending a test message");
            EXPECT_EQ(input.labelText(), "To e-mail");
            EXPECT_TRUE(input.textValue().isEmpty());
            input.setTextValue(Text);
            if (OK) {
                input.accept();
            }
        };
    };
    // A bare name is refused in the viewer. It raises a box, and no request reaches the double.
    FDialogs.Steps.push_back(answer("bob", true));
    FDialog.btnEmailTestSend->click();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "Incorrect e-mail: bob.");
    EXPECT_EQ(Count(XmlEmailTest), 0);

    // A cancelled prompt sends nothing and shows no box. Triggering the action takes the same path
    // as clicking the button.
    FDialogs.Steps.push_back(answer("bob@example.org", false));  // cancelled
    FDialog.acEMailTestSend->trigger();
    EXPECT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(Count(XmlEmailTest), 0);

    // The name is edited but not saved. The test mail carries the fields as they stand in the
    // dialog, while the double's stored settings keep the old name.
    FDialog.leEmailFromName->setText("Unsaved name");
    FDialogs.Steps.push_back(answer("bob@example.org"));
    FDialog.acEMailTestSend->trigger();
    ASSERT_EQ(FBoxes.Boxes.size(), 2u);
    EXPECT_EQ(FBoxes.Boxes[1].Text, "E-mail has been sent to 'bob@example.org'.");
    EXPECT_EQ(FBoxes.Boxes[1].Icon, TMessageIcon::Information);
    const std::string document = LastDocument(XmlEmailTest);
    EXPECT_NE(document.find("<fromname>Unsaved name</fromname>"), std::string::npos) << document;
    // The address is sent as an id placed after an item tag.
    EXPECT_LT(document.find("<item>"), document.find("<id>bob@example.org</id>")) << document;
    FService.WithData([](testing::TServiceData& Data) {
        ASSERT_EQ(Data.SentEmails.size(), 1u);
        EXPECT_EQ(Data.SentEmails[0].Address, "bob@example.org");
        EXPECT_EQ(Data.SentEmails[0].Settings.FromName(), "Unsaved name");
        EXPECT_EQ(Data.Settings.Email().FromName(), "Monitor");  // nothing stored
    });

    // This is a one-shot failure. The double's message comes back in an error box with a full stop
    // added, and the dialog stays open.
    FService.FailNextCommand("SMTP server refused the sender");
    FDialogs.Steps.push_back(answer("bob@example.org"));
    FDialog.acEMailTestSend->trigger();
    EXPECT_EQ(FBoxes.Boxes.back().Text, "SMTP server refused the sender.");
    EXPECT_EQ(FBoxes.Boxes.back().Icon, TMessageIcon::Error);
    EXPECT_TRUE(FDialog.isVisible());
}

// Cancelling the question sends nothing, and a purge the server refuses is not remembered. Once
// the queued Cancel is used up, the recorder's answers let later purges go ahead.
TEST_F(SettingsDialogTest, ThePurgeAsksFirstAndIsRememberedOnlyWhenItWasSent) {
    FBoxes.Answers = {TMessageResult::Cancel};
    FDialog.btPurgeDatabase->click();
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "This will delete EVERYTHING from the database. Okay?");
    EXPECT_EQ(FBoxes.Boxes[0].Buttons, TMessageButtons::OKCancel);
    EXPECT_EQ(Count(XmlPurgeDatabase), 0);
    EXPECT_FALSE(FDialog.PurgedDatabase());

    FService.FailNextCommand("Database is in use");
    FDialog.acPurgeDatabase->trigger();
    EXPECT_EQ(FBoxes.Boxes.back().Text, "Database is in use.");
    EXPECT_FALSE(FDialog.PurgedDatabase());

    FDialog.acPurgeDatabase->trigger();
    EXPECT_TRUE(FDialog.PurgedDatabase());
    // The count is two because the refused attempt is recorded as well.
    EXPECT_EQ(Count(XmlPurgeDatabase), 2);
    // The request carries only the command and an empty status.
    EXPECT_EQ(LastDocument(XmlPurgeDatabase),
              "<root><command>XmlPurgeDatabase</command>"
              "<status><value>0</value><message/></status></root>");
    EXPECT_EQ(FDialog.lbDBSize->text(), "Size: 1 MB");  // the size shown stays
    EXPECT_EQ(FBoxes.Boxes.size(), 4u);  // three questions and the error: nothing more is said
}

// The dialog is told to re-check after the disconnect. Both server buttons follow their actions.
TEST_F(SettingsDialogTest, ServerActionsNeedTheConnection) {
    EXPECT_TRUE(FDialog.acPurgeDatabase->isEnabled());
    FCtrl.Client().Disconnect();
    FDialog.UpdateActions();
    EXPECT_FALSE(FDialog.acPurgeDatabase->isEnabled());
    EXPECT_FALSE(FDialog.btPurgeDatabase->isEnabled());
    EXPECT_FALSE(FDialog.btnEmailTestSend->isEnabled());
}

TEST_F(SettingsDialogTest, ADoubleClickedRowTakesTheChosenColour) {
    // Colour rows sit one below their kind's value, with row 0 being Create, so this row is
    // okRead's.
    FDialog.lbColors->setCurrentRow(okRead - 1);
    QColor preset;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& colors = dynamic_cast<QColorDialog&>(Dialog);
        preset = colors.currentColor();
        // The colour 0x11, 0x22, 0x33 (red, green, blue) is stored as 0x00332211, with red in the
        // low byte and blue in the third.
        colors.setCurrentColor(QColor(0x11, 0x22, 0x33));
        colors.accept();
    });
    // Emitting the signal directly stands for a double click on the current row.
    emit FDialog.lbColors->itemDoubleClicked(FDialog.lbColors->currentItem());
    EXPECT_EQ(preset, FDialog.palette().color(QPalette::Base));  // the window colour
    EXPECT_EQ(FDialog.OperColors()[okRead], 0x00332211u);
    // Kinds that were not edited keep their default colours.
    EXPECT_EQ(FDialog.OperColors()[okCreate], DefaultOperColors[okCreate]);

    // This step never accepts, so the chooser is cancelled and the stored colour stays.
    FDialogs.Steps.push_back([](QDialog& Dialog) {
        dynamic_cast<QColorDialog&>(Dialog).setCurrentColor(Qt::red);
    });  // cancelled
    emit FDialog.lbColors->itemDoubleClicked(FDialog.lbColors->currentItem());
    EXPECT_EQ(FDialog.OperColors()[okRead], 0x00332211u);
}

}  // namespace
}  // namespace nimbrel
