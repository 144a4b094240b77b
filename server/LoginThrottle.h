#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

// Slows down password guessing per peer address: each failure makes the next
// refusal wait longer, and a run of failures locks the address out for a while.
// The caller waits with a timer, so other sessions are never held up.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    struct Policy
    {
        int maxFailures = 5;
        std::chrono::milliseconds firstDelay{200};
        std::chrono::milliseconds maxDelay{5000};
        std::chrono::seconds lockout{300};
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Policy policy) : m_policy(policy) {}

    bool lockedOut(const std::string& peer, Clock::time_point now) const;
    // Counts a failure and returns how long to wait before answering it.
    std::chrono::milliseconds recordFailure(const std::string& peer, Clock::time_point now);
    void recordSuccess(const std::string& peer);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point last;
    };
    void prune(Clock::time_point now);

    Policy m_policy;
    std::unordered_map<std::string, Entry> m_peers;
};
