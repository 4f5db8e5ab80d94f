// The fingerprints the user trusted, kept in the viewer's settings (QSettings, organization
// "Tallowmere", application "Nimbrel", group "KnownHosts"): one value per service.
#pragma once

#include "tls/known_hosts.h"

namespace nimbrel {

class TSettingsKnownHosts final : public IKnownHosts {
  public:
    std::optional<std::string> Fingerprint(const std::string& Key) override;
    void Remember(const std::string& Key, const std::string& Fingerprint) override;
    void Forget(const std::string& Key) override;
};

}  // namespace nimbrel
