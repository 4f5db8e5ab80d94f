/*
 * Builds a tabbed settings dialog (General, Storage, E-mail, Filter, Operations) and moves values
 * between its controls and a TCommonSettings object. LoadFrom fills the controls and SaveTo writes
 * them back, with ValidateInput checking passwords and required e-mail fields in between. The
 * operation-colour list paints from the dialog's own FOperColors through a delegate that holds a
 * reference to it, so editing or replacing FOperColors and repainting is enough to show new
 * colours. Two actions, test e-mail and database purge, send commands through Ctrl. Their enabled
 * state follows the client's connection through UpdateActions, while UpdateEmailControls enables
 * e-mail fields from the checkbox and the authentication choice.
 */
#include "settings_dialog/settings_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/error_display.h"
#include "base/dialog_message.h"
#include "base/input_check.h"
#include "base/show_modal.h"
#include "ctrl/ctrl.h"
#include "frames/filter_frame.h"
#include "rtl/exceptions.h"
#include "settings/common_settings.h"
#include "settings/format.h"
#include "settings_dialog/smtp_port.h"

namespace nimbrel {
namespace {

// Item data role under which each colour row stores its operation kind. The delegate and the
// double-click handler read it back to index FOperColors.
constexpr int KindRole = Qt::UserRole;

// A row of the colour list: the kind's colour as a swatch in the left quarter, its name after it.
class TColorRowDelegate : public QStyledItemDelegate {
  public:
    // Keeps a reference rather than a copy, so any later change to the dialog's colour array shows
    // on the next repaint without touching the items.
    TColorRowDelegate(const TOperColors& Colors, QObject* Parent)
        : QStyledItemDelegate(Parent), FColors(Colors) {}

    // Paints the background, then the swatch, then the name. For a 200x17 row the inner area is
    // 196x13, the swatch is 49 pixels wide and the text starts 55 pixels from the row's left edge.
    // save/restore keeps pen and brush changes from leaking into other rows.
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        const bool selected = (Option.state & QStyle::State_Selected) != 0;
        const QPalette& palette = Option.palette;
        Painter->save();
        Painter->fillRect(Option.rect, selected ? palette.highlight() : palette.base());
        const QRect inner = Option.rect.adjusted(2, 2, -2, -2);
        const int swatchWidth = inner.width() / 4;
        const int kind = Index.data(KindRole).toInt();
        // The stored kind indexes the colour array directly, so it must lie within the kinds the
        // list was built from.
        const QColor color = ToQColor(FColors[static_cast<std::size_t>(kind)], palette);
        Painter->setPen(palette.color(QPalette::Text));
        // An invalid colour gets an empty brush, so only the swatch outline is drawn.
        Painter->setBrush(color.isValid() ? QBrush(color) : QBrush());
        // Shrinking by one pixel keeps the one-pixel outline inside the swatch rectangle, since
        // drawRect draws one pixel past the rectangle's right and bottom edges.
        Painter->drawRect(
            QRect(inner.left(), inner.top(), swatchWidth, inner.height()).adjusted(0, 0, -1, -1));
        Painter->setBrush(Qt::NoBrush);
        Painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QRect text = Option.rect.adjusted(swatchWidth + 6, 0, 0, 0);
        Painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          Index.data(Qt::DisplayRole).toString());
        Painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // Each row is a fixed 17 pixels tall, with the style's width. This matches the uniform
        // item sizes set on the list.
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), 17};
    }

  private:
    const TOperColors& FColors;
};

// Line edit that hides what is typed, used for both the service and SMTP passwords.
QLineEdit* MaskedEdit(QWidget* Parent, const char* Name) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    edit->setEchoMode(QLineEdit::Password);
    // Each character shows as a black circle.
    edit->setStyleSheet("lineedit-password-character: 9679");
    return edit;
}

QLineEdit* Edit(QWidget* Parent, const char* Name) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    return edit;
}

QComboBox* PickList(QWidget* Parent, const char* Name, const QStringList& Items) {
    auto* list = new QComboBox(Parent);
    list->setObjectName(Name);
    list->setEditable(false);
    list->addItems(Items);
    return list;
}

// The label takes the buddy's parent, so it lives in the same group box. Its mnemonic moves focus
// to the buddy, which must already have a parent.
QLabel* Label(const QString& Text, QWidget* Buddy) {
    auto* label = new QLabel(Text, Buddy->parentWidget());
    label->setBuddy(Buddy);
    return label;
}

