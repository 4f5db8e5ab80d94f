// Whether the viewer trusts the certificate a service presents. A certificate that a certificate
// authority of the system vouches for (chain and host name) is accepted; otherwise the user
// decides once per service, as with ssh: the fingerprint trusted then is remembered, and a
// service that later presents another certificate is refused until the user forgets the old one.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

#include "tls/known_hosts.h"

namespace nimbrel {

enum class TCertificateVerdict {
    Authority,   // the system's certificate authorities vouch for it: accepted
    Remembered,  // the fingerprint the user trusted for this service: accepted
    Unknown,     // nobody vouches and nothing is remembered: the user is asked
    Changed,     // another fingerprint is remembered for this service: refused
};

TCertificateVerdict JudgeCertificate(bool AuthorityTrusted, const std::string& Fingerprint,
                                     const std::optional<std::string>& Remembered);

inline bool Accepted(TCertificateVerdict Verdict) {
    return Verdict == TCertificateVerdict::Authority || Verdict == TCertificateVerdict::Remembered;
}

// The check of one service's certificate during the TLS handshakes of a client. Attach installs
// it on the client's SSL_CTX (with the system's certificate authorities); the library then calls
// it for every handshake, and after a refused handshake RaiseIfRefused says why.
class TPeerVerifier {
  public:
    // The service about to be reached: its host name or address, the key it is remembered by,
    // and where the user's trusted fingerprints are (not owned; must outlive the handshakes).
    void Expect(std::string Host, std::string HostKey, IKnownHosts& KnownHosts);
    // Installs the check; this verifier must outlive Context's connections.
    void Attach(SSL_CTX* Context);

    // Forgets the outcome of the last handshake (call before each exchange).
    void ResetOutcome();
    // The outcome of the last handshake that reached the check.
    std::optional<TCertificateVerdict> Verdict() const { return FVerdict; }
    const std::string& Fingerprint() const { return FFingerprint; }
    // Raises ECertificateUnknown or ECertificateChanged when the last handshake was refused
    // because of the certificate; does nothing otherwise.
    void RaiseIfRefused() const;

  private:
    static int Verify(X509_STORE_CTX* Store, void* Self);
    int Verify(X509_STORE_CTX* Store);

    std::string FHost;
    std::string FHostKey;
    IKnownHosts* FKnownHosts = nullptr;
    std::optional<TCertificateVerdict> FVerdict;
    std::string FFingerprint;
    std::string FRemembered;
};

}  // namespace nimbrel
