/*
 * Keeps the console's sessions in a map from cookie token to its CSRF token and two times, all
 * under FLock. Begin first prunes expired entries and, at the bound, evicts the least recently
 * used entry before adding the new one. Find checks expiry only when a token is looked up and
 * restarts its idle time. The injected clock FNow is always called before the lock is taken.
 */
#include "web_console/console_sessions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace nimbrel::service {

// Each byte becomes two lowercase hex digits, high nibble first: 0x3f gives "3f", so the 32 bytes
// give 64 characters.
std::string RandomToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("The system's random generator failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof bytes);
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

bool TConsoleSessions::Expired(const TState& State,
                               std::chrono::steady_clock::time_point Now) const {
    // Either bound ends a session: one used every minute still expires 12 hours after Begun, and
    // one idle for exactly kIdle already counts as expired.
    return Now - State.LastUsed >= kIdle || Now - State.Begun >= kLifetime;
}

TConsoleSessions::TSession TConsoleSessions::Begin() {
    // Both tokens are drawn before the lock is taken; if the generator fails, the exception leaves
    // the map untouched.
    TSession session{RandomToken(), RandomToken()};
    const auto now = FNow();
    std::lock_guard lock(FLock);
    std::erase_if(FSessions, [&](const auto& Entry) { return Expired(Entry.second, now); });
    // Pruning comes first, so only live sessions count; at 256, the one with the oldest LastUsed
    // is erased, and the map never exceeds kMaxSessions.
    if (FSessions.size() >= kMaxSessions) {
        const auto oldest = std::min_element(
            FSessions.begin(), FSessions.end(),
            [](const auto& a, const auto& b) { return a.second.LastUsed < b.second.LastUsed; });
        FSessions.erase(oldest);
    }
    FSessions.emplace(session.Token, TState{session.Csrf, now, now});
    return session;
}

std::optional<TConsoleSessions::TSession> TConsoleSessions::Find(const std::string& Token) {
    const auto now = FNow();
    std::lock_guard lock(FLock);
    const auto found = FSessions.find(Token);
    if (found == FSessions.end()) {
        return std::nullopt;
    }
    if (Expired(found->second, now)) {
        FSessions.erase(found);
        return std::nullopt;
    }
    // A successful lookup restarts the idle time but not the lifetime.
    found->second.LastUsed = now;
    return TSession{Token, found->second.Csrf};
}

void TConsoleSessions::End(const std::string& Token) {
    std::lock_guard lock(FLock);
    FSessions.erase(Token);
}

std::size_t TConsoleSessions::Count() {
    std::lock_guard lock(FLock);
    return FSessions.size();
}

}  // namespace nimbrel::service
