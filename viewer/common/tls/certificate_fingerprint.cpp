/*
 * Turns a certificate into its SHA-256 fingerprint text: X509_digest hashes it, each byte becomes
 * two upper-case hex digits and a colon goes between bytes; a PEM text is parsed into a
 * certificate first.
 */
#include "tls/certificate_fingerprint.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace nimbrel {

std::string CertificateFingerprint(X509* Certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(Certificate, EVP_sha256(), digest, &length) != 1) {
        throw std::runtime_error("The certificate's fingerprint cannot be computed");
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) {
            text += ':';
        }
        // High nibble first: the byte 0x3A gives "3A".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

// Reads only the first certificate in the text; the unique_ptrs free the BIO and the certificate
// on every path, and a failed BIO or a failed parse both end in the same exception.
std::string PemCertificateFingerprint(std::string_view Pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())), &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!certificate) {
        throw std::runtime_error("No certificate in PEM text");
    }
    return CertificateFingerprint(certificate.get());
}

}  // namespace nimbrel
