/*
 * Decides whether the viewer accepts a TLS peer. Expect records the host, the key it is remembered
 * by and the known-hosts store; Attach installs Verify as the certificate check of an SSL_CTX.
 * Verify runs the usual chain and name verification, weighs the result with JudgeCertificate
 * against the remembered fingerprint and keeps the verdict, and RaiseIfRefused turns a refusing
 * verdict into an exception that carries the fingerprints. Without Expect, Verify refuses every
 * certificate.
 */
#include "tls/certificate_trust.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "tls/certificate_errors.h"
#include "tls/certificate_fingerprint.h"

namespace nimbrel {

// Authority trust wins even when a different fingerprint is remembered; only without it does the
// remembered fingerprint decide.
TCertificateVerdict JudgeCertificate(bool AuthorityTrusted, const std::string& Fingerprint,
                                     const std::optional<std::string>& Remembered) {
    if (AuthorityTrusted) {
        return TCertificateVerdict::Authority;
    }
    if (!Remembered) {
        return TCertificateVerdict::Unknown;
    }
    return *Remembered == Fingerprint ? TCertificateVerdict::Remembered
                                      : TCertificateVerdict::Changed;
}

void TPeerVerifier::Expect(std::string Host, std::string HostKey, IKnownHosts& KnownHosts) {
    // "[::1]" becomes "::1", so that the address can be parsed as an IP address below.
    if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') {
        Host = Host.substr(1, Host.size() - 2);
    }
    FHost = std::move(Host);
    FHostKey = std::move(HostKey);
    FKnownHosts = &KnownHosts;
}

void TPeerVerifier::Attach(SSL_CTX* Context) {
    // The system's authorities (the library may have loaded them already; twice does no harm).
    SSL_CTX_set_default_verify_paths(Context);
    SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION);
    // Peer verification on, whatever the HTTP library chose: a refused certificate must end the
    // handshake, and this check is what decides.
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(Context, &TPeerVerifier::Verify, this);
}

// Clears the verdict so that one from an earlier connection is not raised for the next.
void TPeerVerifier::ResetOutcome() {
    FVerdict.reset();
    FFingerprint.clear();
    FRemembered.clear();
}

// Exceptions must not pass into OpenSSL, so any throw becomes a refused certificate.
int TPeerVerifier::Verify(X509_STORE_CTX* Store, void* Self) {
    try {
        return static_cast<TPeerVerifier*>(Self)->Verify(Store);
    } catch (...) {
        X509_STORE_CTX_set_error(Store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
}

int TPeerVerifier::Verify(X509_STORE_CTX* Store) {
    X509* leaf = X509_STORE_CTX_get0_cert(Store);
    if (leaf == nullptr || FKnownHosts == nullptr) {
        X509_STORE_CTX_set_error(Store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    const std::string fingerprint = CertificateFingerprint(leaf);
    // The authorities vouch for the chain and for the name: an address is checked against the
    // certificate's addresses, a name against its names.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(Store);
    // set1_ip_asc fails for text that is not an address, and the host is then checked as a DNS
    // name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, FHost.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(param, FHost.c_str(), FHost.size());
    }
    // A failed chain is not yet a refusal: a remembered fingerprint can still accept the
    // certificate.
    const bool authority = X509_verify_cert(Store) == 1;
    const std::optional<std::string> remembered = FKnownHosts->Fingerprint(FHostKey);
    const TCertificateVerdict verdict = JudgeCertificate(authority, fingerprint, remembered);
    FVerdict = verdict;
    FFingerprint = fingerprint;
    FRemembered = remembered.value_or("");
    if (Accepted(verdict)) {
        // Clears the error that X509_verify_cert may have left, so that an accepted remembered
        // certificate lets the handshake go on.
        X509_STORE_CTX_set_error(Store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(Store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Authority and Remembered verdicts, or none at all, raise nothing.
void TPeerVerifier::RaiseIfRefused() const {
    if (FVerdict == TCertificateVerdict::Unknown) {
        throw ECertificateUnknown("The certificate of " + FHostKey +
                                      " is not signed by an authority this computer trusts",
                                  FHostKey, FFingerprint);
    }
    if (FVerdict == TCertificateVerdict::Changed) {
        throw ECertificateChanged("The certificate of " + FHostKey +
                                      " has changed since you trusted it: someone may be "
                                      "intercepting the connection",
                                  FHostKey, FFingerprint, FRemembered);
    }
}

}  // namespace nimbrel
