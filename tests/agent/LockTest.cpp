#include "AgentFixture.h"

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
