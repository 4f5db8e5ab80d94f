// The service's TLS identity: its certificate (with any chain) and private key in PEM, either
// given by the administrator or made at the first start and kept in the state directory, and
// the server side of the TLS set-up that uses it.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace nimbrel::service {

struct TTlsIdentity {
    std::string CertificatePem;  // the service's certificate first, then its chain
    std::string KeyPem;
    std::string Fingerprint;  // SHA-256 of the service's certificate
};

// The files the service makes in its state directory when no certificate is given.
inline constexpr const char* kStateCertificateFile = "tls-certificate.pem";
inline constexpr const char* kStateKeyFile = "tls-key.pem";

// Reads a certificate (chain) and its key in PEM and checks that they belong together; raises
// std::runtime_error naming the file and what is wrong.
TTlsIdentity ReadTlsIdentity(const std::string& CertificatePath, const std::string& KeyPath);

// The identity kept in StateDir, made when missing (Created then true): an ECDSA P-256 key
// (mode 0600) and a self-signed certificate naming Names and Addresses.
TTlsIdentity StateTlsIdentity(const std::string& StateDir, const std::vector<std::string>& Names,
                              const std::vector<std::string>& Addresses, bool& Created);

// A self-signed certificate for a new ECDSA P-256 key, valid for ten years, with Names as DNS
// and Addresses as IP subject alternative names (the first name is also the subject's CN).
TTlsIdentity MakeSelfSignedIdentity(const std::vector<std::string>& Names,
                                    const std::vector<std::string>& Addresses);

// This machine's names (its host name, its canonical name, "localhost") and addresses (those of
// its interfaces but link-local ones, loopback included).
std::vector<std::string> LocalHostNames();
std::vector<std::string> LocalHostAddresses();

// The server's TLS context: TLS 1.2 at least, the library's default ciphers, no renegotiation,
// no compression, the identity's certificate, chain and key. False when the identity is unusable.
bool ConfigureServerContext(SSL_CTX& Context, const TTlsIdentity& Identity);

}  // namespace nimbrel::service
