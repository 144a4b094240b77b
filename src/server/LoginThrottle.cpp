/*
 * Counts failed and running password checks per address and per address with name, and lines
 * checks up per address. A begin() that returns true puts one check in flight on both entries, and
 * one recordFailure() or recordSuccess() must take it off again; lockedOutFor() reads the same
 * entries to decide on a refusal. In the queue, a start that has run must be followed by done(),
 * which launches the next. Nothing here locks, so calls must come from one thread at a time.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace {
std::string nameKey(const std::string& peer, const std::string& name)
{
    return peer + '\0' + name;
}

bool isLoopback(const std::string& address)
{
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}
} // namespace

const LoginThrottle::Entry* LoginThrottle::find(const std::string& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool LoginThrottle::lockedOut(const std::string& peer, const std::string& name, Clock::time_point now) const
{
    return lockedOutFor(peer, name, now) > std::chrono::seconds(0);
}

std::chrono::seconds LoginThrottle::lockedOutFor(const std::string& peer, const std::string& name,
                                                 Clock::time_point now) const
{
    Clock::duration longest{0};
    const auto wait = [&](const Entry* e, int max) {
        if (!e)
            return;
        // Running checks count as failures here. With a maximum of 5 and a lockout of 300 s, 5
        // failures, the last 100 s ago, leave 200 s; 3 failures plus 2 running checks give the
        // full 300 s.
        const int failures = now - e->last < m_policy.lockout ? e->failures : 0;
        if (failures + e->inFlight < max)
            return;
        const Clock::duration left = failures >= max ? m_policy.lockout - (now - e->last) : m_policy.lockout;
        longest = std::max(longest, left);
    };
    wait(find(nameKey(peer, name)), m_policy.maxFailures);
    if (!isLoopback(peer))
        wait(find(peer), m_policy.maxFailures * m_policy.addressFactor);
    // Rounded up because lockedOut() tests for more than zero: 0.2 s left cut down to 0 would end
    // the lock-out early.
    return std::chrono::ceil<std::chrono::seconds>(longest);
}

bool LoginThrottle::begin(const std::string& peer, const std::string& name, Clock::time_point now)
{
    if (lockedOut(peer, name, now))
        return false;
    prune(now);
    for (const std::string& key : {peer, nameKey(peer, name)}) {
        Entry& e = m_entries[key];
        // An old run of failures is forgotten once its lock-out window has passed.
        if (e.failures > 0 && now - e.last >= m_policy.lockout)
            e.failures = 0;
        ++e.inFlight;
    }
    return true;
}

std::chrono::milliseconds LoginThrottle::recordFailure(const std::string& peer, const std::string& name,
                                                       Clock::time_point now)
{
    int failures = 0;
    for (const std::string& key : {peer, nameKey(peer, name)}) {
        Entry& e = m_entries[key];
        e.inFlight = std::max(0, e.inFlight - 1);
        if (e.failures > 0 && now - e.last >= m_policy.lockout)
            e.failures = 0;
        ++e.failures;
        e.last = now;
        failures = std::max(failures, e.failures);
    }
    // The higher of the two counts sets the delay. With the default policy 1 failure waits 200 ms,
    // 3 wait 800 ms, and 6 reach 6400 ms, cut to 5000. Stopping at the maximum also keeps a long
    // run from overflowing the doubling.
    auto delay = m_policy.firstDelay;
    for (int i = 1; i < failures && delay < m_policy.maxDelay; ++i)
        delay *= 2;
    return std::min(delay, m_policy.maxDelay);
}

int LoginThrottle::failures(const std::string& peer) const
{
    const Entry* e = find(peer);
    return e ? e->failures : 0;
}

int LoginThrottle::clear(const std::string& addressOrName)
{
    // Checks under way keep their entries (with no failures) so that their ends still add up.
    const auto forget = [this](std::unordered_map<std::string, Entry>::iterator it) {
        if (it->second.inFlight > 0) {
            it->second.failures = 0;
            return std::next(it);
        }
        return m_entries.erase(it);
    };
    int cleared = 0;
    // The trailing NUL makes the prefix match whole addresses: one that is merely the start of a
    // longer address does not catch the names under it.
    const std::string asAddress = addressOrName + '\0';
    const std::string asName = '\0' + addressOrName;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const std::string& key = it->first;
        const std::size_t nul = key.find('\0');
        if (key == addressOrName || key.starts_with(asAddress)) {
            cleared += it->second.failures > 0;
            it = forget(it);
        } else if (nul != std::string::npos && key.ends_with(asName) && nul + asName.size() == key.size()) {
            // The address total shrinks by this name's count: 7 failures with 3 from this name
            // leave 4. It has to happen before forget(), which zeroes or erases the count being
            // subtracted.
            cleared += it->second.failures > 0;
            if (const auto address = m_entries.find(key.substr(0, nul)); address != m_entries.end())
                address->second.failures = std::max(0, address->second.failures - it->second.failures);
            it = forget(it);
        } else {
            ++it;
        }
    }
    return cleared;
}

void LoginThrottle::recordSuccess(const std::string& peer, const std::string& name)
{
    int cleared = 0;
    if (const auto it = m_entries.find(nameKey(peer, name)); it != m_entries.end()) {
        cleared = it->second.failures;
        m_entries.erase(it);
    }
    if (const auto it = m_entries.find(peer); it != m_entries.end()) {
        Entry& e = it->second;
        e.inFlight = std::max(0, e.inFlight - 1);
        // Only this name's share comes off, so guesses at other names still count: 6 with 2 from
        // this name leave 4.
        e.failures = std::max(0, e.failures - cleared);
        if (e.failures == 0 && e.inFlight == 0)
            m_entries.erase(it);
    }
}

void LoginThrottle::prune(Clock::time_point now)
{
    // Bounded memory under a flood of addresses: drop entries whose window is over. A
    // look goes over every entry, so it comes once they have doubled since the last
    // one, or a minute after it: at every check it held up the whole server.
    if (m_entries.size() < PruneFrom || (m_entries.size() < m_pruneAt && now - m_lastPrune < std::chrono::minutes(1)))
        return;
    std::erase_if(m_entries,
                  [&](const auto& kv) { return kv.second.inFlight == 0 && now - kv.second.last >= m_policy.lockout; });
    // 5000 entries left put the next look at 10000; a small remainder falls back to PruneFrom.
    m_pruneAt = std::max(PruneFrom, 2 * m_entries.size());
    m_lastPrune = now;
}

std::string waitInWords(std::chrono::seconds wait)
{
    const auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (wait < std::chrono::minutes(1))
        return count(wait.count(), "second");
    return count(std::chrono::ceil<std::chrono::minutes>(wait).count(), "minute");
}

bool LoginQueue::enqueue(const std::string& address, const void* owner, std::function<void()> start)
{
    auto& queue = m_queues[address];
    // An address without a queue passes even at the bound, so m_pending can exceed m_max. A
    // refusal needs a non-empty queue, so the entry made by the lookup above is not left behind
    // empty.
    if (m_pending >= m_max && !queue.empty())
        return false;
    ++m_pending;
    queue.push_back({owner, std::move(start)});
    if (queue.size() == 1) {
        // start may call done() at once, which pops and destroys the queued copy.
        std::function<void()> first = queue.front().start;
        // The queue must not be touched after this call: a done() from inside may erase it and
        // leave the reference dangling.
        first();
    }
    return true;
}

void LoginQueue::done(const std::string& address)
{
    const auto it = m_queues.find(address);
    if (it == m_queues.end() || it->second.empty())
        return;
    --m_pending;
    it->second.pop_front();
    if (it->second.empty()) {
        m_queues.erase(it);
        return;
    }
    std::function<void()> next = it->second.front().start;
    next();
}

void LoginQueue::withdraw(const std::string& address, const void* owner)
{
    const auto it = m_queues.find(address);
    if (it == m_queues.end() || it->second.size() < 2)
        return;
    // The front has started: done() ends it.
    const auto removed = std::erase_if(
        it->second, [&, first = &it->second.front()](const Check& c) { return &c != first && c.owner == owner; });
    // The front stays, so the queue cannot become empty here and its map entry needs no cleanup.
    m_pending -= removed;
}
