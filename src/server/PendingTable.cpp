#include "PendingTable.h"

#include <string_view>
#include <unordered_map>

PeerKey peerKey(const QHostAddress& address)
{
    PeerKey key;
    key.address = address.toString().toStdString();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        key.wide = std::to_string(ipv4 >> 16);
        key.narrow = std::to_string(ipv4 >> 8);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        const char* bytes = reinterpret_cast<const char*>(ipv6.c);
        key.wide = std::string(bytes, 6);
        key.narrow = std::string(bytes, 8);
    } else {
        key.wide = key.narrow = key.address;
    }
    return key;
}

std::optional<std::size_t> chooseToGiveWay(const std::vector<PendingEntry>& table, const PeerKey& newcomer)
{
    std::unordered_map<std::string_view, int> wide, narrow, address;
    for (const PendingEntry& e : table) {
        ++wide[e.key->wide];
        ++narrow[e.key->narrow];
        ++address[e.key->address];
    }
    const auto count = [](const std::unordered_map<std::string_view, int>& held, const std::string& holder) {
        const auto it = held.find(holder);
        return it == held.end() ? 0 : it->second;
    };
    const auto holdingOf = [&](const PeerKey& k) {
        return Holding{count(wide, k.wide), count(narrow, k.narrow), count(address, k.address)};
    };
    // Among equal holders the lowest gives way first: one waiting for nothing (no
    // Login, or a refusal's delay: a flood's connections sit there), then one whose
    // Login is queued, and last an address's only connection that has not yet had
    // the time to send its Login; it would otherwise give way to the very next flood
    // connection, whose Login arrives with it.
    const auto standing = [](const PendingEntry& e, int ofItsAddress) {
        if (!e.loginSent && e.young && ofItsAddress == 1)
            return 2;
        return e.loginWaiting ? 1 : 0;
    };
    std::optional<std::size_t> victim;
    Holding most;
    int victimStanding = 0;
    int victimFailures = 0;
    // Oldest first, and only a better one replaces it: among equals the oldest goes.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PendingEntry& e = table[i];
        if (e.hashing)
            continue;
        const Holding h = holdingOf(*e.key);
        const int s = standing(e, h.address);
        const bool better = !victim || h > most ||
                            (h == most && (s != victimStanding ? s < victimStanding : e.failures > victimFailures));
        if (better) {
            victim = i;
            most = h;
            victimStanding = s;
            victimFailures = e.failures;
        }
    }
    if (!victim)
        return std::nullopt;
    // A newcomer whose holders hold as much as any is closed: it would only push out an equal.
    const Holding own = holdingOf(newcomer);
    if (own.address > 0 && own >= most)
        return std::nullopt;
    return victim;
}
