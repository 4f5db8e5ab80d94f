/*
 * Builds the login dialog's widgets and layout, checks the typed host when OK is pressed, and
 * keeps two host-dependent controls in step with the host box. Each edit of the host text runs
 * HostChanged, which parses the text with TypedServiceOf. It shows the warning label when
 * SendsPasswordUnprotected holds for the parsed endpoint. It enables Forget certificate only when
 * a known-hosts store was given and holds a fingerprint for that host and port. SetKnownHosts must
 * be called for the button to appear at all; ForgetCertificate removes the entry and then runs
 * HostChanged again.
 */
#include "connect/connect_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/dialog_message.h"
#include "base/input_check.h"
#include "tls/service_endpoint.h"

namespace nimbrel {

TfmConnect::TfmConnect(QWidget* Owner)
    : TfmBaseDialogInput(Owner),
      imConnectIcon(new QLabel(this)),
      lbWelcome(new QLabel(tr("Please specify a host name and password"), this)),
      gbLoginInfo(new QGroupBox(this)),
      lbHostName(new QLabel(tr("Connect to host"), gbLoginInfo)),
      cmbHostName(new QComboBox(gbLoginInfo)),
      lbPassword(new QLabel(tr("Using password"), gbLoginInfo)),
      lePassword(new QLineEdit(gbLoginInfo)),
      cbAutoConnect(new QCheckBox(tr("Save password to connect automatically"), gbLoginInfo)),
      lbUnprotected(new QLabel(tr("Plain HTTP: the password is sent unprotected"), gbLoginInfo)),
      btForgetCertificate(new QPushButton(tr("Forget certificate"), gbLoginInfo)) {
    setObjectName("fmConnect");
    setWindowTitle(tr("Login"));
    imConnectIcon->setObjectName("imConnectIcon");
    lbWelcome->setObjectName("lbWelcome");
    gbLoginInfo->setObjectName("gbLoginInfo");
    cmbHostName->setObjectName("cmbHostName");
    lePassword->setObjectName("lePassword");
    cbAutoConnect->setObjectName("cbAutoConnect");
    lbUnprotected->setObjectName("lbUnprotected");
    btForgetCertificate->setObjectName("btForgetCertificate");
    lbUnprotected->setStyleSheet("color: #b00000;");
    // Both start hidden: the label until HostChanged sees an endpoint that sends the password
    // unprotected, the button until SetKnownHosts is called.
    lbUnprotected->setVisible(false);
    btForgetCertificate->setVisible(false);
    // Keeps the button from becoming the default when it has focus, so Enter is not taken by it.
    btForgetCertificate->setAutoDefault(false);
    btForgetCertificate->setToolTip(
        tr("Remove the remembered certificate of this host, so that the next connection asks"));
    // editTextChanged fires on each keystroke and on setEditText, so the label and the button
    // follow the text as it is typed. Before SetKnownHosts the button stays disabled because
    // FKnownHosts is null.
    connect(cmbHostName, &QComboBox::editTextChanged, this, [this] { HostChanged(); });
    connect(btForgetCertificate, &QPushButton::clicked, this, [this] { ForgetCertificate(); });

    imConnectIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    imConnectIcon->setFixedSize(32, 32);
    cmbHostName->setEditable(true);
    cmbHostName->setMaxVisibleItems(HostDropDownCount);
    // With NoInsert, confirming a typed host does not add it to the drop-down list.
    cmbHostName->setInsertPolicy(QComboBox::NoInsert);
    lePassword->setEchoMode(QLineEdit::Password);
    lbHostName->setBuddy(cmbHostName);
    lbPassword->setBuddy(lePassword);

    auto* welcome = new QHBoxLayout;
    welcome->addWidget(imConnectIcon);
    welcome->addWidget(lbWelcome, 1);
    Body()->addLayout(welcome);

    auto* login = new QVBoxLayout(gbLoginInfo);
    login->setContentsMargins(12, 12, 12, 12);
    login->addWidget(lbHostName);
    login->addWidget(cmbHostName);
    login->addWidget(lbUnprotected);
    login->addSpacing(8);
    login->addWidget(lbPassword);
    login->addWidget(lePassword);
    login->addSpacing(8);
    login->addWidget(cbAutoConnect);
    login->addWidget(btForgetCertificate, 0, Qt::AlignLeft);
    login->addStretch();
    Body()->addWidget(gbLoginInfo, 1);

    resize(348, 330);
    cmbHostName->setFocus();
}

void TfmConnect::ValidateInput() {
    TfmBaseDialogInput::ValidateInput();
    // A host name, an IPv4 or an IPv6 address, with the service's port when it is not the
    // default one ("host:9000", "[::1]:9000"), after "http://" or "https://" when one is typed.
    if (!TypedServiceOf(cmbHostName->currentText().toStdString()).Valid) {
        RejectInput(cmbHostName, "Not a valid host name or IP address");
    }
}

// Keeps a pointer to Known, not a copy, so the store must outlive the dialog. Port is the fallback
// when the typed text carries no port. Calling HostChanged at once sets the button's state for the
// text already in the box.
void TfmConnect::SetKnownHosts(IKnownHosts& Known, int Port) {
    FKnownHosts = &Known;
    FPort = Port;
    btForgetCertificate->setVisible(true);
    HostChanged();
}

void TfmConnect::HostChanged() {
    const TTypedService typed = TypedServiceOf(cmbHostName->currentText().toStdString());
    const TServiceEndpoint& endpoint = typed.Endpoint;
    lbUnprotected->setVisible(SendsPasswordUnprotected(endpoint));
    btForgetCertificate->setEnabled(
        FKnownHosts != nullptr && !endpoint.Host.empty() &&
        FKnownHosts->Fingerprint(KnownHostKey(endpoint.Host, typed.Port != 0 ? typed.Port : FPort)));
}

void TfmConnect::ForgetCertificate() {
    const TTypedService typed = TypedServiceOf(cmbHostName->currentText().toStdString());
    // Without a store or a host there is nothing to remove; HostChanged keeps the button disabled
    // in that case too.
    if (FKnownHosts == nullptr || typed.Endpoint.Host.empty()) {
        return;
    }
    // Builds the same key that HostChanged looked up, so the entry removed is the one that enabled
    // the button.
    const std::string key = KnownHostKey(typed.Endpoint.Host, typed.Port != 0 ? typed.Port : FPort);
    FKnownHosts->Forget(key);
    // Sets the button's state again now that the entry is gone.
    HostChanged();
    TDialogMessage::Success("The remembered certificate of " + key +
                            " was removed: the next connection shows the certificate and asks");
}

}  // namespace nimbrel
