#include "connect/connect_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "base/input_check.h"
#include "gui_types/host_address.h"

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
      cbAutoConnect(new QCheckBox(tr("Save password to connect automatically"), gbLoginInfo)) {
    setObjectName("fmConnect");
    setWindowTitle(tr("Login"));
    imConnectIcon->setObjectName("imConnectIcon");
    lbWelcome->setObjectName("lbWelcome");
    gbLoginInfo->setObjectName("gbLoginInfo");
    cmbHostName->setObjectName("cmbHostName");
    lePassword->setObjectName("lePassword");
    cbAutoConnect->setObjectName("cbAutoConnect");

    imConnectIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    imConnectIcon->setFixedSize(32, 32);
    cmbHostName->setEditable(true);
    cmbHostName->setMaxVisibleItems(HostDropDownCount);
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
    login->addSpacing(8);
    login->addWidget(lbPassword);
    login->addWidget(lePassword);
    login->addSpacing(8);
    login->addWidget(cbAutoConnect);
    login->addStretch();
    Body()->addWidget(gbLoginInfo, 1);

    resize(348, 330);
    cmbHostName->setFocus();
}

void TfmConnect::ValidateInput() {
    TfmBaseDialogInput::ValidateInput();
    // A host name, an IPv4 or an IPv6 address, with the service's port when it is not the
    // default one ("host:9000", "[::1]:9000").
    THostAddress address;
    if (!THostAddressParser::Parse(cmbHostName->currentText().toStdString(), &address)) {
        RejectInput(cmbHostName, "Not a valid host name or IP address");
    }
}

}  // namespace nimbrel
