#include "LoginThrottle.h"

#include <algorithm>

bool LoginThrottle::lockedOut(const std::string& peer, Clock::time_point now) const
{
    const auto it = m_peers.find(peer);
    return it != m_peers.end() && it->second.failures >= m_policy.maxFailures && now - it->second.last < m_policy.lockout;
}

std::chrono::milliseconds LoginThrottle::recordFailure(const std::string& peer, Clock::time_point now)
{
    prune(now);
    Entry& e = m_peers[peer];
    // An old run of failures is forgotten once its lock-out window has passed.
    if (e.failures > 0 && now - e.last >= m_policy.lockout)
        e.failures = 0;
    ++e.failures;
    e.last = now;
    auto delay = m_policy.firstDelay;
    for (int i = 1; i < e.failures && delay < m_policy.maxDelay; ++i)
        delay *= 2;
    return std::min(delay, m_policy.maxDelay);
}

void LoginThrottle::recordSuccess(const std::string& peer)
{
    m_peers.erase(peer);
}

void LoginThrottle::prune(Clock::time_point now)
{
    // Bounded memory under a flood of addresses: drop entries whose window is over.
    if (m_peers.size() < 4096)
        return;
    std::erase_if(m_peers, [&](const auto& kv) { return now - kv.second.last >= m_policy.lockout; });
}
