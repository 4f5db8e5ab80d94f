// The service's port beyond loopback, with real TLS, against the viewer's own client: the
// first connection asks, the trusted fingerprint is remembered, a new certificate is refused,
// plain HTTP to the TLS port fails with a clear message, old protocols are refused, and the
// password never travels in clear. The changes an auditor asks about are recorded with the
// requesting address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certificate/tls_identity.h"
#include "http_client/gui_http_client.h"
#include "http_client/http_errors.h"
#include "rtl/base64.h"
#include "settings/common_settings.h"
#include "testing/service_fixture.h"
#include "testing/wire_recorder.h"
#include "tls/certificate_errors.h"
#include "tls/known_hosts.h"
#include "types/gui_log_item.h"
#include "types/gui_report_item.h"

namespace nimbrel::service::testing {
namespace {

// The service listens on every IPv4 address (0.0.0.0, which counts as beyond loopback: TLS only)
// and the client reaches it through the loopback address with "https://" typed, so that the test
// sends nothing to any other address; the client's TLS path is the same as for a remote host.
constexpr char kAddress[] = "127.0.0.1";

class TlsTransport : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        FAddress = kAddress;
        FIdentity = std::make_shared<TTlsIdentity>(
            MakeSelfSignedIdentity(LocalHostNames(), LocalHostAddresses()));
        StartTls(0);
        FClient.SetHostName(std::string("https://") + FAddress);
        FClient.SetPort(FTls->Port());
        FClient.SetPassword(kPassword);
    }
    void TearDown() override {
        FClient.Disconnect();
        FTls.reset();
        ServiceTest::TearDown();
    }

    // The service on every IPv4 address (0.0.0.0: beyond loopback, so TLS only).
    void StartTls(int Port) {
        THttpOptions options;
        options.Address = "0.0.0.0";
        options.Port = Port;
        options.Tls = FIdentity;
        options.Journal = [this](const std::string& Line) {
            std::lock_guard lock(FJournalLock);
            FJournal.push_back(Line);
        };
        FTls = std::make_unique<THttpServer>(
            *FService, [this] { return FSettings->Password(); }, *FLog, options);
        FTls->Start();
    }

    std::string HostKey() const { return KnownHostKey(FAddress, FTls->Port()); }

    // What the user does when the prompt shows the fingerprint: compares it and trusts it.
    void TrustOnFirstUse() {
        try {
            FClient.SendCommand(XmlGetSettings);
            FAIL() << "no prompt";
        } catch (const ECertificateUnknown& e) {
            EXPECT_EQ(e.Fingerprint(), FIdentity->Fingerprint);
            EXPECT_EQ(e.HostKey(), HostKey());
            FClient.KnownHosts().Remember(e.HostKey(), e.Fingerprint());
        }
    }

    TCommonSettings RemoteSettings() {
        FClient.SendCommand(XmlGetSettings);
        TCommonSettings settings;
        FClient.Reader().SelectNode("item");
        settings.LoadFromXML(FClient.Reader());
        FClient.Reader().SelectRoot();
        return settings;
    }

    std::vector<std::string> Journal() {
        std::lock_guard lock(FJournalLock);
        return FJournal;
    }

    std::string FAddress;
    std::shared_ptr<TTlsIdentity> FIdentity;
    std::unique_ptr<THttpServer> FTls;
    TGUIHttpClient FClient;
    std::mutex FJournalLock;
    std::vector<std::string> FJournal;
};

TEST_F(TlsTransport, FirstUseAsksThenTheRememberedCertificateIsAccepted) {
    TrustOnFirstUse();
    EXPECT_EQ(FClient.KnownHosts().Fingerprint(HostKey()), FIdentity->Fingerprint);
    FClient.SendCommand(XmlGetSettings);  // gzip inside TLS, as before
    EXPECT_TRUE(FClient.Reader().Status());
    // A new connection checks again, and the remembered fingerprint passes.
    FClient.Disconnect();
    FClient.SendCommand(XmlGetLog);
    EXPECT_TRUE(FClient.Reader().Status());
    // The authentication rules are the same inside TLS.
    FClient.SetPassword("wrong");
    EXPECT_THROW(FClient.SendCommand(XmlGetSettings), EHTTPProtocolError);
}

TEST_F(TlsTransport, AChangedCertificateIsRefusedUntilTheOldOneIsForgotten) {
    TrustOnFirstUse();
    FClient.SendCommand(XmlGetSettings);
    FClient.Disconnect();
    const std::string trusted = FIdentity->Fingerprint;
    const int port = FTls->Port();
    FTls.reset();
    FIdentity = std::make_shared<TTlsIdentity>(MakeSelfSignedIdentity({"elsewhere"}, {}));
    StartTls(port);  // someone else answers on the same port
    try {
        FClient.SendCommand(XmlGetSettings);
        FAIL() << "a changed certificate was accepted";
    } catch (const ECertificateChanged& e) {
        EXPECT_EQ(e.Fingerprint(), FIdentity->Fingerprint);
        EXPECT_EQ(e.Remembered(), trusted);
        EXPECT_NE(std::string(e.what()).find("intercepting"), std::string::npos) << e.what();
    }
    // Still refused on the next try; the remembered fingerprint stays what the user trusted.
    EXPECT_THROW(FClient.SendCommand(XmlGetSettings), ECertificateChanged);
    EXPECT_EQ(FClient.KnownHosts().Fingerprint(HostKey()), trusted);
    FClient.KnownHosts().Forget(HostKey());
    TrustOnFirstUse();
    FClient.SendCommand(XmlGetSettings);
    EXPECT_TRUE(FClient.Reader().Status());
}