// A list position as the enumeration it stands for; a position outside the lists is a
// programming error.
template <class T>
T Position(const QComboBox* List, int Count) {
    // Count is one past the last enumerator, e.g. krIndefinitely + 1. An empty list or no
    // selection gives -1 and fails the assertion, as does an index at or past Count.
    const int index = List->currentIndex();
    NIMBREL_ASSERT(index >= 0 && index < Count);
    return static_cast<T>(index);
}

}  // namespace

// The actions are created before the pages because the Storage and E-mail pages copy their text
// and connect their buttons to them. UpdateEmailControls runs last because it touches controls
// from the E-mail page and the test action.
TfmSettings::TfmSettings(QWidget* Owner) : TfmBaseDialogInput(Owner) {
    setObjectName("fmSettings");
    setWindowTitle(tr("%1 Settings")
                       .arg(QString::fromUtf8(ProductCaption.data(),
                                              static_cast<qsizetype>(ProductCaption.size()))));
    acEMailTestSend = new QAction(tr("Send test e-mail..."), this);
    acEMailTestSend->setObjectName("acEMailTestSend");
    acPurgeDatabase = new QAction(tr("Purge Database"), this);
    acPurgeDatabase->setObjectName("acPurgeDatabase");
    // Wraps an action handler so that it runs under RunGuarded and the action states are refreshed
    // afterwards. The handler is captured by copy into the returned slot.
    const auto run = [this](auto Handler) {
        return [this, Handler] {
            RunGuarded(Handler);
            UpdateActions();
        };
    };
    connect(acEMailTestSend, &QAction::triggered, this, run([this] { acEMailTestSendExecute(); }));
    connect(acPurgeDatabase, &QAction::triggered, this, run([this] { acPurgeDatabaseExecute(); }));

    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    pcMain->setUsesScrollButtons(false);
    CreateGeneralPage();
    CreateStoragePage();
    CreateEmailPage();
    CreateFilterPages();
    Body()->addWidget(pcMain, 1);
    resize(568, 453);
    UpdateEmailControls();
}

// Builds the password group and the colour list. Each colour row carries its kind under KindRole,
// so the delegate does not depend on row order.
void TfmSettings::CreateGeneralPage() {
    tsGeneral = new QWidget;
    tsGeneral->setObjectName("tsGeneral");
    gbPassword = new QGroupBox(tr("Service access password"), tsGeneral);
    lePassword1 = MaskedEdit(gbPassword, "lePassword1");
    lePassword2 = MaskedEdit(gbPassword, "lePassword2");
    lbPassword1 = Label(tr("Enter password"), lePassword1);
    lbPassword2 = Label(tr("Confirm password"), lePassword2);
    auto* passwords = new QFormLayout(gbPassword);
    passwords->addRow(lbPassword1, lePassword1);
    passwords->addRow(lbPassword2, lePassword2);

    gbColors = new QGroupBox(tr("Output Colours"), tsGeneral);
    lbColors = new QListWidget(gbColors);
    lbColors->setObjectName("lbColors");
    lbColors->setUniformItemSizes(true);
    lbColors->setItemDelegate(new TColorRowDelegate(FOperColors, lbColors));
    // Assumes the kinds from okCreate to okAttributes are contiguous, giving one row per kind.
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        auto* row = new QListWidgetItem(
            QString::fromUtf8(OperKindName(static_cast<TOperKind>(kind)).data()), lbColors);
        row->setData(KindRole, kind);
    }
    // Double-clicks run under RunGuarded but do not refresh the actions, since picking a colour
    // does not depend on the connection.
    connect(lbColors, &QListWidget::itemDoubleClicked, this,
            [this] { RunGuarded([this] { lbColorsDblClick(); }); });
    auto* colors = new QVBoxLayout(gbColors);
    colors->addWidget(lbColors);

    auto* page = new QVBoxLayout(tsGeneral);
    page->addWidget(gbPassword);
    page->addWidget(gbColors, 1);
    pcMain->addTab(tsGeneral, tr("General"));
}

