// Who gives way when the table of connections not logged in is full: the holders
// that hold the most give way, by network before by address, and an address's only
// connection has its time to send its Login.
#include "PendingTable.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

PeerKey key(const char* address)
{
    return peerKey(QHostAddress(QString::fromLatin1(address)));
}

TEST(PendingTable, AnAddressLiesInItsNetworks)
{
    const PeerKey a = key("10.1.2.3");
    EXPECT_EQ(a.address, "10.1.2.3");
    EXPECT_EQ(a.narrow, key("10.1.2.200").narrow) << "one /24";
    EXPECT_NE(a.narrow, key("10.1.3.3").narrow);
    EXPECT_EQ(a.wide, key("10.1.200.3").wide) << "one /16";
    EXPECT_NE(a.wide, key("10.2.2.3").wide);
    const PeerKey mapped = key("::ffff:10.1.2.3");
    EXPECT_EQ(mapped.wide, a.wide) << "an IPv4-mapped address is its IPv4 one";
    EXPECT_EQ(mapped.narrow, a.narrow);

    const PeerKey b = key("2001:db8:1:2::5");
    EXPECT_EQ(b.narrow, key("2001:db8:1:2:ffff:1:2:3").narrow) << "one /64";
    EXPECT_NE(b.narrow, key("2001:db8:1:3::5").narrow);
    EXPECT_EQ(b.wide, key("2001:db8:1:ff::5").wide) << "one /48";
    EXPECT_NE(b.wide, key("2001:db8:2:2::5").wide);
    // Only mapped addresses are folded into IPv4; the IPv6 loopback stays apart from 127.0.0.1.
    EXPECT_NE(key("::1").wide, key("127.0.0.1").wide);
}

// A connection of the table, oldest first; its flags as the server sees them.
struct Held
{
    // The helpers below fill this struct by position, so the order of the fields matters: a new
    // one in the middle would silently shift their flags.
    const char* address;
    bool hashing = false;
    bool loginWaiting = false;
    bool loginSent = false;
    bool young = false;
    int failures = 0;
};

Held idle(const char* a)
{
    return {a};
}
// Its Login has arrived and waits for its password check.
Held queued(const char* a)
{
    return {a, false, true, true};
}
// Still counts as waiting while its password is being hashed, so hashing alone sets it apart from
// a queued one.
Held hashing(const char* a)
{
    return {a, true, true, true};
}
Held justAccepted(const char* a)
{
    return {a, false, false, false, true};
}
// Young although its Login was already sent and refused. The tests expect it to go before a queued
// one, so being young does not protect it by itself.
Held inRefusalDelay(const char* a)
{
    return {a, false, false, true, true};
}
// Built on queued, so that entries compared with each other differ in their failures and not in
// their state.
Held failing(const char* a, int failures)
{
    Held h = queued(a);
    h.failures = failures;
    return h;
}

// Entries go in by the order of held, so the index returned is also the position in the case's
// list. No value means that the newcomer is turned away.
std::optional<std::size_t> choose(const std::vector<Held>& held, const char* newcomer)
{
    std::deque<PeerKey> keys; // stays in place while entries point into it
    std::vector<PendingEntry> table;
    for (const Held& h : held) {
        keys.push_back(key(h.address));
        table.push_back(PendingEntry{.key = &keys.back(),
                                     .hashing = h.hashing,
                                     .loginWaiting = h.loginWaiting,
                                     .loginSent = h.loginSent,
                                     .young = h.young,
                                     .failures = h.failures});
    }
    const PeerKey own = key(newcomer);
    return chooseToGiveWay(table, own);
}

constexpr std::optional<std::size_t> Refused = std::nullopt;

