// Outgoing mail: test messages and reports sent by e-mail.
#pragma once

#include <string>

#include "settings/email_settings.h"

namespace nimbrel::service {

struct TMailMessage {
    std::string To;
    std::string Subject;
    std::string Body;  // plain text
    // An attached file, when AttachmentName is not empty.
    std::string AttachmentName;
    std::string AttachmentType;  // its media type, "text/csv" say
    std::string Attachment;
};

class IMailer {
  public:
    virtual ~IMailer() = default;
    // Sends Message through the server of Settings; raises std::runtime_error with the reason
    // when it cannot.
    virtual void Send(const TEmailSettings& Settings, const TMailMessage& Message) = 0;
};

}  // namespace nimbrel::service
