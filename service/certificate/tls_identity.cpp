/*
 * Loads, creates and applies the service's TLS identity: certificate PEM, key PEM and the
 * certificate's fingerprint. StateTlsIdentity reads the pair from the state directory. When either
 * file is missing, it makes a self-signed certificate for the given names and addresses and writes
 * both files through a temporary file and a rename. LocalHostNames and LocalHostAddresses collect
 * candidates for those names and addresses, and ConfigureServerContext installs an identity into
 * an OpenSSL server context. OpenSSL objects live in unique_ptr aliases that free them with the
 * matching function; errors are thrown, except in ConfigureServerContext, which returns false.
 */
#include "certificate/tls_identity.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tls/certificate_fingerprint.h"

namespace nimbrel::service {
namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so each alias below releases its object
// on every exit path.
template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* Pointer) const { Free(Pointer); }
};
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION, X509_EXTENSION_free>>;

std::string OpensslError() {
    // Takes the earliest queued error and clears the rest, so later calls start from an empty
    // queue.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

TBio MemoryBio(const std::string& Text) {
    // BIO_new_mem_buf reads Text's buffer without copying it, so Text must outlive the returned
    // BIO.
    TBio bio(BIO_new_mem_buf(Text.data(), static_cast<int>(Text.size())));
    if (!bio) {
        throw std::bad_alloc();
    }
    return bio;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + Path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes Text to a new file of Mode (an old one is replaced), then renames it into place.
void WriteFile(const std::string& Path, const std::string& Text, mode_t Mode) {
    const std::string temporary = Path + ".new";
    // A temporary left by an interrupted write is removed first, so the O_EXCL open can succeed.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    if (fd < 0) {
        throw std::runtime_error("Cannot write " + temporary + ": " + std::strerror(errno));
    }
    // fchmod sets Mode exactly, since open's mode is reduced by the umask, and fsync puts the data
    // on disk before the rename makes it visible; a short write counts as a failure.
    const bool written = write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()) &&
                         fchmod(fd, Mode) == 0 && fsync(fd) == 0;
    // Saved before close can change errno.
    const int error = errno;
    close(fd);
    // rename replaces Path in one step, so a reader sees either the old file or the complete new
    // one.
    if (!written || rename(temporary.c_str(), Path.c_str()) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + Path + ": " +
                                 std::strerror(written ? errno : error));
    }
}

std::vector<TX509> ReadCertificates(const std::string& Pem) {
    std::vector<TX509> certificates;
    const TBio bio = MemoryBio(Pem);
    // Reads certificates in order until none is left; the first is the one the key must match, and
    // the others are used as the chain.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    ERR_clear_error();  // the end of the text reads as an error
    return certificates;
}

TKey ReadKey(const std::string& Pem) {
    const TBio bio = MemoryBio(Pem);
    // A null result means no key was found; each caller turns that into its own error.
    TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return key;
}

void AddExtension(X509* Certificate, int Nid, const std::string& Value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject, which lets the "hash" subject key identifier be
    // computed from its own public key, so the public key must be set before that extension is
    // added.
    X509V3_set_ctx(&context, Certificate, Certificate, nullptr, nullptr, 0);
    const TExtension extension(X509V3_EXT_conf_nid(nullptr, &context, Nid, Value.c_str()));
    if (!extension || X509_add_ext(Certificate, extension.get(), -1) != 1) {
        throw std::runtime_error("Cannot add the certificate extension " + Value + ": " +
                                 OpensslError());
    }
}

// Whether Name may stand in a DNS subject alternative name.
bool IsDnsName(const std::string& Name) {
    // Allows only letters, digits, hyphen and dot, and fewer than 254 characters; any other name
    // is left out of the alternative names.
    return !Name.empty() && Name.size() < 254 && std::all_of(Name.begin(), Name.end(), [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
               C == '-' || C == '.';
    });
}

