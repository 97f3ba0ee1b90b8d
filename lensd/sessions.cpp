/*
 * Keeps two tables in memory, each under its own mutex: the open sessions by token, and the failed
 * logins by address. Neither has a timer; old entries are swept when a new one is added, by Open
 * and by Failed.
 */
#include "sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto kFirstDelay = std::chrono::milliseconds(500);
constexpr auto kLongestDelay = std::chrono::seconds(10);
constexpr auto kForgetFailuresAfter = std::chrono::minutes(15);

}  // namespace

std::string RandomToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    // The kernel may give fewer bytes than asked for, or none when a signal interrupts it. The
    // loop ends only when all 32 are filled, so no token is built from unset bytes.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    std::string token;
    char hex[3];
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

std::string Sessions::Open(const User& user, TokenKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = it->second.expires < now ? entries_.erase(it) : std::next(it);
    }
    std::string token = RandomToken();
    entries_[token] = Entry{Session{user.name, user.role}, kind, now + kSessionLifetime};
    return token;
}

std::optional<Session> Sessions::Find(const std::string& token, TokenKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    // A token of the other kind is answered just like an unknown one. The expiry is checked here
    // too, because Open may not have swept the entry yet.
    if (it == entries_.end() || it->second.kind != kind ||
        it->second.expires < std::chrono::steady_clock::now()) {
        return std::nullopt;
    }
    return it->second.session;
}

void Sessions::Close(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(token);
}

LoginThrottle::Clock::duration LoginThrottle::Wait(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = records_.find(address);
    const auto now = Clock::now();
    if (it == records_.end() || it->second.nextAttempt <= now) {
        return Clock::duration::zero();
    }
    return it->second.nextAttempt - now;
}

LoginThrottle::Clock::duration LoginThrottle::Failed(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto it = records_.begin(); it != records_.end();) {
        // The count outlives the delay by 15 minutes, so a failure soon after a wait still
        // lengthens the next one.
        it = it->second.nextAttempt + kForgetFailuresAfter < now ? records_.erase(it) : std::next(it);
    }
    Record& record = records_[address];
    // The cap bounds the shift below to 15 places. The delays run 500 ms, 1, 2, 4 and 8 s, then 10
    // s from the sixth failure on.
    record.failures = std::min(record.failures + 1, 16);
    const Clock::duration delay =
        std::min<Clock::duration>(kFirstDelay * (1 << (record.failures - 1)), kLongestDelay);
    record.nextAttempt = now + delay;
    return delay;
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(address);
}
