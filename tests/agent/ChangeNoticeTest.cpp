/*
 * Checks the texts that an agent hands to its change listener and the change number that goes with
 * them. The fixture's listener collects the notices in a vector, which the tests compare with
 * exact texts after sending commands. A commit made by a second agent on the same database is
 * picked up through followOtherProcesses(). The last test calls noticeText() directly on a store
 * whose tree is too large to list.
 */
#include "AgentFixture.h"

#include "agent/Agent.h"
#include "agent/ChangeNotice.h"
#include "agent/MenuStore.h"
#include "records/FieldText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

class ChangeNoticeTest : public AgentFixture
{
protected:
    void SetUp() override
    {
        // Must run first: the listener is attached to the agent that the base class provides.
        AgentFixture::SetUp();
        m_agent->setChangeListener([this](const std::string& notice) { notices.push_back(notice); });
    }
    std::vector<std::string> notices;
};

TEST_F(ChangeNoticeTest, EachAcknowledgedChangeCountsOneAndIsToldWithWhatItDid)
{
    const std::int64_t start = m_agent->changeNumber();
    EXPECT_EQ(requestText("sa:changenumber"), std::to_string(start));
    createPage('C', "NEWS", 1);
    spawn('C', "NEWS", 0, "DAILY", 1);
    ASSERT_EQ(sendText("sa:renamepage CNEWS", "PAPER"), "Renamed page");
    // Refused, or no change to the menu: no number, no notice.
    EXPECT_NE(send("sa:deletepage CTOP"), "Deleted page");
    EXPECT_EQ(sendText("(h=n)saul:FILEDLG.I;KEY", "/tmp"), "Stored");
    ASSERT_EQ(send("sa:deletepage CPAPER"), "Deleted page");

    // Create, spawn, rename and delete make 4. Spawn counts once although it both creates and
    // links a page.
    EXPECT_EQ(m_agent->changeNumber(), start + 4);
    EXPECT_EQ(requestText("sa:changenumber"), std::to_string(start + 4));
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0], "change " + std::to_string(start + 1) + "\nview C\ncreate NEWS\nroot NEWS 1\n0 1 0 NEWS\n");
    EXPECT_EQ(notices[1], "change " + std::to_string(start + 2) + "\nview C\ncreate DAILY\nmenu NEWS 1\n1 1 1 DAILY\n");
    // The number after the heading page counts the rows that follow: 1 for NEWS alone, 2 here with
    // DAILY below PAPER.
    EXPECT_EQ(notices[2], "change " + std::to_string(start + 3) +
                              "\nview C\nrename NEWS PAPER\nroot PAPER 2\n0 1 0 PAPER\n1 1 1 DAILY\n");
    // The child of the deleted page heads a tree of its own now.
    EXPECT_EQ(notices[3],
              "change " + std::to_string(start + 4) + "\nview C\ndelete PAPER\nroot DAILY 1\n0 1 0 DAILY\n");
}

TEST_F(ChangeNoticeTest, AnotherProcesssCommitIsToldAsAWholeChangeAndTheNumberLastsAcrossOpenings)
{
    m_agent->followOtherProcesses(); // the starting point
    createPage('C', "NEWS", 1);
    const std::int64_t after = m_agent->changeNumber();
    notices.clear();
    {
        // The fixture's session still holds the lock in m_agent, yet the create below is accepted,
        // so one agent's lock does not bind another agent.
        agent::Agent other(dbPath().string());
        const agent::SessionId s = other.openSession("bob");
        agent::Request lock;
        lock.command = "sa:lock";
        other.handle(s, lock);
        agent::Request create;
        create.command = "sa:createpage CMORE";
        // The explicit size keeps the NUL; from the bare literal only one byte would remain.
        create.payload = std::string("\x01\x00", 2);
        create.length = 2;
        EXPECT_EQ(other.handle(s, create).text, "Created page");
        EXPECT_EQ(other.changeNumber(), after + 1);
    }
    m_agent->followOtherProcesses();
    // A foreign commit comes without its details, hence "whole". NEWS, this agent's own change
    // after the starting point, is not told again.
    EXPECT_EQ(notices, (std::vector<std::string>{"change " + std::to_string(after + 1) + "\nwhole\n"}));
    m_agent->followOtherProcesses();
    EXPECT_EQ(notices.size(), 1u) << "told once";
    reopen();
    EXPECT_EQ(m_agent->changeNumber(), after + 1);
}

TEST(ChangeNoticeSize, AChangeOfMoreRowsThanANoticeHoldsAsksForTheWholeTree)
{
    // The process id keeps test processes that run side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("notice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        agent::MenuStore store((dir / "menu.db").string());
        // The tree is built and read inside one transaction and rolled back at the end, so it is
        // never committed.
        store.beginWrite();
        // A menu of 25 menus of 25 menus of 3 pages each: past the notice's bound.
        const std::int64_t top = store.findPage('C', "TOP")->id;
        agent::ChangeNotes notes;
        notes.view = 'C';
        notes.menus.push_back(top);
        // Counts the lowest level only, 25 * 25 * 3 = 1875. With the 25 and 625 menus above it the
        // tree has 2525 rows.
        std::size_t pages = 0;
        for (int i = 0; i < 25; ++i) {
            PageRecord menu;
            menu.mode = 'C';
            WriteField(menu.name, "M" + std::to_string(i));
            const std::int64_t m = store.insertPage(menu);
            store.putSelection(top, i, m, SelectionRecord{});
            for (int j = 0; j < 25; ++j) {
                PageRecord sub;
                sub.mode = 'C';
                WriteField(sub.name, "P" + std::to_string(i) + "-" + std::to_string(j));
                const std::int64_t p = store.insertPage(sub);
                store.putSelection(m, j, p, SelectionRecord{});
                for (int k = 0; k < 3; ++k, ++pages) {
                    PageRecord leaf;
                    leaf.mode = 'C';
                    WriteField(leaf.name, "Q" + std::to_string(i) + "-" + std::to_string(j) + "-" + std::to_string(k));
                    store.putSelection(p, k, store.insertPage(leaf), SelectionRecord{});
                }
            }
        }
        ASSERT_GT(pages + 25 + 25 * 25, agent::MaxNoticeRows); // every page is a row below TOP
        EXPECT_EQ(agent::noticeText(store, notes, 7), "change 7\nwhole\n");
        store.rollbackWrite();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
