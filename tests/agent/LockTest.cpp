#include "AgentFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class LockTest : public AgentFixture
{
};

TEST_F(LockTest, OneSessionHoldsTheLockUntilItCloses)
{
    const auto other = m_agent->openSession("GUEST");
    EXPECT_TRUE(m_agent->lockHeld());
    EXPECT_EQ(send("sa:lock", other), "Menu editing is locked by SYSOP");
    EXPECT_EQ(sendRecord("sa:createpage CNEW", int16(1), other), "The menu is being edited by SYSOP");
    // Reading needs no lock.
    EXPECT_TRUE(getPage('C', "TOP"));
    EXPECT_TRUE(requestRecord("sa:getpage " + page('C', "TOP"), 265, other));

    m_agent->closeSession(m_session);
    // Closing frees the lock but does not hand it to the session that was refused before, which
    // has to ask again.
    EXPECT_FALSE(m_agent->lockHeld());
    EXPECT_EQ(send("sa:lock", other), "Access granted");
    EXPECT_EQ(sendRecord("sa:createpage CNEW", int16(1), other), "Created page");
    EXPECT_EQ(m_agent->sessionCount(), 1);
}

TEST_F(LockTest, UnlockGivesTheLockBackOnlyFromItsHolder)
{
    const auto other = m_agent->openSession("GUEST");
    EXPECT_EQ(send("sa:unlock", other), "You do not hold the menu-editing lock");
    EXPECT_TRUE(m_agent->lockHeld());
    send("sa:unlock");
    EXPECT_FALSE(m_agent->lockHeld());
    // A free lock is not enough: a change needs the session to hold it, even if it held it a
    // moment ago.
    EXPECT_EQ(sendRecord("sa:createpage CNEW", int16(1)), "You do not hold the menu-editing lock");
    EXPECT_EQ(send("sa:lock", other), "Access granted");
}

TEST_F(LockTest, AClosedOrUnknownSessionGetsNothing)
{
    const auto other = m_agent->openSession("GUEST");
    m_agent->closeSession(other);
    EXPECT_EQ(send("sa:lock", other), "Unknown session");
    EXPECT_FALSE(requestRecord("sa:getpage " + page('C', "TOP"), 265, other));
    EXPECT_EQ(send("sa:lock", 9999), "Unknown session");
}

TEST_F(LockTest, SessionsOnSeveralThreadsAreServedOneAtATime)
{
    std::vector<std::thread> threads;
    // Raised from four threads, so it must be atomic. It counts the writer's failed creations as
    // well as failed reads.
    std::atomic<int> readFailures{0};
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            const std::string name = numbered("P", i);
            if (sendRecord("sa:createpage C" + name, int16(1)) != "Created page")
                ++readFailures;
        }
    });
    for (int t = 0; t < 3; ++t) {
        // t is copied because the loop moves on while the thread runs.
        threads.emplace_back([&, t] {
            const auto session = m_agent->openSession(numbered("READER", t));
            for (int i = 0; i < 100; ++i) {
                if (!requestRecord("sa:getpage " + page('C', "TOP"), 265, session))
                    ++readFailures;
                if (requestFile("saf:buildtree C", session)->fileBytes.rfind("TOP,00 1\r\n", 0) != 0)
                    ++readFailures;
                // Without the lock these are refused, never half done.
                sendRecord(numbered("sa:createpage CX", t * 1000 + i), int16(1), session);
            }
            m_agent->closeSession(session);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(readFailures, 0);
    const std::string file = tree('C');
    // TOP and the writer's 100 pages make 101 lines; a refused creation by a reader that slipped
    // through would raise the count.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 101);
    EXPECT_TRUE(m_agent->lockHeld());
    expectInvariants();
}

namespace {

// While installed, the default file system of SQLite counts the tries for a
// database's write lock that found it taken: a writer that waits is seen so.
// Files keep the layout of the file system beneath; only their methods are ours.
class TakenWriteLocks
{
public:
    TakenWriteLocks()
    {
        s_base = sqlite3_vfs_find(nullptr);
        s_vfs = *s_base;
        s_vfs.zName = "taken-write-locks";
        s_vfs.xOpen = &open;
        s_taken = 0;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~TakenWriteLocks() { sqlite3_vfs_unregister(&s_vfs); }
    TakenWriteLocks(const TakenWriteLocks&) = delete;
    TakenWriteLocks& operator=(const TakenWriteLocks&) = delete;

    static int taken() { return s_taken; }

private:
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int rc = s_base->xOpen(s_base, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods || file->pMethods->iVersion < 2)
            return rc;
        if (!s_real) {
            s_real = file->pMethods;
            s_methods = *s_real;
            s_methods.xShmLock = &shmLock;
        }
        if (file->pMethods == s_real)
            file->pMethods = &s_methods;
        return rc;
    }
    static int shmLock(sqlite3_file* file, int offset, int n, int flags)
    {
        const int rc = s_real->xShmLock(file, offset, n, flags);
        // Offset 0 is the WAL's write lock.
        if (rc == SQLITE_BUSY && offset == 0 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
            ++s_taken;
        return rc;
    }

    static inline sqlite3_vfs* s_base = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline const sqlite3_io_methods* s_real = nullptr;
    static inline sqlite3_io_methods s_methods{};
    static inline std::atomic<int> s_taken{0};
};

} // namespace

// Another process holding the file's write lock makes a write wait; the other
// sessions' reads go on meanwhile instead of queueing behind it.
TEST_F(AgentFixture, ReadsGoOnWhileAWriteWaitsForAnotherProcess)
{
    TakenWriteLocks locks;
    reopen(); // through the counting file system
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> writeDone{false};
    std::string ack;
    std::thread writer([&] {
        ack = sendRecord("sa:createpage CWAITED", int16(1));
        writeDone = true;
    });
    const auto reader = m_agent->openSession("READER");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (locks.taken() == 0 && !writeDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(locks.taken(), 0) << "the write never found the lock taken";
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(requestRecord("sa:getpage " + page('C', "TOP"), 265, reader)) << i;
    EXPECT_FALSE(writeDone) << "the write still waits for the other process";

    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.join();
    sqlite3_close(other);
    EXPECT_EQ(ack, "Created page");
    EXPECT_TRUE(getPage('C', "WAITED"));
    m_agent->closeSession(reader);
    expectInvariants();
}
