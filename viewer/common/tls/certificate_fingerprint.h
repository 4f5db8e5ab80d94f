// A certificate's SHA-256 fingerprint as people compare it: 32 bytes in upper-case hex joined by
// ":" (what "openssl x509 -fingerprint -sha256" and "nimbreld --fingerprint" print).
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace nimbrel {

std::string CertificateFingerprint(X509* Certificate);

// The fingerprint of the first certificate in Pem; raises std::runtime_error when there is none.
std::string PemCertificateFingerprint(std::string_view Pem);

}  // namespace nimbrel
