// The connect dialog: the monitoring server's host and the service password. The main window
// fills it before showing it and reads it after OK; the dialog itself checks only the host.
#pragma once

#include "base/base_dialog_input.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace nimbrel {

class TfmConnect : public TfmBaseDialogInput {
  public:
    // The host box offers at most this many recent hosts.
    static constexpr int HostDropDownCount = 20;

    explicit TfmConnect(QWidget* Owner = nullptr);

    // The host must be a host name, an IPv4 address or an IPv6 address.
    void ValidateInput() override;

    QLabel* imConnectIcon;
    QLabel* lbWelcome;
    QGroupBox* gbLoginInfo;
    QLabel* lbHostName;
    QComboBox* cmbHostName;
    QLabel* lbPassword;
    QLineEdit* lePassword;
    QCheckBox* cbAutoConnect;
};

}  // namespace nimbrel
