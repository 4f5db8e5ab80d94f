// The web console's signed-in browsers: a session is a random token the browser holds in an
// HttpOnly cookie, with a second random token (the CSRF token) that the page's script sends in
// a header with every request that changes something. A cross-site page can make the browser
// send the cookie (where SameSite does not stop it) but can never read the CSRF token.
//
// A session ends when it is signed out, after kIdle without a request, or kLifetime after the
// sign-in, whichever comes first. The number of sessions is bounded: past kMaxSessions the one
// used longest ago ends, so that sign-ins cannot grow the service without limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace nimbrel::service {

class TConsoleSessions {
  public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::minutes kIdle{30};
    static constexpr std::chrono::hours kLifetime{12};
    static constexpr std::size_t kMaxSessions = 256;

    explicit TConsoleSessions(TClock Now = std::chrono::steady_clock::now) : FNow(std::move(Now)) {}

    struct TSession {
        std::string Token;  // the cookie's value
        std::string Csrf;   // what the page sends back in a header
    };

    // A new session (the tokens are 256 random bits each, hex).
    TSession Begin();
    // The session of Token when it is still valid (its idle time starts again); none otherwise.
    std::optional<TSession> Find(const std::string& Token);
    // Ends the session of Token, if any.
    void End(const std::string& Token);
    std::size_t Count();

  private:
    struct TState {
        std::string Csrf;
        std::chrono::steady_clock::time_point Begun;
        std::chrono::steady_clock::time_point LastUsed;
    };

    bool Expired(const TState& State, std::chrono::steady_clock::time_point Now) const;

    TClock FNow;
    std::mutex FLock;  // protects FSessions
    std::unordered_map<std::string, TState> FSessions;
};

// 32 random bytes from the system's generator, as 64 hex digits. Raises when it fails.
std::string RandomToken();

}  // namespace nimbrel::service
