// The viewer's windows against nimbreld on the network with its own certificate: the first
// connection shows the fingerprint and the user trusts it (remembered in the viewer's settings),
// a new certificate is refused with the warning, and "Forget certificate" in the connect dialog
// lets the next connection ask again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <filesystem>
#include <fstream>

#include "base/modal_ctl_wide.h"
#include "certificate/tls_identity.h"
#include "connect/certificate_dialog.h"
#include "connect/connect_dialog.h"
#include "ctrl/ctrl.h"
#include "main_view/main_view.h"
#include "testing/nimbreld_process.h"
#include "testing/window_hooks.h"
#include "tls/certificate_fingerprint.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::TBoxRecorder;
using nimbrel::testing::TDialogScript;

// nimbreld listens on 0.0.0.0 (beyond loopback: TLS only); the viewer reaches it through the
// loopback address with "https://" typed, so that the test sends nothing to any other address.
constexpr char kAddress[] = "127.0.0.1";
constexpr char kTyped[] = "https://127.0.0.1";

class WindowsOnNimbreldTls : public ::testing::Test {
  protected:
    void SetUp() override {
        FAddress = kAddress;
        char pattern[] = "/tmp/nimbreld-tls-windows-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        FState = FRoot + "/state/nimbreld";
        FPort = FreeLoopbackPort();
        Start();
        std::ifstream file(FState + "/password");
        std::getline(file, FPassword);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel").clear();
        Ctrl = nullptr;  // the main window brings its own controller
    }
    void TearDown() override {
        if (FNimbreld != nullptr) {
            EXPECT_EQ(FNimbreld->Stop(SIGTERM), 0) << Log();
        }
        unsetenv("VESK_ROOT");
        if (!FRoot.empty()) {
            fs::remove_all(FRoot);
        }
    }

    void Start() {
        FNimbreld = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--listen", "0.0.0.0", "--port", std::to_string(FPort)},
            FRoot + "/nimbreld.log");
        ASSERT_TRUE(FNimbreld->WaitForPort(FPort)) << Log();
        std::ifstream file(FState + "/" + kStateCertificateFile);
        FFingerprint =
            PemCertificateFingerprint(std::string(std::istreambuf_iterator<char>(file), {}));
    }

    std::string Log() const {
        std::ifstream file(FRoot + "/nimbreld.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::string Remembered() const {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
        return settings
            .value(QString::fromStdString("KnownHosts/" + FAddress + ":" + std::to_string(FPort)))
            .toString()
            .toStdString();
    }
    std::function<void(QDialog&)> Login() {
        return [this](QDialog& Dialog) {
            auto& connect = dynamic_cast<TfmConnect&>(Dialog);
            connect.cmbHostName->setEditText(QString::fromStdString(kTyped));
            connect.lePassword->setText(QString::fromStdString(FPassword));
            connect.fmModalCtlWide->btnOK->click();
        };
    }
    std::function<void(QDialog&)> Trust(const std::string& Expected) {
        return [Expected](QDialog& Dialog) {
            EXPECT_EQ(Dialog.objectName(), "fmCertificateUnknown");
            auto& prompt = dynamic_cast<TfmCertificate&>(Dialog);
            EXPECT_EQ(prompt.edFingerprint->text().toStdString(), Expected);
            prompt.findChild<QPushButton*>("btTrust")->click();
        };
    }

    std::string FAddress, FRoot, FState, FPassword, FFingerprint;
    int FPort = 0;
    std::unique_ptr<TNimbreldProcess> FNimbreld;
    TDialogScript FDialogs;
};

TEST_F(WindowsOnNimbreldTls, TrustOnFirstUseThenAChangedCertificateIsRefused) {
    FDialogs.Steps.push_back(Login());
    FDialogs.Steps.push_back(Trust(FFingerprint));
    auto view = std::make_unique<TfmMainView>();
    Ctrl->Client().SetPort(FPort);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Ctrl->Client().Connected()) << Log();
    EXPECT_EQ(Remembered(), FFingerprint);
    EXPECT_EQ(FDialogs.Seen, QStringList({"fmConnect", "fmCertificateUnknown"}));

    // The same certificate after a restart: no question.
    Ctrl->Client().Disconnect();
    ASSERT_EQ(FNimbreld->Stop(SIGTERM), 0);
    Start();
    EXPECT_TRUE(view->ConnectTo(kTyped, FPassword));
    EXPECT_EQ(FDialogs.Seen.size(), 2);

    // Another certificate on the same service: refused with the warning, nothing remembered.
    Ctrl->Client().Disconnect();
    ASSERT_EQ(FNimbreld->Stop(SIGTERM), 0);
    const std::string trusted = FFingerprint;
    fs::remove(FState + "/" + kStateCertificateFile);
    fs::remove(FState + "/" + kStateKeyFile);
    Start();
    ASSERT_NE(FFingerprint, trusted);
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        EXPECT_EQ(Dialog.objectName(), "fmCertificateChanged");
        auto& warning = dynamic_cast<TfmCertificate&>(Dialog);
        EXPECT_EQ(warning.edFingerprint->text().toStdString(), FFingerprint);
        EXPECT_EQ(warning.edRemembered->text().toStdString(), trusted);
        Dialog.reject();
    });
    EXPECT_FALSE(view->ConnectTo(kTyped, FPassword));
    EXPECT_FALSE(Ctrl->Client().Connected());
    EXPECT_EQ(Remembered(), trusted);

    // The user forgets the old one in the connect dialog; the next connection asks again.
    TBoxRecorder boxes;
    FDialogs.Steps.push_back([&](QDialog& Dialog) {
        auto& connect = dynamic_cast<TfmConnect&>(Dialog);
        connect.cmbHostName->setEditText(QString::fromStdString(kTyped));
        ASSERT_TRUE(connect.btForgetCertificate->isEnabled());
        connect.btForgetCertificate->click();
        Login()(Dialog);
    });
    FDialogs.Steps.push_back(Trust(FFingerprint));
    view->findChild<QAction*>("acConnect")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Ctrl->Client().Connected());
    EXPECT_EQ(Remembered(), FFingerprint);
    ASSERT_EQ(boxes.Boxes.size(), 1u);  // the removal said so
    Ctrl->Client().Disconnect();
}

}  // namespace
}  // namespace nimbrel::service::testing
