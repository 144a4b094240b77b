/*
 * Checks how accounts are stored, how passwords are hashed and how logins are slowed, locked out
 * and queued. The store tests work on a real SQLite file in a fresh directory, while the hash,
 * throttle and queue tests need no file. The throttle tests pass their own points in time, counted
 * from one t0, so a window of minutes passes without a wait. There each attempt starts with
 * begin(), which may refuse it, and ends in recordFailure() or recordSuccess(). The queue test
 * runs its jobs inside the calls that start them, so the order of starts can be compared directly.
 */
#include "AccountStore.h"
#include "LoginThrottle.h"
#include "PasswordHash.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The database already holds a table, agent_data, when a test starts: the store is given an
// existing file, and a test can see whether account work left other tables alone.
class Accounts : public ::testing::Test
{
protected:
    // A directory of the test's own, so that runs at once never share a file.
    void SetUp() override
    {
        std::string dir = (std::filesystem::temp_directory_path() / "accounts-XXXXXX").string();
        // mkdtemp writes the final name over the six X's in place, so it needs the string's own
        // writable buffer.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        // Set only once the directory exists. If mkdtemp fails, the ASSERT leaves SetUp with m_dir
        // empty, and TearDown then removes nothing.
        m_dir = dir;
        m_path = m_dir / "menu.db";
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        // Opening alone may leave no content on disk, as SQLite writes a new database lazily.
        // Creating a table makes it a real one.
        sqlite3_exec(db, "CREATE TABLE agent_data (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndStoresNoClearText)
{
    const auto hash = hashPassword("correct horse", HashCost::Minimum);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$argon2id$"));
    EXPECT_EQ(hash->find("correct horse"), std::string::npos);
    EXPECT_TRUE(verifyPassword(*hash, "correct horse"));
    EXPECT_FALSE(verifyPassword(*hash, "correct hors"));
    EXPECT_FALSE(verifyPassword(*hash, ""));
    // A stored hash that is empty or malformed counts as a wrong password: the answer is false,
    // not an exception.
    EXPECT_FALSE(verifyPassword("", "correct horse"));
    EXPECT_FALSE(verifyPassword("$argon2id$garbage", "correct horse"));
    // Each call draws a new salt, so equal passwords give different strings. Only verifyPassword
    // can tell whether a password fits, never a comparison of two hashes.
    EXPECT_NE(hashPassword("correct horse", HashCost::Minimum), hash) << "salted";
}

TEST(PasswordHash, DefaultCostIsTheInteractiveOne)
{
    const auto hash = hashPassword("pw");
    ASSERT_TRUE(hash);
    // m=65536 KiB, t=2: libsodium's interactive limits, never the test minimum
    EXPECT_NE(hash->find("m=65536,t=2"), std::string::npos) << *hash;
    EXPECT_TRUE(hasInteractiveCost(*hash));
    EXPECT_FALSE(hasInteractiveCost(hashPassword("pw", HashCost::Minimum).value())) << "serve warns about these";
    EXPECT_FALSE(hasInteractiveCost("not a hash"));
}

TEST(PasswordHash, AccountNames)
{
    for (const char* good : {"ann", "A.b_c-9", "x"})
        EXPECT_TRUE(isValidAccountName(good)) << good;
    // The last name is Latin-1 bytes outside ASCII; the 't' is no hex digit, so it ends the first
    // escape.
    for (const char* bad : {"", "a b", "ann\n", "../x", "name;drop", "\xe9t\xe9"})
        EXPECT_FALSE(isValidAccountName(bad)) << bad;
    EXPECT_FALSE(isValidAccountName(std::string(33, 'a')));
}

TEST_F(Accounts, AddChangeRemoveAndListKeepTheAgentsTables)
{
    {
        // The block closes this store before the next one opens, so what is read below comes from
        // the file and not from memory.
        AccountStore store(m_path.string());
        EXPECT_TRUE(store.add("ann", "h1"));
        EXPECT_FALSE(store.add("ann", "h2")) << "names are unique";
        EXPECT_TRUE(store.add("bob", "h3"));
        EXPECT_TRUE(store.setHash("ann", "h4"));
        EXPECT_FALSE(store.setHash("nobody", "h5"));
        EXPECT_FALSE(store.remove("nobody"));
        EXPECT_TRUE(store.remove("bob"));
    }
    AccountStore reopened(m_path.string());
    // bob was removed and the second add of ann was refused, so one name is left, with the hash
    // that setHash gave it.
    EXPECT_EQ(reopened.names(), std::vector<std::string>{"ann"});
    EXPECT_EQ(reopened.hashOf("ann"), "h4");
    EXPECT_EQ(reopened.hashOf("bob"), std::nullopt);
    // A name that looks like SQL is only data.
    EXPECT_TRUE(reopened.add("x'); DROP TABLE agent_data; --", "h"));
    sqlite3* db = nullptr;
    sqlite3_open(m_path.c_str(), &db);
    // Preparing the SELECT fails if the table is gone, so SQLITE_OK shows that it outlived the
    // name above.
    EXPECT_EQ(sqlite3_exec(db, "SELECT * FROM agent_data", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(Accounts, RefusesToCreateAMissingDatabase)
{
    const auto missing = m_dir / "no-such-dir" / "menu.db";
    EXPECT_THROW(AccountStore(missing.string()), AccountError);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(LoginThrottle, DelaysGrowThenThePeerIsLockedOutUntilTheWindowPasses)
{
    using namespace std::chrono_literals;
    // Three failures lock a name; delays start at 100ms and stop at 250ms; failures count for 60s;
    // the last 2 multiplies the three into a cap of six for the whole address.
    LoginThrottle t(LoginThrottle::Policy{3, 100ms, 250ms, 60s, 2});
    const auto t0 = LoginThrottle::Clock::now();
    const auto fail = [&](const std::string& peer, const std::string& name, auto at) {
        EXPECT_TRUE(t.begin(peer, name, at)) << peer << " " << name;
        return t.recordFailure(peer, name, at);
    };
    EXPECT_EQ(fail("10.0.0.1", "ann", t0), 100ms);
    EXPECT_EQ(fail("10.0.0.1", "ann", t0), 200ms);
    EXPECT_FALSE(t.lockedOut("10.0.0.1", "ann", t0));
    // Doubling would give 400ms here, so the cap of 250ms applies. This third failure also reaches
    // the limit.
    EXPECT_EQ(fail("10.0.0.1", "ann", t0), 250ms) << "capped";
    EXPECT_TRUE(t.lockedOut("10.0.0.1", "ann", t0 + 59s));
    EXPECT_FALSE(t.begin("10.0.0.1", "ann", t0 + 59s));
    EXPECT_FALSE(t.lockedOut("10.0.0.2", "ann", t0)) << "other peers are not affected";
    // The window's end is exclusive: at exactly 60s after the last failure the name is free again.
    EXPECT_FALSE(t.lockedOut("10.0.0.1", "ann", t0 + 60s));
    EXPECT_EQ(fail("10.0.0.1", "ann", t0 + 61s), 100ms) << "an old run is forgotten";
}

// Failures from a flood of addresses are forgotten once their window is over, though
// the table is not looked over at every check.
TEST(LoginThrottle, AFloodOfAddressesIsForgottenOnceItsWindowIsOver)
{
    using namespace std::chrono_literals;
    LoginThrottle t(LoginThrottle::Policy{3, {}, {}, 60s, 2});
    const auto t0 = LoginThrottle::Clock::now();
    const auto fail = [&](const std::string& peer, auto at) {
        EXPECT_TRUE(t.begin(peer, "nobody", at)) << peer;
        t.recordFailure(peer, "nobody", at);
    };
    const auto address = [](int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); };
    for (int i = 0; i < 3000; ++i)
        fail(address(i), t0);
    fail("10.2.0.1", t0 + 30s);
    // At 61s the flood's window is over, but the failure from 30s counts until 90s. This attempt
    // gives the table its occasion to drop what is old.
    fail("10.2.0.2", t0 + 61s);
    // failures() takes no time, so a zero means the entry was already dropped. Steps of 499 sample
    // seven addresses across the range.
    for (int i = 0; i < 3000; i += 499)
        EXPECT_EQ(t.failures(address(i)), 0) << address(i);
    EXPECT_EQ(t.failures("10.2.0.1"), 1) << "still within its window";
}

TEST(LoginThrottle, ChecksUnderWayCountUntilTheyAreKnown)
{
    LoginThrottle t(LoginThrottle::Policy{3});
    const auto t0 = LoginThrottle::Clock::now();
    // None of the three has a result yet. Counting them from begin() keeps parallel guesses from
    // getting past the limit before the first failure is recorded.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(t.begin("10.0.0.1", "ann", t0)) << i;
    EXPECT_FALSE(t.begin("10.0.0.1", "ann", t0)) << "three guesses are already being checked";
    t.recordSuccess("10.0.0.1", "ann");
    EXPECT_TRUE(t.begin("10.0.0.1", "ann", t0));
}

TEST(LoginThrottle, ASuccessClearsOnlyItsOwnNameAndAnAddressHasACapOverAllNames)
{
    LoginThrottle t(LoginThrottle::Policy{3, {}, {}, std::chrono::seconds(60), 2});
    const auto t0 = LoginThrottle::Clock::now();
    const auto fail = [&](const std::string& name) {
        ASSERT_TRUE(t.begin("10.0.0.3", name, t0)) << name;
        t.recordFailure("10.0.0.3", name, t0);
    };
    fail("bob");
    fail("bob");
    fail("bob");
    ASSERT_TRUE(t.begin("10.0.0.3", "ann", t0));
    t.recordSuccess("10.0.0.3", "ann");
    EXPECT_TRUE(t.lockedOut("10.0.0.3", "bob", t0)) << "ann's login does not clear bob's failures";
    fail("ann");
    fail("ann");
    // bob's three failures and ann's two leave room for one more under the address's cap of six.
    ASSERT_TRUE(t.begin("10.0.0.3", "ann", t0));
    // The success must take ann's two failures off the address's total as well; otherwise cyd's
    // would be the sixth and dee's begin() would be refused.
    t.recordSuccess("10.0.0.3", "ann");
    fail("cyd");
    fail("dee");
    fail("eve");
    EXPECT_TRUE(t.lockedOut("10.0.0.3", "fay", t0)) << "six failures over all names";
    EXPECT_FALSE(t.lockedOut("10.0.0.4", "fay", t0));
}

TEST(LoginThrottle, ALockOutSaysHowLongItLastsYet)
{
    using namespace std::chrono_literals;
    LoginThrottle t(LoginThrottle::Policy{3, {}, {}, 300s, 2});
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(t.begin("10.0.0.1", "ann", t0));
        t.recordFailure("10.0.0.1", "ann", t0);
    }
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0), 0s);
    ASSERT_TRUE(t.begin("10.0.0.1", "ann", t0 + 10s));
    // Two failures and one check under way make three. No last failure has completed the count
    // yet, so the full window is given.
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0 + 20s), 300s) << "a check under way that would tip it";
    t.recordFailure("10.0.0.1", "ann", t0 + 10s);
    // The last failure was at 10s, so the lock ends at 310s: 240s remain at 70s, and half a second
    // at 309.5s.
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0 + 70s), 240s) << "from the last failure";
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0 + 309500ms), 1s) << "rounded up";
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0 + 310s), 0s);
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "bob", t0 + 70s), 0s);

    // Over the address's cap too: the longer of the two.
    for (const char* name : {"cyd", "dee", "eve"}) {
        ASSERT_TRUE(t.begin("10.0.0.1", name, t0 + 100s));
        t.recordFailure("10.0.0.1", name, t0 + 100s);
    }
    // These three bring the address to six, the last at 100s, so it is locked until 400s. ann's
    // own lock would leave only 200s, and bob has no failures of his own.
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "ann", t0 + 110s), 290s);
    EXPECT_EQ(t.lockedOutFor("10.0.0.1", "bob", t0 + 110s), 290s);

    // Below a minute the seconds are named; from there on minutes are rounded up, so 61s reads as
    // 2 minutes and nobody is told to return too early.
    const std::pair<std::chrono::seconds, const char*> words[] = {
        {1s, "1 second"},   {59s, "59 seconds"}, {60s, "1 minute"},
        {61s, "2 minutes"}, {240s, "4 minutes"}, {300s, "5 minutes"},
    };
    for (const auto& [wait, text] : words)
        EXPECT_EQ(waitInWords(wait), text) << wait.count();
}

