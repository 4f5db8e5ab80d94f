// The settings dialog: the monitoring server's settings (service password, record retention,
// outgoing e-mail, what is recorded) and one preference of this viewer, the operation colours.
// Its owner loads it before showing it and, after OK, writes it back and sends the settings. Two
// buttons act on the server at once, while the dialog is open: the test e-mail and the purge.
#pragma once

#include "base/base_dialog_input.h"
#include "main_view/oper_colors.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

namespace nimbrel {

class TCommonSettings;
class TEmailSettings;
class TfmFilterFileMask;
class TfmFilterFilePath;
class TfmFilterKinds;
class TfmFilterProcName;

class TfmSettings : public TfmBaseDialogInput {
  public:
    explicit TfmSettings(QWidget* Owner = nullptr);

    // Every field from Settings, the colours from Colors.
    void LoadFrom(const TCommonSettings& Settings, const TOperColors& Colors);
    // Every editable field into Settings (the run-time information stays as it is).
    void SaveTo(TCommonSettings& Settings) const;

    void SetEmailParams(const TEmailSettings& Email);
    void GetEmailParams(TEmailSettings& Email) const;

    // Set once the purge has been sent from this dialog.
    bool PurgedDatabase() const { return FPurgedDatabase; }
    const TOperColors& OperColors() const { return FOperColors; }
    void SetOperColors(const TOperColors& Value);

    // Passwords equal; with e-mail on, the server, sender and (with authentication) the account.
    void ValidateInput() override;
    // The server actions are there while connected.
    void UpdateActions();
    // A double click on a colour row: the colour dialog for that kind.
    void lbColorsDblClick();

    QTabWidget* pcMain;
    QWidget* tsGeneral;
    QGroupBox* gbPassword;
    QLabel* lbPassword1;
    QLineEdit* lePassword1;
    QLabel* lbPassword2;
    QLineEdit* lePassword2;
    QGroupBox* gbColors;
    QListWidget* lbColors;

    QWidget* tsStorage;
    QGroupBox* gbDBInfo;
    QLabel* lbDBPath;
    QLineEdit* leDBPath;
    QLabel* lbDBSize;
    QGroupBox* gbDBMaintenance;
    QLabel* lbDBKeepRecords;
    QComboBox* cmbDBKeepRecords;
    QPushButton* btPurgeDatabase;

    QWidget* tsEMail;
    QGroupBox* gbNotifications;
    QCheckBox* cbEnableNotifications;
    QLabel* lbEmailServName;
    QLineEdit* leEmailServName;
    QLabel* lbEmailFromAddr;
    QLineEdit* leEmailFromAddr;
    QLabel* lbEmailFromName;
    QLineEdit* leEmailFromName;
    QLabel* lbEmailAuthType;
    QComboBox* cmbEmailAuthType;
    QLabel* lbEmailUserName;
    QLineEdit* leEmailUserName;
    QLabel* lbEmailPassword;
    QLineEdit* leEmailPassword;
    QLabel* lbEmailConnection;
    QComboBox* cmbEMailConnection;
    QPushButton* btnEmailTestSend;

    QWidget* tsFilter;
    TfmFilterFilePath* fmFilterFilePath;
    TfmFilterFileMask* fmFilterFileMask;
    QWidget* tsOperations;
    TfmFilterKinds* fmFilterKinds;
    TfmFilterProcName* fmFilterProcName;

    QAction* acEMailTestSend;
    QAction* acPurgeDatabase;

  protected:
    void showEvent(QShowEvent* Event) override;

  private:
    void CreateGeneralPage();
    void CreateStoragePage();
    void CreateEmailPage();
    void CreateFilterPages();
    // Enables the e-mail controls by the check box and the authentication.
    void UpdateEmailControls();
    void cmbEMailConnectionChange();
    void acEMailTestSendExecute();
    void acPurgeDatabaseExecute();

    bool FPurgedDatabase = false;
    bool FLoading = false;
    TOperColors FOperColors{};
};

}  // namespace nimbrel