// Builds the read-only database info and the record retention list with the purge button.
void TfmSettings::CreateStoragePage() {
    tsStorage = new QWidget;
    tsStorage->setObjectName("tsStorage");
    gbDBInfo = new QGroupBox(tr("Database info"), tsStorage);
    leDBPath = Edit(gbDBInfo, "leDBPath");
    leDBPath->setReadOnly(true);
    // Information only: drawn like a disabled field, yet its text can be selected and copied.
    QPalette grey = leDBPath->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Window));
    leDBPath->setPalette(grey);
    lbDBPath = Label(tr("Location"), leDBPath);
    lbDBSize = new QLabel(gbDBInfo);
    lbDBSize->setObjectName("lbDBSize");
    QFont sizeFont("Tahoma");
    sizeFont.setPixelSize(15);
    sizeFont.setBold(true);
    lbDBSize->setFont(sizeFont);
    auto* info = new QVBoxLayout(gbDBInfo);
    info->addWidget(lbDBPath);
    info->addWidget(leDBPath);
    info->addWidget(lbDBSize);

    gbDBMaintenance = new QGroupBox(tr("Database maintenance"), tsStorage);
    cmbDBKeepRecords = PickList(gbDBMaintenance, "cmbDBKeepRecords", {});
    // The item's position is used as the TDBKeepRecords value both when loading, via
    // setCurrentIndex, and when saving, via Position. The list order must therefore follow the
    // enumeration.
    for (int value = krOneDay; value <= krIndefinitely; ++value) {
        cmbDBKeepRecords->addItem(
            QString::fromUtf8(DBKeepRecordsName(static_cast<TDBKeepRecords>(value)).data()));
    }
    lbDBKeepRecords = Label(tr("Keep access records for"), cmbDBKeepRecords);
    lbDBKeepRecords->setObjectName("lbDBKeepRecords");
    btPurgeDatabase = new QPushButton(acPurgeDatabase->text(), gbDBMaintenance);
    btPurgeDatabase->setObjectName("btPurgeDatabase");
    // Turned off so that pressing Enter in the dialog cannot trigger the purge.
    btPurgeDatabase->setAutoDefault(false);
    connect(btPurgeDatabase, &QPushButton::clicked, acPurgeDatabase, &QAction::trigger);
    // Mirrors the action's enabled state onto the button whenever the action changes.
    connect(acPurgeDatabase, &QAction::changed, btPurgeDatabase,
            [this] { btPurgeDatabase->setEnabled(acPurgeDatabase->isEnabled()); });
    auto* maintenance = new QVBoxLayout(gbDBMaintenance);
    maintenance->addWidget(lbDBKeepRecords);
    maintenance->addWidget(cmbDBKeepRecords);
    maintenance->addWidget(btPurgeDatabase, 0, Qt::AlignLeft);

    auto* page = new QVBoxLayout(tsStorage);
    page->addWidget(gbDBInfo);
    page->addWidget(gbDBMaintenance);
    page->addStretch();
    pcMain->addTab(tsStorage, tr("Storage"));
}

