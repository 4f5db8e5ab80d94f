// The connect dialog: the monitoring server's host and the service password. The main window
// fills it before showing it and reads it after OK; the dialog itself checks only the host.
#pragma once

#include "base/base_dialog_input.h"
#include "tls/known_hosts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbrel {

class TfmConnect : public TfmBaseDialogInput {
  public:
    // The host box offers at most this many recent hosts.
    static constexpr int HostDropDownCount = 20;

    explicit TfmConnect(QWidget* Owner = nullptr);

    // The host must be a host name, an IPv4 address or an IPv6 address, optionally after
    // "http://" (plain HTTP, for an older service) or "https://".
    void ValidateInput() override;

    // Where "Forget certificate" removes the remembered fingerprint of the host typed (for the
    // service on Port); the button stays hidden without it.
    void SetKnownHosts(IKnownHosts& Known, int Port);

    QLabel* imConnectIcon;
    QLabel* lbWelcome;
    QGroupBox* gbLoginInfo;
    QLabel* lbHostName;
    QComboBox* cmbHostName;
    QLabel* lbPassword;
    QLineEdit* lePassword;
    QCheckBox* cbAutoConnect;
    QLabel* lbUnprotected;  // shown while the host is typed with "http://"
    QPushButton* btForgetCertificate;

  private:
    void HostChanged();
    void ForgetCertificate();

    IKnownHosts* FKnownHosts = nullptr;
    int FPort = 0;
};

}  // namespace nimbrel
