/*
 * Builds the certificate dialog in one of two forms from the certificate error. Each constructor
 * calls Build with a flag, the error and the remembered fingerprint, which is empty for an unknown
 * certificate. Build lays out an icon, a message naming the escaped host key, and the presented
 * fingerprint in a read-only fixed-width box. For a changed certificate it also shows the trusted
 * fingerprint. The unknown form offers "Trust and connect" or Cancel, the changed form only Close.
 * The two free functions show each form modally, and only AskTrustCertificate returns the user's
 * answer.
 */
#include "connect/certificate_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/show_modal.h"

namespace nimbrel {
namespace {

QString HostText(const ECertificateError& Error) {
    // The message label renders rich text, so the host key is escaped to show as typed rather than
    // as markup.
    return QString::fromStdString(Error.HostKey()).toHtmlEscaped();
}

QLineEdit* FingerprintBox(const std::string& Fingerprint, QWidget* Owner) {
    auto* box = new QLineEdit(QString::fromStdString(Fingerprint), Owner);
    box->setReadOnly(true);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The box shows the start of the fingerprint rather than its end.
    box->setCursorPosition(0);
    // The minimum width fits the whole fingerprint in the fixed font, plus 16 pixels for the
    // frame, so no part of it is scrolled out of sight.
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(box->text()) + 16);
    return box;
}

}  // namespace

TfmCertificate::TfmCertificate(const ECertificateUnknown& Error, QWidget* Owner) : QDialog(Owner) {
    // An unknown certificate has no remembered fingerprint, so it passes an empty one.
    Build(false, Error, {});
}

TfmCertificate::TfmCertificate(const ECertificateChanged& Error, QWidget* Owner) : QDialog(Owner) {
    // The changed form also shows the fingerprint that was trusted before.
    Build(true, Error, Error.Remembered());
}

void TfmCertificate::Build(bool Changed, const ECertificateError& Error,
                           const std::string& Remembered) {
    setObjectName(Changed ? "fmCertificateChanged" : "fmCertificateUnknown");
    setWindowTitle(Changed ? tr("Certificate changed") : tr("Unknown certificate"));
    imIcon = new QLabel(this);
    imIcon->setObjectName("imIcon");
    imIcon->setPixmap(
        style()
            ->standardIcon(Changed ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion)
            .pixmap(32, 32));
    imIcon->setAlignment(Qt::AlignTop);
    const QString host = HostText(Error);
    lbMessage = new QLabel(this);
    lbMessage->setObjectName("lbMessage");
    lbMessage->setWordWrap(true);
    lbMessage->setTextFormat(Qt::RichText);
    if (Changed) {
        lbMessage->setText(
            tr("<b>The certificate of %1 has changed since you trusted it.</b><br><br>"
               "Someone may be intercepting the connection to read the password and the "
               "monitored data, or the service was given a new certificate. The connection "
               "was refused.<br><br>"
               "Ask the service's administrator for its fingerprint (<tt>nimbreld "
               "--fingerprint</tt> on that machine). Only if it equals the new one below, remove "
               "the remembered certificate with \"Forget certificate\" in the connect dialog "
               "and connect again.")
                .arg(host));
    } else {
        lbMessage->setText(
            tr("The service at <b>%1</b> presents a certificate that no certificate authority "
               "of this computer vouches for.<br><br>"
               "Compare its fingerprint with the one <tt>nimbreld --fingerprint</tt> prints on "
               "that machine (or the one in its log). Trust it only if they are equal: it is "
               "then remembered for this host, and a different certificate later is "
               "refused.")
                .arg(host));
    }
    lbFingerprint =
        new QLabel(Changed ? tr("New SHA-256 fingerprint") : tr("SHA-256 fingerprint"), this);
    lbFingerprint->setObjectName("lbFingerprint");
    edFingerprint = FingerprintBox(Error.Fingerprint(), this);
    edFingerprint->setObjectName("edFingerprint");
    // These stay null in the unknown form; only the changed branch below creates them.
    lbRemembered = nullptr;
    edRemembered = nullptr;

    bbButtons = new QDialogButtonBox(this);
    bbButtons->setObjectName("bbButtons");
    if (Changed) {
        // The warning only closes: rejected is its only outcome, so the connection stays refused.
        bbButtons->addButton(QDialogButtonBox::Close);
        connect(bbButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    } else {
        QPushButton* trust =
            bbButtons->addButton(tr("Trust and connect"), QDialogButtonBox::AcceptRole);
        trust->setObjectName("btTrust");
        QPushButton* cancel = bbButtons->addButton(QDialogButtonBox::Cancel);
        cancel->setDefault(true);  // Enter must not trust by accident
        connect(bbButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(bbButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

    auto* text = new QVBoxLayout;
    text->addWidget(lbMessage);
    text->addSpacing(8);
    text->addWidget(lbFingerprint);
    text->addWidget(edFingerprint);
    // The trusted fingerprint goes under the new one so the two can be compared line by line.
    if (Changed) {
        lbRemembered = new QLabel(tr("Trusted SHA-256 fingerprint"), this);
        lbRemembered->setObjectName("lbRemembered");
        edRemembered = FingerprintBox(Remembered, this);
        edRemembered->setObjectName("edRemembered");
        text->addWidget(lbRemembered);
        text->addWidget(edRemembered);
    }
    auto* top = new QHBoxLayout;
    top->addWidget(imIcon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // The stretch keeps the buttons at the bottom when the dialog grows taller.
    layout->addStretch();
    layout->addWidget(bbButtons);
    setMinimumWidth(560);
}

bool AskTrustCertificate(const ECertificateUnknown& Error, QWidget* Owner) {
    TfmCertificate dialog(Error, Owner);
    // Only "Trust and connect" accepts; Cancel, Escape and closing the window all return false.
    return ShowModal(dialog) == QDialog::Accepted;
}

void WarnCertificateChanged(const ECertificateChanged& Error, QWidget* Owner) {
    TfmCertificate dialog(Error, Owner);
    // The result is ignored: the warning has no answer to report.
    ShowModal(dialog);
}

}  // namespace nimbrel