TEST(PendingTable, TheHoldersThatHoldTheMostGiveWay)
{
    const struct
    {
        const char* what;
        std::vector<Held> table;
        const char* newcomer;
        std::optional<std::size_t> givesWay;
    } cases[] = {
        {"the address that holds the most",
         {queued("10.0.0.1"), queued("10.0.0.2"), queued("10.0.0.2")},
         "10.0.0.3",
         1},
        {"an address holding as many as any is refused", {queued("10.0.0.1"), queued("10.0.0.2")}, "10.0.0.2", Refused},
        {"an address holding one gets in against a network holding more",
         {queued("10.9.0.1"), queued("10.9.0.2"), queued("10.9.0.3"), queued("10.1.0.1")},
         "10.1.0.1",
         0},
        // A flood that rotates over addresses holds one slot each, fewer than an
        // office that logs two users in through one address.
        {"a flood's network before an address holding two",
         {queued("10.1.1.1"), queued("10.1.1.1"), queued("10.9.0.1"), queued("10.9.1.2"), queued("10.9.2.3")},
         "10.9.3.4",
         2},
        {"within the widest network, the /24 that holds the most",
         {queued("10.9.1.1"), queued("10.9.2.1"), queued("10.9.2.2"), queued("10.9.3.1")},
         "10.9.4.1",
         1},
        {"the flood's own newcomer pushes out the flood",
         {queued("10.9.0.1"), justAccepted("10.1.0.1"), queued("10.9.0.2")},
         "10.9.0.3",
         0},
        {"IPv6: one /64 is one holder",
         {queued("2001:db8:0:1::1"), queued("2001:db8:0:2::1"), queued("2001:db8:0:2::2")},
         "2001:db8:0:3::1",
         1},
        {"a password being hashed never gives way",
         {hashing("10.0.0.2"), hashing("10.0.0.2"), queued("10.0.0.1")},
         "10.0.0.3",
         2},
        {"an address with none gets in though only a smaller holder may give way",
         {hashing("10.9.0.1"), hashing("10.9.0.2"), queued("10.1.0.1")},
         "10.9.0.3",
         2},
        {"and is closed when every one is being hashed",
         {hashing("10.9.0.1"), hashing("10.1.0.1")},
         "10.2.0.1",
         Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose(c.table, c.newcomer), c.givesWay) << c.what;
}

// Here the holders that may give way hold equally much, so the state of the entries decides. One
// that waits for nothing goes first, then the queued one with more failures, then the older; an
// address's only fresh connection goes last. An idle entry without failures therefore goes before
// a queued one with nine, and seven failures go before two despite the younger age. Two fresh
// entries from one address lose that protection.
TEST(PendingTable, AmongEqualsTheOneWaitingForNothingGoesAndAFreshOneLast)
{
    const struct
    {
        const char* what;
        std::vector<Held> table;
        std::optional<std::size_t> givesWay;
    } cases[] = {
        {"the oldest", {queued("10.0.0.1"), queued("10.0.0.2")}, 0},
        {"no Login yet, past its time to send one", {queued("10.0.0.1"), idle("10.0.0.2")}, 1},
        {"in a refusal's delay", {queued("10.0.0.1"), inRefusalDelay("10.0.0.2")}, 1},
        {"a queued Login before an address's only fresh connection", {justAccepted("10.0.0.1"), queued("10.0.0.2")}, 1},
        {"a fresh one is no address's only one",
         {queued("10.0.0.1"), justAccepted("10.0.0.2"), justAccepted("10.0.0.2"), queued("10.0.0.3"),
          queued("10.0.0.3")},
         1},
        {"fresh ones give way in turn, oldest first: a newcomer always gets a slot",
         {justAccepted("10.0.0.1"), justAccepted("10.0.0.2")},
         0},
        {"the address with the most failed logins", {failing("10.0.0.1", 2), failing("10.0.0.2", 7)}, 1},
        {"one waiting for nothing before a queued Login with more failures",
         {failing("10.0.0.1", 9), idle("10.0.0.2")},
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose(c.table, "10.0.0.9"), c.givesWay) << c.what;
}

} // namespace