TEST_F(TlsTransport, PlainHttpToTheTlsPortFailsWithAClearMessage) {
    FClient.SetHostName("http://" + FAddress);
    try {
        FClient.SendCommand(XmlGetSettings);
        FAIL() << "plain HTTP reached a TLS port";
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("accepts only HTTPS"), std::string::npos) << e.what();
    }
}

TEST_F(TlsTransport, HttpsToAPlainPortFailsWithAClearMessage) {
    // The fixture's plain server on loopback, reached with HTTPS on purpose.
    FClient.SetHostName("https://127.0.0.1");
    FClient.SetPort(FHttp->Port());
    try {
        FClient.SendCommand(XmlGetSettings);
        FAIL() << "HTTPS reached a plain port";
    } catch (const ESocketError& e) {
        EXPECT_NE(std::string(e.what()).find("does not speak HTTPS"), std::string::npos)
            << e.what();
    }
}

// One handshake with OpenSSL's own client limited to the given versions: true when it succeeds,
// else Reason holds the reason of the failure.
bool Handshake(int Port, int MinVersion, int MaxVersion, int& Reason) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Level 0 lets this client offer the old protocols at all; the server must refuse them.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context, MinVersion);
    SSL_CTX_set_max_proto_version(context, MaxVersion);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    SSL* ssl = SSL_new(context);
    ERR_clear_error();
    if (ok) {
        SSL_set_fd(ssl, fd);
        ok = SSL_connect(ssl) == 1;
        Reason = ok ? 0 : ERR_GET_REASON(ERR_peek_error());
        if (ok) {
            SSL_shutdown(ssl);
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(context);
    return ok;
}

TEST_F(TlsTransport, ClientsOfferingOnlyTls10Or11AreRefused) {
    int reason = 0;
    ASSERT_TRUE(Handshake(FTls->Port(), TLS1_2_VERSION, TLS1_3_VERSION, reason));
    // The client sends its hello; the server answers with a protocol-version alert.
    EXPECT_FALSE(Handshake(FTls->Port(), TLS1_VERSION, TLS1_1_VERSION, reason));
    EXPECT_EQ(reason, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION);
    EXPECT_FALSE(Handshake(FTls->Port(), TLS1_VERSION, TLS1_VERSION, reason));
    EXPECT_EQ(reason, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION);
}

TEST_F(TlsTransport, ThePasswordNeverTravelsInClear) {
    nimbrel::testing::TWireRecorder wire(FTls->Port());
    FClient.SetHostName("https://127.0.0.1");  // through the relay, TLS still
    FClient.SetPort(wire.Port());
    FClient.KnownHosts().Remember(KnownHostKey("127.0.0.1", wire.Port()), FIdentity->Fingerprint);
    TCommonSettings settings = RemoteSettings();
    settings.SetUserPassword("n3w-Secret-Word");
    FClient.SendCommand(XmlSetSettings, {{"item", settings}});
    FClient.SetPassword("n3w-Secret-Word");
    FClient.SendCommand(XmlGetSettings);

    const std::string sent = wire.Sent();
    ASSERT_GT(sent.size(), 500u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0x16);  // a TLS handshake record
    for (const std::string& secret :
         {std::string(kPassword), std::string("n3w-Secret-Word"), Base64Encode("admin:secret"),
          Base64Encode("admin:n3w-Secret-Word"), std::string("Authorization"),
          std::string("XmlSetSettings")}) {
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    }
}

TEST_F(TlsTransport, ChangesAreAuditedWithTheRequestingAddress) {
    FClient.KnownHosts().Remember(HostKey(), FIdentity->Fingerprint);
    TCommonSettings settings = RemoteSettings();
    settings.SetDBKeepRecords(krOneYear);
    FClient.SendCommand(XmlSetSettings, {{"item", settings}});
    FClient.SendCommand(XmlPurgeDatabase);
    TGUIReportItem report;
    report.SetName("Weekly");
    report.SetTargetValue("/var/lib/nimbreld/reports/weekly.csv");
    FClient.SendCommand(XmlAddReport, {{"item", report}});
    FClient.SendCommand(XmlGetLog);  // reading is not recorded
    FClient.SendCommand(XmlEraseLog);

    const std::string from = " from " + FAddress;
    const std::vector<std::string> expected = {
        "audit: Settings changed" + from,
        "audit: The database was purged" + from,
        "audit: Report \"Weekly\" (/var/lib/nimbreld/reports/weekly.csv) added" + from,
        "audit: The log was erased" + from,
    };
    EXPECT_EQ(Journal(), expected);

    // The erased log keeps one entry: when (its time) and from where it was erased.
    FClient.SendCommand(XmlGetLog);
    TGUILogList log;
    log.LoadFromXML(FClient.Reader(), "items");
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log[0]->Msg(), "The log was erased" + from);
    EXPECT_EQ(log[0]->Severity(), isInfo);
    EXPECT_DOUBLE_EQ(log[0]->TimeStamp(), FClock.Now());
}

}  // namespace
}  // namespace nimbrel::service::testing
