#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

// Slows down password guessing per peer address: each failure makes the next
// refusal wait longer, and a run of failures locks the address out for a while.
// Failures count per (address, name), so one user's success clears no one
// else's, and per address in all, so spreading guesses over names gains little.
// A check under way counts as a failure until it is known, so parallel
// connections cannot slip guesses in ahead of the count.
// A loopback address has no cap over all names: behind it may be every user of a
// tunnel or of the machine, and an administrator there can lift any lock-out.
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
        int addressFactor = 4; // an address is locked out after maxFailures times this, over all names
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Policy policy) : m_policy(policy) {}

    bool lockedOut(const std::string& peer, const std::string& name, Clock::time_point now) const;
    // How long the lock-out lasts yet, rounded up (zero when there is none). Checks
    // under way that tip the count give the whole window: that is the wait if one fails.
    std::chrono::seconds lockedOutFor(const std::string& peer, const std::string& name, Clock::time_point now) const;
    // A check of name from peer begins; false (nothing counted) when it is locked out.
    bool begin(const std::string& peer, const std::string& name, Clock::time_point now);
    // Ends a begun check as a failure and returns how long to wait before answering it.
    std::chrono::milliseconds recordFailure(const std::string& peer, const std::string& name, Clock::time_point now);
    // Ends a begun check as a success: clears this name's failures from this address.
    void recordSuccess(const std::string& peer, const std::string& name);
    // The failures counted against peer over all names.
    int failures(const std::string& peer) const;
    // Forgets the failures of an address (all its names), or of an account name
    // (from every address); how many entries went.
    int clear(const std::string& addressOrName);

private:
    struct Entry
    {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point last;
    };
    const Entry* find(const std::string& key) const;
    void prune(Clock::time_point now);

    static constexpr std::size_t PruneFrom = 4096;
    Policy m_policy;
    // Keyed by address alone, and by address, NUL, name.
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_pruneAt = 0;
    Clock::time_point m_lastPrune{};
};

// "4 minutes", "1 minute", "30 seconds": a wait in words, rounded up to whole minutes
// from one minute up.
std::string waitInWords(std::chrono::seconds wait);

// Password checks waiting for a worker: one at a time per address, so parallel
// connections from one address are checked in turn. Past a bound in all, only an
// address with no check of its own is let in: one that queues many is refused
// rather than keeping others out.
class LoginQueue
{
public:
    explicit LoginQueue(std::size_t maxPending = 16) : m_max(maxPending) {}

    // False when refused. Otherwise start runs now, or after done() for the
    // address's earlier checks.
    bool enqueue(const std::string& address, const void* owner, std::function<void()> start);
    // The check that start began for address is over.
    void done(const std::string& address);
    // owner has gone: its checks that have not started are dropped.
    void withdraw(const std::string& address, const void* owner);
    std::size_t pending() const { return m_pending; }

private:
    struct Check
    {
        const void* owner;
        std::function<void()> start;
    };
    std::size_t m_max;
    std::size_t m_pending = 0;
    // The front of each queue is the running check.
    std::unordered_map<std::string, std::deque<Check>> m_queues;
};