void AddUnique(std::vector<std::string>& List, std::string Value) {
    // Empty values and repeats are dropped, and the first-seen order is kept.
    if (!Value.empty() && std::find(List.begin(), List.end(), Value) == List.end()) {
        List.push_back(std::move(Value));
    }
}

}  // namespace

TTlsIdentity ReadTlsIdentity(const std::string& CertificatePath, const std::string& KeyPath) {
    TTlsIdentity identity;
    identity.CertificatePem = ReadFile(CertificatePath);
    identity.KeyPem = ReadFile(KeyPath);
    const std::vector<TX509> certificates = ReadCertificates(identity.CertificatePem);
    if (certificates.empty()) {
        throw std::runtime_error(CertificatePath + " holds no PEM certificate");
    }
    const TKey key = ReadKey(identity.KeyPem);
    if (!key) {
        throw std::runtime_error(KeyPath + " holds no PEM private key (or one with a passphrase)");
    }
    // The key is checked against the first certificate only.
    if (X509_check_private_key(certificates.front().get(), key.get()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("The key in " + KeyPath +
                                 " does not belong to the certificate in " + CertificatePath);
    }
    identity.Fingerprint = CertificateFingerprint(certificates.front().get());
    return identity;
}

TTlsIdentity MakeSelfSignedIdentity(const std::vector<std::string>& Names,
                                    const std::vector<std::string>& Addresses) {
    const TKey key(EVP_EC_gen("P-256"));
    const TX509 certificate(X509_new());
    if (!key || !certificate) {
        throw std::runtime_error("Cannot make a key: " + OpensslError());
    }
    X509* x509 = certificate.get();
    X509_set_version(x509, X509_VERSION_3);
    {
        const std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>> serial(BN_new());
        // 127 random bits keep the serial non-negative and within the 20 octets a serial may take.
        if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)) == nullptr) {
            throw std::runtime_error("Cannot make a serial number: " + OpensslError());
        }
    }
    // An hour back, for clocks a little behind; ten years ahead: the viewer trusts this
    // certificate by its fingerprint, and a renewal would make every viewer warn.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    // 3650 days from now.
    X509_time_adj_ex(X509_getm_notAfter(x509), 3650, 0, nullptr);
    X509_set_pubkey(x509, key.get());
    X509_NAME* name = X509_get_subject_name(x509);
    // The first name becomes the common name, cut to 64 characters, the upper bound for that
    // attribute; with no names, the common name is nimbreld.
    const std::string commonName = Names.empty() ? "nimbreld" : Names.front().substr(0, 64);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("nimbreld"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Issuer equals subject because the certificate signs itself.
    X509_set_issuer_name(x509, name);
    AddExtension(x509, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x509, NID_key_usage, "critical,digitalSignature");
    AddExtension(x509, NID_ext_key_usage, "serverAuth");
    AddExtension(x509, NID_subject_key_identifier, "hash");
    std::string alternatives;
    for (const std::string& dns : Names) {
        if (IsDnsName(dns)) {
            alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
        }
    }
    for (const std::string& address : Addresses) {
        // Addresses go in as given; the extension parser rejects one that is not an IP literal,
        // and AddExtension then throws.
        alternatives += (alternatives.empty() ? "IP:" : ",IP:") + address;
    }
    // With no alternative names, the extension is left out.
    if (!alternatives.empty()) {
        AddExtension(x509, NID_subject_alt_name, alternatives);
    }
    if (X509_sign(x509, key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("Cannot sign the certificate: " + OpensslError());
    }

    TTlsIdentity identity;
    const TBio certificatePem(BIO_new(BIO_s_mem()));
    const TBio keyPem(BIO_new(BIO_s_mem()));
    // The key is written without a cipher, so ReadKey can load it later without a passphrase.
    if (!certificatePem || !keyPem || PEM_write_bio_X509(certificatePem.get(), x509) != 1 ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        throw std::runtime_error("Cannot write the certificate: " + OpensslError());
    }
    char* data = nullptr;
    // The PEM text is copied out of the memory BIOs before they are freed on return.
    long length = BIO_get_mem_data(certificatePem.get(), &data);
    identity.CertificatePem.assign(data, static_cast<std::size_t>(length));
    length = BIO_get_mem_data(keyPem.get(), &data);
    identity.KeyPem.assign(data, static_cast<std::size_t>(length));
    identity.Fingerprint = CertificateFingerprint(x509);
    return identity;
}

TTlsIdentity StateTlsIdentity(const std::string& StateDir, const std::vector<std::string>& Names,
                              const std::vector<std::string>& Addresses, bool& Created) {
    const std::string certificatePath = StateDir + "/" + kStateCertificateFile;
    const std::string keyPath = StateDir + "/" + kStateKeyFile;
    Created = false;
    // Both files present means reading them, which throws on an unreadable or mismatched pair
    // rather than making a new one.
    if (access(certificatePath.c_str(), F_OK) == 0 && access(keyPath.c_str(), F_OK) == 0) {
        return ReadTlsIdentity(certificatePath, keyPath);
    }
    // Either file missing (a start that ended between the two writes): both are made anew.
    TTlsIdentity identity = MakeSelfSignedIdentity(Names, Addresses);
    // The key is written first; a stop before the certificate is written leaves that file missing,
    // and the next start makes both anew.
    WriteFile(keyPath, identity.KeyPem, 0600);
    WriteFile(certificatePath, identity.CertificatePem, 0644);
    Created = true;
    return identity;
}

std::vector<std::string> LocalHostNames() {
    std::vector<std::string> names;
    char host[256] = {};
    // Passing one byte less keeps the last byte zero, so the name ends with a zero even when
    // gethostname truncates it.
    if (gethostname(host, sizeof host - 1) == 0) {
        AddUnique(names, host);
        addrinfo hints{};
        // AI_CANONNAME asks for the canonical name; AddUnique drops it when it equals the host
        // name.
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
            if (found != nullptr && found->ai_canonname != nullptr) {
                AddUnique(names, found->ai_canonname);
            }
            freeaddrinfo(found);
        }
    }
    // localhost is added last unless it is already in the list.
    AddUnique(names, "localhost");
    return names;
}

