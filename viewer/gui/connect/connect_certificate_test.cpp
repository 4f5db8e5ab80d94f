// The connect dialog's part in HTTPS: "http://" typed is accepted and says that the password
// goes unprotected, and "Forget certificate" removes the fingerprint remembered for the host.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/modal_ctl_wide.h"
#include "connect/certificate_dialog.h"
#include "connect/connect_dialog.h"
#include "testing/window_hooks.h"
#include "tls/known_hosts.h"

namespace nimbrel {
namespace {

TEST(ConnectCertificate, HttpTypedIsAcceptedAndShownAsUnprotected) {
    const struct {
        const char* host;
        bool accepted;
        bool unprotected;
    } cases[] = {
        {"server1", true, false},          {"http://server1", true, true},
        {"HTTP://10.0.0.1", true, true},   {"http://localhost", true, false},
        {"https://server1", true, false},  {"http://", false, true},
        {"http://two words", false, true},
    };
    for (const auto& c : cases) {
        // Records any message box that OK raises for a refused host, so no box waits for an
        // answer.
        testing::TBoxRecorder boxes;
        TfmConnect dialog;
        dialog.show();
        dialog.cmbHostName->setEditText(c.host);
        // The note follows the typed text at once, before OK is pressed.
        EXPECT_EQ(dialog.lbUnprotected->isVisible(), c.unprotected) << c.host;
        dialog.fmModalCtlWide->btnOK->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.host;
    }
}

TEST(ConnectCertificate, ForgetCertificateRemovesWhatIsRememberedForTheHost) {
    TMemoryKnownHosts known;
    known.Remember("server1", "AA:BB");
    known.Remember("server2", "CC:DD");
    testing::TBoxRecorder boxes;
    TfmConnect dialog;
    // Before SetKnownHosts there is no store to forget from, so the button stays hidden.
    EXPECT_FALSE(dialog.btForgetCertificate->isVisibleTo(&dialog));  // nowhere to forget in
    dialog.SetKnownHosts(known, 8702);
    dialog.show();
    dialog.cmbHostName->setEditText("server3");
    // A host with nothing remembered leaves the button disabled.
    EXPECT_FALSE(dialog.btForgetCertificate->isEnabled());
    // Differs from the remembered "server1" only in letter case, yet it enables the button and its
    // fingerprint is removed below.
    dialog.cmbHostName->setEditText("Server1");
    ASSERT_TRUE(dialog.btForgetCertificate->isEnabled());
    dialog.btForgetCertificate->click();
    EXPECT_FALSE(known.Fingerprint("server1"));
    // Only the typed host's fingerprint goes; the other stays.
    EXPECT_EQ(known.Fingerprint("server2"), "CC:DD");
    EXPECT_FALSE(dialog.btForgetCertificate->isEnabled());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // The removal is confirmed with one message box that names the host.
    EXPECT_NE(boxes.Boxes[0].Text.find("server1 was removed"), std::string::npos);
}

TEST(ConnectCertificate, ThePromptShowsTheFingerprintAndDefaultsToCancel) {
    const ECertificateUnknown unknown("unknown", "server1", "AA:BB");
    TfmCertificate prompt(unknown);
    EXPECT_EQ(prompt.edFingerprint->text(), "AA:BB");
    EXPECT_TRUE(prompt.edFingerprint->isReadOnly());
    auto* trust = prompt.findChild<QPushButton*>("btTrust");
    ASSERT_NE(trust, nullptr);
    // Cancel is the default button, so pressing Enter does not trust the certificate.
    EXPECT_FALSE(trust->isDefault());

    const ECertificateChanged changed("changed", "server1", "CC:DD", "AA:BB");
    TfmCertificate warning(changed);
    EXPECT_EQ(warning.edFingerprint->text(), "CC:DD");
    EXPECT_EQ(warning.edRemembered->text(), "AA:BB");
    EXPECT_EQ(warning.findChild<QPushButton*>("btTrust"), nullptr);  // nothing to accept here
    // The changed form warns of interception in its message.
    EXPECT_NE(warning.lbMessage->text().indexOf("intercepting"), -1);
}

}  // namespace
}  // namespace nimbrel