// Builds the e-mail form. The authentication and connection lists, like the retention list, use
// item position as the enumeration value.
void TfmSettings::CreateEmailPage() {
    tsEMail = new QWidget;
    tsEMail->setObjectName("tsEMail");
    gbNotifications = new QGroupBox(tr("E-mail settings"), tsEMail);
    cbEnableNotifications = new QCheckBox(tr("Enable outgoing e-mails"), gbNotifications);
    cbEnableNotifications->setObjectName("cbEnableNotifications");
    leEmailServName = Edit(gbNotifications, "leEmailServName");
    leEmailServName->setPlaceholderText("smtp.example.com");
    leEmailFromAddr = Edit(gbNotifications, "leEmailFromAddr");
    leEmailFromAddr->setPlaceholderText("monitor@example.com");
    leEmailFromName = Edit(gbNotifications, "leEmailFromName");
    leEmailFromName->setPlaceholderText("Jane Doe");
    cmbEmailAuthType = PickList(gbNotifications, "cmbEmailAuthType", {});
    for (int value = TEmailSettings::atNone; value <= TEmailSettings::atSASL; ++value) {
        cmbEmailAuthType->addItem(QString::fromUtf8(
            TEmailSettings::AuthTypeName(static_cast<TEmailSettings::TAuthType>(value)).data()));
    }
    leEmailUserName = Edit(gbNotifications, "leEmailUserName");
    leEmailPassword = MaskedEdit(gbNotifications, "leEmailPassword");
    cmbEMailConnection = PickList(gbNotifications, "cmbEMailConnection", {});
    for (int value = TEmailSettings::ctRegular; value <= TEmailSettings::ctTLS; ++value) {
        cmbEMailConnection->addItem(QString::fromUtf8(
            TEmailSettings::ConnTypeName(static_cast<TEmailSettings::TConnType>(value)).data()));
    }
    lbEmailServName = Label(tr("SMTP server name"), leEmailServName);
    lbEmailFromAddr = Label(tr("From address"), leEmailFromAddr);
    lbEmailFromName = Label(tr("From name"), leEmailFromName);
    lbEmailAuthType = Label(tr("Authentication"), cmbEmailAuthType);
    lbEmailAuthType->setObjectName("lbEmailAuthType");
    lbEmailUserName = Label(tr("User name"), leEmailUserName);
    lbEmailPassword = Label(tr("Password"), leEmailPassword);
    lbEmailConnection = Label(tr("Connection"), cmbEMailConnection);
    lbEmailConnection->setObjectName("lbEmailConnection");
    btnEmailTestSend = new QPushButton(acEMailTestSend->text(), gbNotifications);
    btnEmailTestSend->setObjectName("btnEmailTestSend");
    // Turned off so that Enter accepts the dialog instead of sending a test e-mail.
    btnEmailTestSend->setAutoDefault(false);
    connect(btnEmailTestSend, &QPushButton::clicked, acEMailTestSend, &QAction::trigger);

    auto* form = new QFormLayout(gbNotifications);
    form->addRow(cbEnableNotifications);
    form->addRow(lbEmailServName, leEmailServName);
    form->addRow(lbEmailFromAddr, leEmailFromAddr);
    form->addRow(lbEmailFromName, leEmailFromName);
    form->addRow(lbEmailAuthType, cmbEmailAuthType);
    form->addRow(lbEmailUserName, leEmailUserName);
    form->addRow(lbEmailPassword, leEmailPassword);
    form->addRow(lbEmailConnection, cmbEMailConnection);
    form->addRow(btnEmailTestSend);

    // clicked fires only on user interaction, not on setChecked. This is why SetEmailParams calls
    // UpdateEmailControls itself.
    connect(cbEnableNotifications, &QCheckBox::clicked, this, [this] { UpdateEmailControls(); });
    connect(cmbEmailAuthType, &QComboBox::currentIndexChanged, this,
            [this] { UpdateEmailControls(); });
    // currentIndexChanged also fires on programmatic changes. The FLoading check keeps loaded
    // settings from rewriting the server name while SetEmailParams runs.
    connect(cmbEMailConnection, &QComboBox::currentIndexChanged, this, [this] {
        if (!FLoading) {
            cmbEMailConnectionChange();
        }
    });

    auto* page = new QVBoxLayout(tsEMail);
    page->addWidget(gbNotifications);
    page->addStretch();
    pcMain->addTab(tsEMail, tr("E-mail"));
}

// Builds two tabs, each with a fixed-height frame on top and a second frame that takes the
// remaining space.
void TfmSettings::CreateFilterPages() {
    tsFilter = new QWidget;
    tsFilter->setObjectName("tsFilter");
    fmFilterFilePath = new TfmFilterFilePath(tsFilter);
    fmFilterFilePath->setFixedHeight(153);
    fmFilterFileMask = new TfmFilterFileMask(tsFilter);
    auto* filter = new QVBoxLayout(tsFilter);
    filter->addWidget(fmFilterFilePath);
    filter->addWidget(fmFilterFileMask, 1);
    pcMain->addTab(tsFilter, tr("Filter"));

    tsOperations = new QWidget;
    tsOperations->setObjectName("tsOperations");
    fmFilterKinds = new TfmFilterKinds(tsOperations);
    fmFilterKinds->setFixedHeight(150);
    fmFilterProcName = new TfmFilterProcName(tsOperations);
    auto* operations = new QVBoxLayout(tsOperations);
    operations->addWidget(fmFilterKinds);
    operations->addWidget(fmFilterProcName, 1);
    pcMain->addTab(tsOperations, tr("Operations"));
}

// Re-reads the connection state each time the dialog is shown. UpdateActions runs last, so it has
// the final say on the test button.
void TfmSettings::showEvent(QShowEvent* Event) {
    TfmBaseDialogInput::showEvent(Event);
    UpdateEmailControls();
    UpdateActions();
}