TEST(LoginThrottle, ALoopbackAddressIsLockedOutByNameButNeverAsAWhole)
{
    LoginThrottle t(LoginThrottle::Policy{3, {}, {}, std::chrono::seconds(60), 2});
    const auto t0 = LoginThrottle::Clock::now();
    // Loopback is the whole 127 block, the IPv6 form and IPv4 mapped into IPv6. The last address
    // is the ordinary one to compare with.
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "10.0.0.5"}) {
        const bool loopback = std::string(address) != "10.0.0.5";
        for (int i = 0; i < 3; ++i)
            for (const char* name : {"bob", "cyd"}) {
                ASSERT_TRUE(t.begin(address, name, t0)) << address << " " << name;
                t.recordFailure(address, name, t0);
            }
        EXPECT_TRUE(t.lockedOut(address, "bob", t0)) << address << ": each name's own count holds";
        EXPECT_EQ(t.lockedOut(address, "ann", t0), !loopback) << address << ": six failures over all names";
    }
}

TEST(LoginQueue, OneCheckAtATimePerAddressAndABoundOnlyForAddressesWithChecks)
{
    LoginQueue q(3);
    std::vector<std::string> started;
    // Each job copies its tag but refers to the shared list, so it may run after job() has
    // returned.
    const auto job = [&](std::string tag) { return [&started, tag] { started.push_back(tag); }; };
    // Only the addresses of these two are used, as marks of who owns a check.
    const int first = 0, second = 0;
    EXPECT_TRUE(q.enqueue("a", &first, job("a1")));
    EXPECT_TRUE(q.enqueue("a", &second, job("a2")));
    EXPECT_TRUE(q.enqueue("b", &first, job("b1")));
    // a1, a2 and b1 fill the bound of three, though a2 is still waiting: pending() counts running
    // and waiting checks alike.
    EXPECT_FALSE(q.enqueue("a", &first, job("a3"))) << "full, and a has checks of its own";
    EXPECT_TRUE(q.enqueue("c", &first, job("c1"))) << "an address with none is never refused";
    EXPECT_EQ(started, (std::vector<std::string>{"a1", "b1", "c1"}));
    q.withdraw("a", &first); // a1 has started: only done() ends it
    EXPECT_EQ(q.pending(), 4u);
    q.withdraw("a", &second);
    EXPECT_EQ(q.pending(), 3u);
    q.done("a");
    EXPECT_EQ(started.back(), "c1") << "a2 was withdrawn";
    q.done("b");
    q.done("c");
    EXPECT_EQ(q.pending(), 0u);
    // A check that ends at once, inside its start, lets the next one start.
    EXPECT_TRUE(q.enqueue("a", &first, [&] { q.done("a"); }));
    EXPECT_EQ(q.pending(), 0u);
}

} // namespace
