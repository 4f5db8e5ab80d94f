// Mail through libcurl's SMTP: plain, STARTTLS (required, not merely tried) or TLS from the
// first byte, as the settings say; AUTH LOGIN or any SASL mechanism the server offers, with the
// settings' user and password. The message is MIME: a plain-text body and, for reports, the
// report file attached.
#pragma once

#include "mail/mailer.h"

namespace nimbrel::service {

class TCurlMailer final : public IMailer {
  public:
    void Send(const TEmailSettings& Settings, const TMailMessage& Message) override;
};

// The angle-bracketed address SMTP needs from "Name <a@b>" or "a@b"; raises std::runtime_error
// for an address that carries a line break or is empty (it would end the header it is put in).
std::string EnvelopeAddress(const std::string& Address);

}  // namespace nimbrel::service