// Both password fields get the stored password, so an unchanged password passes the match check
// without being retyped. The retention and e-mail list indices are set straight from the
// enumeration values.
void TfmSettings::LoadFrom(const TCommonSettings& Settings, const TOperColors& Colors) {
    lePassword1->setText(QString::fromStdString(Settings.UserPassword()));
    lePassword2->setText(QString::fromStdString(Settings.UserPassword()));
    leDBPath->setText(QString::fromStdString(Settings.RunTimeDBPath()));
    lbDBSize->setText(
        tr("Size: %1").arg(QString::fromStdString(FormatBytes(Settings.RunTimeDBSize()))));
    cmbDBKeepRecords->setCurrentIndex(Settings.DBKeepRecords());
    SetEmailParams(Settings.Email());
    SetOperColors(Colors);
    const TFilter& filter = Settings.Filter();
    fmFilterKinds->SetOperKinds(filter.OperKinds());
    fmFilterFilePath->SetStrings(filter.PathNames());
    fmFilterFileMask->SetStrings(filter.MaskNames());
    fmFilterProcName->SetStrings(filter.ProcNames());
    fmFilterFilePath->SetFilterType(filter.PathType());
    fmFilterFileMask->SetFilterType(filter.MaskType());
    fmFilterProcName->SetFilterType(filter.ProcType());
}

// Only the first password field is stored, since ValidateInput has already required both fields to
// match. The database path and size are display-only and are not written back.
void TfmSettings::SaveTo(TCommonSettings& Settings) const {
    Settings.SetUserPassword(lePassword1->text().toStdString());
    Settings.SetDBKeepRecords(Position<TDBKeepRecords>(cmbDBKeepRecords, krIndefinitely + 1));
    GetEmailParams(Settings.Email());
    TFilter& filter = Settings.Filter();
    filter.SetOperKinds(fmFilterKinds->OperKinds());
    filter.PathNames() = fmFilterFilePath->GetStrings();
    filter.MaskNames() = fmFilterFileMask->GetStrings();
    filter.ProcNames() = fmFilterProcName->GetStrings();
    filter.SetPathType(fmFilterFilePath->FilterType());
    filter.SetMaskType(fmFilterFileMask->FilterType());
    filter.SetProcType(fmFilterProcName->FilterType());
}

// FLoading is set around the assignments so that setting the connection index does not trigger
// cmbEMailConnectionChange. The explicit UpdateEmailControls at the end covers the checkbox, whose
// setChecked emits no clicked signal.
void TfmSettings::SetEmailParams(const TEmailSettings& Email) {
    FLoading = true;
    cbEnableNotifications->setChecked(Email.Enabled());
    leEmailServName->setText(QString::fromStdString(Email.ServName()));
    leEmailFromAddr->setText(QString::fromStdString(Email.FromAddr()));
    leEmailFromName->setText(QString::fromStdString(Email.FromName()));
    leEmailUserName->setText(QString::fromStdString(Email.AuthUser()));
    leEmailPassword->setText(QString::fromStdString(Email.AuthPass()));
    cmbEmailAuthType->setCurrentIndex(Email.AuthType());
    cmbEMailConnection->setCurrentIndex(Email.ConnType());
    FLoading = false;
    UpdateEmailControls();
}

// Reads every field, including disabled ones, so values in greyed-out fields are kept.
// Out-of-range list positions fail the assertion in Position.
void TfmSettings::GetEmailParams(TEmailSettings& Email) const {
    Email.SetEnabled(cbEnableNotifications->isChecked());
    Email.SetServName(leEmailServName->text().toStdString());
    Email.SetFromAddr(leEmailFromAddr->text().toStdString());
    Email.SetFromName(leEmailFromName->text().toStdString());
    Email.SetAuthUser(leEmailUserName->text().toStdString());
    Email.SetAuthPass(leEmailPassword->text().toStdString());
    Email.SetAuthType(
        Position<TEmailSettings::TAuthType>(cmbEmailAuthType, TEmailSettings::atSASL + 1));
    Email.SetConnType(
        Position<TEmailSettings::TConnType>(cmbEMailConnection, TEmailSettings::ctTLS + 1));
}

// Replaces the array the delegate references, then repaints the list viewport so the new swatches
// appear.
void TfmSettings::SetOperColors(const TOperColors& Value) {
    FOperColors = Value;
    lbColors->viewport()->update();
}

// Enables controls in three tiers. The checkbox gates the general fields, and the user name and
// password also need an authentication choice past the first item. For example, with the checkbox
// on and authentication at index 0, the server fields are enabled but the credentials are not. The
// checkbox itself always stays enabled.
void TfmSettings::UpdateEmailControls() {
    const bool enabled = cbEnableNotifications->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             lbEmailServName, leEmailServName, lbEmailFromAddr, leEmailFromAddr, lbEmailFromName,
             leEmailFromName, lbEmailAuthType, cmbEmailAuthType, btnEmailTestSend,
             lbEmailConnection, cmbEMailConnection}) {
        control->setEnabled(enabled);
    }
    const bool account = enabled && cmbEmailAuthType->currentIndex() > 0;
    for (QWidget* control : std::initializer_list<QWidget*>{lbEmailUserName, leEmailUserName,
                                                            lbEmailPassword, leEmailPassword}) {
        control->setEnabled(account);
    }
    // The test button also needs the connection.
    btnEmailTestSend->setEnabled(enabled && acEMailTestSend->isEnabled());
}

