#ifndef VV_LENSD_SESSIONS_H
#define VV_LENSD_SESSIONS_H

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "users.h"

// A cookie is the page's (set by the login, HttpOnly); a bearer token is a script's. Neither
// is accepted as the other, so a token pasted into a script never works as a cookie.
enum class TokenKind { kCookie, kBearer };

constexpr std::chrono::hours kSessionLifetime{12};

// 32 random bytes in hex, from the kernel's generator: a token, a lease's id.
std::string RandomToken();

struct Session {
    std::string user;
    Role role = Role::kViewer;
};

// Who has logged in, by random token; kept in memory only, so a restart logs everyone out.
class Sessions {
  public:
    std::string Open(const User& user, TokenKind kind);
    std::optional<Session> Find(const std::string& token, TokenKind kind);
    void Close(const std::string& token);

  private:
    struct Entry {
        Session session;
        TokenKind kind;
        std::chrono::steady_clock::time_point expires;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// Failed logins from one address make it wait longer each time: its failed answer is held
// back by the delay, and an attempt made before the delay ends is refused unchecked.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    // How long the address must still wait before its next attempt is checked.
    Clock::duration Wait(const std::string& address);
    // Records a failure and answers how long its answer is held back.
    Clock::duration Failed(const std::string& address);
    void Succeeded(const std::string& address);

  private:
    struct Record {
        int failures = 0;
        Clock::time_point nextAttempt;
    };
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

#endif
