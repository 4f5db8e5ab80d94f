// The certificates the user chose to trust, one SHA-256 fingerprint per service, as ssh keeps
// its known hosts. The viewer keeps them in its settings; tests keep them in memory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The name a service is remembered by: the host in lower case, with ":port" when the port is not
// the service's default one (an IPv6 address is then bracketed).
std::string KnownHostKey(std::string_view Host, int Port);

class IKnownHosts {
  public:
    virtual ~IKnownHosts() = default;
    virtual std::optional<std::string> Fingerprint(const std::string& Key) = 0;
    virtual void Remember(const std::string& Key, const std::string& Fingerprint) = 0;
    virtual void Forget(const std::string& Key) = 0;
};

class TMemoryKnownHosts final : public IKnownHosts {
  public:
    std::optional<std::string> Fingerprint(const std::string& Key) override;
    void Remember(const std::string& Key, const std::string& Fingerprint) override;
    void Forget(const std::string& Key) override;

  private:
    std::map<std::string, std::string> FHosts;
};

}  // namespace nimbrel