// Sets the purge button directly as well as through the action's changed signal. The test button
// needs both a connection and the e-mail checkbox.
void TfmSettings::UpdateActions() {
    const bool connected = Ctrl->Client().Connected();
    acEMailTestSend->setEnabled(connected);
    acPurgeDatabase->setEnabled(connected);
    btPurgeDatabase->setEnabled(connected);
    btnEmailTestSend->setEnabled(connected && cbEnableNotifications->isChecked());
}

// Rewrites the server field from its current text and the newly chosen connection position. This
// runs only on changes made outside SetEmailParams.
void TfmSettings::cmbEMailConnectionChange() {
    leEmailServName->setText(QString::fromStdString(
        WithSmtpPort(leEmailServName->text().toStdString(), cmbEMailConnection->currentIndex())));
}

// Does nothing unless a row is both current and selected. Cancelling the colour dialog leaves the
// stored colour unchanged. Accepting it writes into FOperColors and repaints.
void TfmSettings::lbColorsDblClick() {
    const QListWidgetItem* row = lbColors->currentItem();
    if (row == nullptr || !row->isSelected()) {
        return;
    }
    const auto kind = static_cast<std::size_t>(row->data(KindRole).toInt());
    QColorDialog dialog(ToQColor(FOperColors[kind], palette()), this);
    dialog.setObjectName("dlgOperColor");
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (ShowModal(dialog) != QDialog::Accepted) {
        return;
    }
    FOperColors[kind] = FromQColor(dialog.currentColor());
    lbColors->viewport()->update();
}

// The only address check is that an '@' appears, so "admin" is rejected and "a@b" is accepted. If
// SendCommand throws, the success message is not shown.
void TfmSettings::acEMailTestSendExecute() {
    QInputDialog input(this);
    input.setObjectName("dlgTestEmail");
    input.setWindowTitle(tr("Sending a test message"));
    input.setLabelText(tr("To e-mail"));
    if (ShowModal(input) != QDialog::Accepted) {
        return;
    }
    const std::string address = input.textValue().toStdString();
    if (address.find('@') == std::string::npos) {
        TDialogMessage::Error("Incorrect e-mail: " + address);
        return;
    }
    // What the fields say now, saved or not.
    TEmailSettings email;
    GetEmailParams(email);
    Ctrl->SendCommand(XmlEmailTest, {{"item", email}, {"id", address}});
    TDialogMessage::Success("E-mail has been sent to '" + address + "'");
}

// Purges right away on confirmation, not when the dialog is accepted. FPurgedDatabase is set only
// after SendCommand returns without throwing.
void TfmSettings::acPurgeDatabaseExecute() {
    if (!TDialogMessage::Confirm("This will delete EVERYTHING from the database. Okay?")) {
        return;
    }
    Ctrl->SendCommand(XmlPurgeDatabase);
    FPurgedDatabase = true;
}

// Runs the base checks first, then password equality, reported on the confirmation field. E-mail
// fields are required only when outgoing e-mails are enabled, and each is named by its label's
// text.
void TfmSettings::ValidateInput() {
    TfmBaseDialogInput::ValidateInput();
    if (lePassword1->text() != lePassword2->text()) {
        RejectInput(lePassword2, "Passwords do not match");
    }
    if (!cbEnableNotifications->isChecked()) {
        return;
    }
    const std::pair<QLabel*, QLineEdit*> required[] = {{lbEmailServName, leEmailServName},
                                                       {lbEmailFromAddr, leEmailFromAddr},
                                                       {lbEmailFromName, leEmailFromName}};
    for (const auto& [label, edit] : required) {
        RequireValue(edit, label->text().toStdString());
    }
    // The credentials are required only when authentication is past the first item, which matches
    // the rule UpdateEmailControls uses to enable them.
    if (cmbEmailAuthType->currentIndex() > 0) {
        RequireValue(leEmailUserName, lbEmailUserName->text().toStdString());
        RequireValue(leEmailPassword, lbEmailPassword->text().toStdString());
    }
}

}  // namespace nimbrel
