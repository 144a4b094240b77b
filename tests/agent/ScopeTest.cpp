/*
 * Locks two sessions onto neighbouring branches under TOP and lets them write in parallel. SetUp
 * grows FORUMS with F1 and CHAT with C1, then releases the fixture's lock so that the case can
 * hand out its own. Scopes must be set before the locks are taken, because a lock covers the
 * branch its session is confined to. Threads only count wrong replies, and the case judges the
 * total after joining them.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"

#include <atomic>
#include <thread>

namespace {

agent::Scope branch(char view, const std::string& page)
{
    return agent::Scope{{agent::Branch{view, page}}, false};
}

} // namespace

// Sessions of disjoint branches write at once on threads of their own, while the
// scope of a third changes under them: each write stays inside its own branch.
class ScopeTest : public AgentFixture
{
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        spawn('C', "TOP", 0, "FORUMS", 1);
        spawn('C', "FORUMS", 0, "F1", 3);
        spawn('C', "TOP", 1, "CHAT", 1);
        spawn('C', "CHAT", 0, "C1", 3);
        send("sa:unlock");
    }

    std::string retitled(const std::string& name, const std::string& title)
    {
        // The page must exist, since the result of getPage is dereferenced unchecked.
        PageRecord p = *getPage('C', name);
        WriteField(p.title, title);
        return p.toBytes();
    }
};

TEST_F(ScopeTest, DisjointBranchesWriteAtOnceAndNeitherReachesTheOther)
{
    const auto fora = m_agent->openSession("fora");
    const auto chat = m_agent->openSession("chat");
    const auto third = m_agent->openSession("third");
    m_agent->setScope(fora, branch('C', "FORUMS"));
    m_agent->setScope(chat, branch('C', "CHAT"));
    ASSERT_EQ(send("sa:lock", fora), "Access granted");
    ASSERT_EQ(send("sa:lock", chat), "Access granted");
    // Holding one branch is enough to keep the fixture's own session out.
    EXPECT_EQ(send("sa:lock", m_session), "Menu editing of C:FORUMS is locked by fora");

    // Both records are built before the threads start, so the writers send fixed bytes and need no
    // read.
    const std::string f1 = retitled("F1", "f"), c1 = retitled("C1", "c");
    std::atomic<int> wrong{0};
    const auto writer = [&](agent::SessionId session, const std::string& own, const std::string& ownBytes,
                            const std::string& other, const std::string& otherBytes, const std::string& refusal) {
        for (int i = 0; i < 40; ++i) {
            if (sendRecord("sa:setpage C" + own, ownBytes, session) != "Update successful")
                ++wrong;
            // The other page's bytes are valid, so the branch is the only ground for refusal.
            if (sendRecord("sa:setpage C" + other, otherBytes, session) != refusal)
                ++wrong;
        }
    };
    std::thread a(writer, fora, "F1", f1, "C1", c1, "Outside your branch C:FORUMS");
    std::thread b(writer, chat, "C1", c1, "F1", f1, "Outside your branch C:CHAT");
    std::thread c([&] {
        for (int i = 0; i < 40; ++i) {
            // Odd rounds narrow the session to CHAT and even rounds put back a default scope, so
            // it ends on CHAT at i = 39.
            m_agent->setScope(third, i % 2 ? branch('C', "CHAT") : agent::Scope{});
            if (send("sa:scope", third).empty())
                ++wrong;
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(FieldTextOf(getPage('C', "F1")->title), "f");
    EXPECT_EQ(FieldTextOf(getPage('C', "C1")->title), "c");
    expectInvariants();
}
