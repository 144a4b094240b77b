#pragma once

#include <QHostAddress>

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Who holds the slots of the table of connections not logged in: an address, and the
// networks it lies in, widest first (IPv4 /16 and /24; IPv6 /48 and /64; an
// IPv4-mapped address as IPv4). A flood that rotates over many addresses stays inside
// a few networks, while each of its addresses holds as little as a user's, so the
// table is shared out by network before it is by address.
struct PeerKey
{
    std::string address;
    std::string wide;
    std::string narrow;
};
PeerKey peerKey(const QHostAddress& address);

// One connection not logged in, as the choice of who gives way sees it.
struct PendingEntry
{
    const PeerKey* key = nullptr;
    bool hashing = false;      // its password is being hashed: it never gives way
    bool loginWaiting = false; // its Login waits for its check or for the check's result
    bool loginSent = false;    // a Login of it has arrived, answered or not
    bool young = false;        // accepted within the grace a newcomer has to send its Login
    int failures = 0;          // failed logins counted against its address
};

// How much a connection's holders hold, widest first; compared in that order.
struct Holding
{
    int wide = 0;
    int narrow = 0;
    int address = 0;
    auto operator<=>(const Holding&) const = default;
};

// The table is full and a connection from newcomer arrives: which entry of table
// (oldest first) gives way, or none, when the newcomer is to be closed. An address
// that holds no connection always gets one (unless every other is being hashed);
// the one that gives way comes from the holders that hold the most.
std::optional<std::size_t> chooseToGiveWay(const std::vector<PendingEntry>& table, const PeerKey& newcomer);
