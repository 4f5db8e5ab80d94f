/*
 * Tests the steps that decide how the viewer reaches a service and whether it trusts the
 * certificate it gets. These are splitting the typed text into scheme, host and port, the key a
 * trusted fingerprint is stored under, the verdict on a certificate, and the fingerprint of a PEM
 * certificate. Most tests are tables run through one function, and each failure prints the typed
 * text so the failing row can be found. The tests share no state: each builds its own endpoints or
 * in-memory known hosts.
 */
#include "tls/certificate_trust.h"

#include <gtest/gtest.h>

#include "tls/certificate_fingerprint.h"
#include "tls/known_hosts.h"
#include "tls/service_endpoint.h"

namespace nimbrel {
namespace {

TEST(ServiceEndpoint, OnlyLoopbackHostsStayPlain) {
    const struct {
        const char* Typed;
        const char* Host;
        bool Tls;
        bool ForcedPlain;
    } cases[] = {
        {"localhost", "localhost", false, false},
        {"LocalHost", "LocalHost", false, false},
        {"127.0.0.1", "127.0.0.1", false, false},
        {"127.200.3.4", "127.200.3.4", false, false},
        {"::1", "::1", false, false},
        {"[::1]", "[::1]", false, false},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false, false},
        {"server1", "server1", true, false},
        {"localhost.example.org", "localhost.example.org", true, false},
        {"128.0.0.1", "128.0.0.1", true, false},
        {"0.0.0.0", "0.0.0.0", true, false},
        {"::2", "::2", true, false},
        {"fe80::1", "fe80::1", true, false},
        {"http://server1", "server1", false, true},
        {"HTTP://server1/", "server1", false, true},
        {"http://localhost", "localhost", false, true},
        {"https://localhost", "localhost", true, false},
        {"https://10.0.0.5", "10.0.0.5", true, false},
    };
    for (const auto& c : cases) {
        const TServiceEndpoint endpoint = ServiceEndpointOf(c.Typed);
        EXPECT_EQ(endpoint.Host, c.Host) << c.Typed;
        EXPECT_EQ(endpoint.Tls, c.Tls) << c.Typed;
        EXPECT_EQ(endpoint.ForcedPlain, c.ForcedPlain) << c.Typed;
    }
    // Only a forced plain scheme to a host that is not loopback exposes the password; a bare
    // "server1" uses TLS and so does not.
    EXPECT_TRUE(SendsPasswordUnprotected(ServiceEndpointOf("http://server1")));
    EXPECT_FALSE(SendsPasswordUnprotected(ServiceEndpointOf("http://127.0.0.1")));
    EXPECT_FALSE(SendsPasswordUnprotected(ServiceEndpointOf("server1")));
}

// The port is cut off before the loopback rule runs, and brackets go with it ("[::1]:9000" gives
// host ::1). The scheme stays in ClientHost, and a trailing slash is dropped. Invalid text such as
// "server1:0" keeps the whole host as typed, with port 0.
TEST(ServiceEndpoint, TheTypedPortStaysOutOfTheHost) {
    const struct {
        const char* Typed;
        bool Valid;
        const char* ClientHost;
        int Port;
        bool Tls;
    } cases[] = {
        {"server1", true, "server1", 0, true},
        {"server1:9000", true, "server1", 9000, true},
        {"localhost:9000", true, "localhost", 9000, false},
        {"127.0.0.1:9000", true, "127.0.0.1", 9000, false},
        {"[::1]:9000", true, "::1", 9000, false},
        {"[fe80::1]", true, "fe80::1", 0, true},
        {"http://server1:9000", true, "http://server1", 9000, false},
        {"https://127.0.0.1:8443/", true, "https://127.0.0.1", 8443, true},
        {"server1:0", false, "server1:0", 0, true},
        {"bad host", false, "bad host", 0, true},
    };
    for (const auto& c : cases) {
        const TTypedService typed = TypedServiceOf(c.Typed);
        EXPECT_EQ(typed.Valid, c.Valid) << c.Typed;
        EXPECT_EQ(typed.ClientHost, c.ClientHost) << c.Typed;
        EXPECT_EQ(typed.Port, c.Port) << c.Typed;
        EXPECT_EQ(typed.Endpoint.Tls, c.Tls) << c.Typed;
    }
    EXPECT_FALSE(SendsPasswordUnprotected(TypedServiceOf("http://127.0.0.1:9000").Endpoint));
    EXPECT_TRUE(SendsPasswordUnprotected(TypedServiceOf("http://server1:9000").Endpoint));
}

// The default port 8702 is left out of the key and the case is lowered. A bracketed IPv6 host
// loses its brackets and gets them back only when a port follows. The in-memory store matches keys
// exactly, so "server1:9000" does not find the fingerprint remembered for "server1".
TEST(KnownHosts, KeyedByHostAndPortLikeSsh) {
    EXPECT_EQ(KnownHostKey("Server1", 8702), "server1");
    EXPECT_EQ(KnownHostKey("server1", 9000), "server1:9000");
    EXPECT_EQ(KnownHostKey("fe80::1", 8702), "fe80::1");
    EXPECT_EQ(KnownHostKey("[FE80::1]", 9000), "[fe80::1]:9000");

    TMemoryKnownHosts hosts;
    EXPECT_FALSE(hosts.Fingerprint("server1"));
    hosts.Remember("server1", "AA:BB");
    EXPECT_EQ(hosts.Fingerprint("server1"), "AA:BB");
    EXPECT_FALSE(hosts.Fingerprint("server1:9000"));
    hosts.Forget("server1");
    EXPECT_FALSE(hosts.Fingerprint("server1"));
}

// The presented fingerprint is always "AA". Authority trust wins even over a different remembered
// fingerprint ("BB"). Without it, a matching fingerprint is Remembered, a different one is
// Changed, and none at all is Unknown.
TEST(CertificateTrust, AuthorityOrTheFingerprintTheUserTrusted) {
    using V = TCertificateVerdict;
    const std::optional<std::string> none;
    const struct {
        bool Authority;
        std::optional<std::string> Remembered;
        V Verdict;
    } cases[] = {
        {true, none, V::Authority}, {true, "AA", V::Authority},  // a certificate renewed through an
                                                                 // authority
        {true, "BB", V::Authority}, {false, none, V::Unknown},  {false, "AA", V::Remembered},
        {false, "BB", V::Changed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JudgeCertificate(c.Authority, "AA", c.Remembered), c.Verdict)
            << c.Authority << " " << c.Remembered.value_or("-");
    }
    // Unknown is not accepted; it only leads to asking the user. Changed is refused outright.
    EXPECT_TRUE(Accepted(V::Authority));
    EXPECT_TRUE(Accepted(V::Remembered));
    EXPECT_FALSE(Accepted(V::Unknown));
    EXPECT_FALSE(Accepted(V::Changed));
}

// Made with openssl req; its fingerprint as "openssl x509 -fingerprint -sha256" prints it.
constexpr const char* kFixtureCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBiTCCAS+gAwIBAgIUHddV1xOdgge5/QaOnLKEQp9jwNwwCgYIKoZIzj0EAwIw
GjEYMBYGA1UEAwwPZml4dHVyZS5leGFtcGxlMB4XDTI2MTIxMzIzNTU1NloXDTM2
MTIxMDIzNTU1NlowGjEYMBYGA1UEAwwPZml4dHVyZS5leGFtcGxlMFkwEwYHKoZI
zj0CAQYIKoZIzj0DAQcDQgAEMBd/WajGFG9sxn3wz2qeUYeN9IwHr0htiW5tX+NC
pVhUVcepPDnIWxGLx0wQ/aOVa/FyX2NFuMD8yiKPR+4HUqNTMFEwHQYDVR0OBBYE
FNFTF0W5X97BnMAzcmDza+uZtF0eMB8GA1UdIwQYMBaAFNFTF0W5X97BnMAzcmDz
a+uZtF0eMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhALFndCLP
m80IrMsvE4CekZldOCPDPEdWhSMdpwoqdXqLAiAGw6Rl2/uP219EAp8wQqpNob6s
cNAJNIUZFcTxEUZVyw==
-----END CERTIFICATE-----
)";

// The fingerprint is expected as uppercase hex byte pairs joined by colons. Text holding no PEM
// certificate throws std::runtime_error instead of returning an empty fingerprint.
TEST(CertificateFingerprint, AsOpensslPrintsIt) {
    EXPECT_EQ(PemCertificateFingerprint(kFixtureCertificate),
              "3A:CF:52:1E:13:6E:66:FC:91:C9:CD:C8:8D:AA:29:FC:B5:E6:CD:0C:D9:2B:E3:CE:6B:23:37:"
              "FF:B9:04:A7:B3");
    EXPECT_THROW(PemCertificateFingerprint("no certificate"), std::runtime_error);
}

}  // namespace
}  // namespace nimbrel
