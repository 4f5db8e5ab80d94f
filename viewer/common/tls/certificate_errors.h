// The viewer refuses a service whose certificate it cannot trust. The windows ask the user about
// an unknown certificate and warn about a changed one; both carry what the user must compare.
#pragma once

#include <stdexcept>
#include <string>

namespace nimbrel {

class ECertificateError : public std::runtime_error {
  public:
    ECertificateError(const std::string& Message, std::string HostKey, std::string Fingerprint)
        : std::runtime_error(Message),
          FHostKey(std::move(HostKey)),
          FFingerprint(std::move(Fingerprint)) {}
    // The name the service's certificate is remembered by (KnownHostKey).
    const std::string& HostKey() const { return FHostKey; }
    // The SHA-256 fingerprint of the certificate the service presented.
    const std::string& Fingerprint() const { return FFingerprint; }

  private:
    std::string FHostKey;
    std::string FFingerprint;
};

// No certificate authority the system trusts vouches for the certificate, and the user has not
// trusted it yet: the windows show the fingerprint and ask.
class ECertificateUnknown : public ECertificateError {
  public:
    using ECertificateError::ECertificateError;
};

// The user trusted another certificate for this service: someone may be in between.
class ECertificateChanged : public ECertificateError {
  public:
    ECertificateChanged(const std::string& Message, std::string HostKey, std::string Fingerprint,
                        std::string Remembered)
        : ECertificateError(Message, std::move(HostKey), std::move(Fingerprint)),
          FRemembered(std::move(Remembered)) {}
    const std::string& Remembered() const { return FRemembered; }

  private:
    std::string FRemembered;
};

}  // namespace nimbrel
