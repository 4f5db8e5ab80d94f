/*
 * Builds the key a trusted fingerprint is stored under, and keeps fingerprints in a map for tests,
 * one per key, so a second Remember for a key replaces the first.
 */
#include "tls/known_hosts.h"

#include "rtl/ascii_text.h"

namespace nimbrel {

namespace {
constexpr int kDefaultServicePort = 8702;
}

std::string KnownHostKey(std::string_view Host, int Port) {
    // The brackets are stripped first so "[FE80::1]" and "fe80::1" reach the same key.
    if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') {
        Host = Host.substr(1, Host.size() - 2);
    }
    std::string key = AsciiLowerCase(Host);
    if (Port == kDefaultServicePort) {
        return key;
    }
    // An IPv6 host is bracketed before ":port" is added, so the port stays apart from the
    // address's own colons.
    if (key.find(':') != std::string::npos) {
        key = "[" + key + "]";
    }
    return key + ":" + std::to_string(Port);
}

std::optional<std::string> TMemoryKnownHosts::Fingerprint(const std::string& Key) {
    const auto found = FHosts.find(Key);
    if (found == FHosts.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TMemoryKnownHosts::Remember(const std::string& Key, const std::string& Fingerprint) {
    FHosts[Key] = Fingerprint;
}

void TMemoryKnownHosts::Forget(const std::string& Key) {
    FHosts.erase(Key);
}

}  // namespace nimbrel