std::vector<std::string> LocalHostAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        // Without interface data, the loopback addresses are still named.
        return {"127.0.0.1", "::1"};
    }
    for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (at->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        } else if (at->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) {
                continue;  // only meaningful with an interface, which a certificate cannot name
            }
            inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // Loopback addresses from the interfaces are included; repeats across interfaces are
        // dropped.
        AddUnique(addresses, text);
    }
    freeifaddrs(interfaces);
    return addresses;
}

bool ConfigureServerContext(SSL_CTX& Context, const TTlsIdentity& Identity) {
    SSL_CTX* context = &Context;
    // Older protocols are refused; renegotiation (and with it its denial of service) is off.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(
        context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    std::vector<TX509> certificates = ReadCertificates(Identity.CertificatePem);
    const TKey key = ReadKey(Identity.KeyPem);
    if (certificates.empty() || !key ||
        SSL_CTX_use_certificate(context, certificates[0].get()) != 1) {
        ERR_clear_error();
        return false;
    }
    for (std::size_t i = 1; i < certificates.size(); ++i) {
        // add1 also takes its own reference; the certificates after the first form the chain sent
        // to clients.
        if (SSL_CTX_add1_chain_cert(context, certificates[i].get()) != 1) {
            ERR_clear_error();
            return false;
        }
    }
    const bool ok =
        SSL_CTX_use_PrivateKey(context, key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
    // The error queue is cleared whatever the outcome, so no stale error reaches later OpenSSL
    // calls.
    ERR_clear_error();
    return ok;
}

}  // namespace nimbrel::service
