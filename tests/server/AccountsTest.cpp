#include "AccountStore.h"
#include "LoginThrottle.h"
#include "PasswordHash.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class Accounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = std::filesystem::temp_directory_path() /
                 ("accounts-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
        std::filesystem::remove(m_path);
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE agent_data (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    std::filesystem::path m_path;
};

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndStoresNoClearText)
{
    const auto hash = hashPassword("correct horse", HashCost::Test);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$argon2id$"));
    EXPECT_EQ(hash->find("correct horse"), std::string::npos);
    EXPECT_TRUE(verifyPassword(*hash, "correct horse"));
    EXPECT_FALSE(verifyPassword(*hash, "correct hors"));
    EXPECT_FALSE(verifyPassword(*hash, ""));
    EXPECT_FALSE(verifyPassword("", "correct horse"));
    EXPECT_FALSE(verifyPassword("$argon2id$garbage", "correct horse"));
    EXPECT_NE(hashPassword("correct horse", HashCost::Test), hash) << "salted";
}

TEST(PasswordHash, DefaultCostIsTheInteractiveOne)
{
    const auto hash = hashPassword("pw");
    ASSERT_TRUE(hash);
    // m=65536 KiB, t=2: libsodium's interactive limits, never the test minimum
    EXPECT_NE(hash->find("m=65536,t=2"), std::string::npos) << *hash;
}

TEST(PasswordHash, AccountNames)
{
    for (const char* good : {"ann", "A.b_c-9", "x"})
        EXPECT_TRUE(isValidAccountName(good)) << good;
    for (const char* bad : {"", "a b", "ann\n", "../x", "name;drop", "\xe9t\xe9"})
        EXPECT_FALSE(isValidAccountName(bad)) << bad;
    EXPECT_FALSE(isValidAccountName(std::string(33, 'a')));
}

TEST_F(Accounts, AddChangeRemoveAndListKeepTheAgentsTables)
{
    {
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
    EXPECT_EQ(reopened.names(), std::vector<std::string>{"ann"});
    EXPECT_EQ(reopened.hashOf("ann"), "h4");
    EXPECT_EQ(reopened.hashOf("bob"), std::nullopt);
    // A name that looks like SQL is only data.
    EXPECT_TRUE(reopened.add("x'); DROP TABLE agent_data; --", "h"));
    sqlite3* db = nullptr;
    sqlite3_open(m_path.c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, "SELECT * FROM agent_data", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(AccountStoreFile, RefusesToCreateAMissingDatabase)
{
    const auto missing = std::filesystem::temp_directory_path() / "treewright-no-such-dir" / "menu.db";
    EXPECT_THROW(AccountStore(missing.string()), AccountError);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(LoginThrottle, DelaysGrowThenThePeerIsLockedOutUntilTheWindowPasses)
{
    using namespace std::chrono_literals;
    LoginThrottle t(LoginThrottle::Policy{3, 100ms, 250ms, 60s});
    const auto t0 = LoginThrottle::Clock::now();
    EXPECT_EQ(t.recordFailure("10.0.0.1", t0), 100ms);
    EXPECT_EQ(t.recordFailure("10.0.0.1", t0), 200ms);
    EXPECT_FALSE(t.lockedOut("10.0.0.1", t0));
    EXPECT_EQ(t.recordFailure("10.0.0.1", t0), 250ms) << "capped";
    EXPECT_TRUE(t.lockedOut("10.0.0.1", t0 + 59s));
    EXPECT_FALSE(t.lockedOut("10.0.0.2", t0)) << "other peers are not affected";
    EXPECT_FALSE(t.lockedOut("10.0.0.1", t0 + 60s));
    EXPECT_EQ(t.recordFailure("10.0.0.1", t0 + 61s), 100ms) << "an old run is forgotten";

    t.recordFailure("10.0.0.3", t0);
    t.recordFailure("10.0.0.3", t0);
    t.recordSuccess("10.0.0.3");
    t.recordFailure("10.0.0.3", t0);
    t.recordFailure("10.0.0.3", t0);
    EXPECT_FALSE(t.lockedOut("10.0.0.3", t0)) << "a success clears the count";
}

} // namespace
