/*
 * Tests the 25 numbered selections of a menu page: how they are read, written, swapped and filled
 * by a spawned page. The tests start from the same small tree in view A. A page can have one
 * parent, so a change of destination also decides which pages count as child or orphan, and the
 * host refuses a destination that already has another parent or lies above the menu itself.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"
#include "records/PageFlags.h"

class SelectionsTest : public AgentFixture
{
protected:
    // Builds TOP 0 -> FORUMS, then FORUMS 2 -> CHAT (a module page) and FORUMS 5 -> FILES (a file
    // page). The tests rely on these positions and on the others being empty.
    void SetUp() override
    {
        AgentFixture::SetUp();
        createPage('A', "FORUMS", 1);
        link('A', "TOP", 0, "FORUMS");
        spawn('A', "FORUMS", 2, "CHAT", 2);
        spawn('A', "FORUMS", 5, "FILES", 3);
    }
};

TEST_F(SelectionsTest, GetLinksPutsEachSelectionAtItsPosition)
{
    const auto links = getLinks('A', "FORUMS");
    ASSERT_EQ(links.size(), 25u);
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].number, static_cast<std::int16_t>(i));
        const std::string dest = FieldTextOf(links[i].destpage);
        EXPECT_EQ(dest, i == 2 ? "CHAT" : i == 5 ? "FILES" : "") << i;
        if (dest.empty()) {
            // An empty position is not left out of the reply: apart from its number it must equal
            // a default record, byte for byte.
            SelectionRecord blank;
            blank.number = static_cast<std::int16_t>(i);
            EXPECT_EQ(links[i].toBytes(), blank.toBytes()) << i;
        }
    }
    EXPECT_EQ(links[2].selchr, 'X');
}

TEST_F(SelectionsTest, SetSelectionStoresTheWholeRecordAtItsNumber)
{
    // Read back first, so the number field already holds 2. That field, not the command, tells the
    // host which position to write.
    SelectionRecord s = getLinks('A', "FORUMS")[2];
    s.selchr = 'C';
    s.optdsp = 1;
    WriteField(s.keyreq, "KEY");
    WriteField(s.longd, "long\0description");
    WriteField(s.destpage, "chat");
    ASSERT_EQ(sendRecord("sa:setselection " + page('A', "FORUMS"), s.toBytes()), "Updated ok");
    WriteField(s.destpage, "CHAT");
    EXPECT_EQ(getLinks('A', "FORUMS")[2].toBytes(), s.toBytes());
}

TEST_F(SelectionsTest, ChangingTheDestinationOrphansTheOldPage)
{
    createPage('A', "NEWS", 0);
    link('A', "FORUMS", 2, "NEWS");
    EXPECT_EQ(requestText("sa:checkpage ACHAT"), "Orphan page");
    EXPECT_EQ(requestText("sa:checkpage ANEWS"), "Child page");
    expectInvariants();
}

TEST_F(SelectionsTest, SwapExchangesTwoPositionsAndRenumbersThem)
{
    // One position travels in the command, the other in the payload.
    ASSERT_EQ(sendRecord("sa:swapsel AFORUMS 5", int16(2)), "Swapped ok");
    auto links = getLinks('A', "FORUMS");
    EXPECT_EQ(FieldTextOf(links[2].destpage), "FILES");
    EXPECT_EQ(FieldTextOf(links[5].destpage), "CHAT");
    EXPECT_EQ(FieldTextOf(links[5].shortd), "");
    // With an empty position the selection simply moves.
    ASSERT_EQ(sendRecord("sa:swapsel AFORUMS 24", int16(5)), "Swapped ok");
    links = getLinks('A', "FORUMS");
    EXPECT_EQ(FieldTextOf(links[5].destpage), "");
    EXPECT_EQ(FieldTextOf(links[24].destpage), "CHAT");
    // The number must follow the position: CHAT began at 2, went to 5 in the first swap and to 24
    // in the second.
    EXPECT_EQ(links[24].number, 24);
    expectInvariants();
}

TEST_F(SelectionsTest, SpawnCreatesThePageAsTheChildAtThatPosition)
{
    SelectionRecord s = getLinks('A', "FORUMS")[2];
    WriteField(s.shortd, "Chat room");
    ASSERT_EQ(sendRecord("sa:setselection " + page('A', "FORUMS"), s.toBytes()), "Updated ok");

    // What the selection editor does for a new destination: spawn, then write the selection.
    spawn('A', "FORUMS", 2, "LOBBY", 1);
    EXPECT_EQ(getPage('A', "LOBBY")->flags, 0);
    EXPECT_EQ(requestText("sa:checkpage ALOBBY"), "Child page");
    EXPECT_EQ(requestText("sa:checkpage ACHAT"), "Orphan page");
    const auto spawned = getLinks('A', "FORUMS")[2];
    EXPECT_EQ(FieldTextOf(spawned.destpage), "LOBBY");
    // Spawning replaces the destination but keeps the description that was already there.
    EXPECT_EQ(FieldTextOf(spawned.shortd), "Chat room");
    SelectionRecord edited = spawned;
    WriteField(edited.shortd, "Lobby");
    // LOBBY already has a parent, but it is this very selection, so writing it again must not be
    // refused.
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "FORUMS"), edited.toBytes()), "Updated ok");
    expectInvariants();
}

TEST_F(SelectionsTest, NoSelectionCanCloseALoop)
{
    // An orphan branch ORPHAN -> MID -> END; END, MID or ORPHAN's own positions
    // must never lead back up.
    createPage('A', "ORPHAN", 1);
    spawn('A', "ORPHAN", 0, "MID", 1);
    spawn('A', "MID", 0, "END", 1);
    const std::string refusal = "That page lies above this one in the tree";
    SelectionRecord s;
    s.number = 3;
    WriteField(s.destpage, "ORPHAN");
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "END"), s.toBytes()), refusal);
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "MID"), s.toBytes()), refusal);
    // Hanging the branch under FORUMS is fine, and then it is a child like any other.
    link('A', "FORUMS", 9, "ORPHAN");
    // ORPHAN still lies above END, but now it has a parent as well, and that is the reason the
    // reply gives.
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "END"), s.toBytes()),
              "That page is already the child of another page");
    expectInvariants();
}
