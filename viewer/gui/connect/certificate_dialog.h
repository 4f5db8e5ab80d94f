// What the viewer shows about a service's certificate that no authority vouches for: on the
// first connection the fingerprint and the question whether to trust it (as ssh asks), and
// when a trusted service presents another certificate, the warning that someone may be in
// between. Both go through ShowModal, so tests answer them through the dialog's objects.
#pragma once

#include <QDialog>

#include "tls/certificate_errors.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace nimbrel {

class TfmCertificate : public QDialog {
  public:
    // The question for an unknown certificate: "Trust and connect" accepts, "Cancel" rejects.
    TfmCertificate(const ECertificateUnknown& Error, QWidget* Owner = nullptr);
    // The warning for a changed one: only "Close".
    TfmCertificate(const ECertificateChanged& Error, QWidget* Owner = nullptr);

    QLabel* imIcon;
    QLabel* lbMessage;
    QLabel* lbFingerprint;
    QLineEdit* edFingerprint;  // the certificate presented now
    QLabel* lbRemembered;      // changed only
    QLineEdit* edRemembered;   // changed only: the one the user trusted
    QDialogButtonBox* bbButtons;

  private:
    void Build(bool Changed, const ECertificateError& Error, const std::string& Remembered);
};

// Asks whether to trust the certificate; true when the user trusts it.
bool AskTrustCertificate(const ECertificateUnknown& Error, QWidget* Owner);
// Shows the warning about a changed certificate.
void WarnCertificateChanged(const ECertificateChanged& Error, QWidget* Owner);

}  // namespace nimbrel
