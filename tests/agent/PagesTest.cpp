/*
 * Drives the page commands and reads the results back through page, link, check and tree requests.
 * A page is found by its view letter and name. Its kind sits in its flags, and a menu has neither
 * the file nor the module bit. Only a menu has selections, and a page that no selection leads to
 * is an orphan, so renaming, deleting or retyping a page has to bring its links into line.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"
#include "records/PageFlags.h"

class PagesTest : public AgentFixture
{
};

TEST_F(PagesTest, SetPageKeepsViewNameAndKindAndStoresTheRestExactly)
{
    createPage('C', "CHAT", 2);
    PageRecord sent = *getPage('C', "CHAT");
    // View, name and kind are changed on purpose: the command says which page is meant, and the
    // host must not take these three from the record.
    sent.mode = 'A';
    WriteField(sent.name, "OTHER");
    sent.flags = static_cast<std::int16_t>(FLAG_FILEPAGE | FLAG_ALLOWGO | FLAG_CSMODULE);
    WriteField(sent.cmdstr, "RUN\0CHAT");
    sent.carried17[3] = '\x7f';
    sent.carried259 = -2;
    ASSERT_EQ(sendRecord("sa:setpage " + page('C', "CHAT"), sent.toBytes()), "Update successful");

    const PageRecord stored = *getPage('C', "CHAT");
    PageRecord expected = sent;
    expected.mode = 'C';
    WriteField(expected.name, "CHAT");
    // Only the kind goes back to module; the other two flags are stored as sent.
    expected.flags = static_cast<std::int16_t>(FLAG_MODULEPAGE | FLAG_ALLOWGO | FLAG_CSMODULE);
    EXPECT_EQ(stored.toBytes(), expected.toBytes());
    EXPECT_FALSE(getPage('A', "OTHER"));
    expectInvariants();
}

TEST_F(PagesTest, CreatePageNumbersItsTypesFileMenuModule)
{
    // On creation 0, 1 and 2 mean file, menu and module. sa:changetype takes 3 for a file page, as
    // a later test shows.
    const struct
    {
        int type;
        std::int16_t flags;
    } cases[] = {{0, FLAG_FILEPAGE}, {1, 0}, {2, FLAG_MODULEPAGE}};
    for (const auto& c : cases) {
        const std::string name = numbered("NEW", c.type);
        createPage('A', name, c.type);
        const auto p = getPage('A', name);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->flags, c.flags) << c.type;
        EXPECT_EQ(requestText("sa:checkpage A" + name), "Orphan page");
    }
    EXPECT_FALSE(getPage('C', "NEW1")) << "views keep separate pages";
}

TEST_F(PagesTest, RenameCarriesTheParentSelectionAndTheChildren)
{
    createPage('A', "FORUMS", 1);
    link('A', "TOP", 7, "FORUMS");
    spawn('A', "FORUMS", 0, "CHAT", 2);
    // The new name is sent in lower case and must be stored as BOARDS.
    ASSERT_EQ(sendText("sa:renamepage " + page('A', "FORUMS"), "boards"), "Renamed page");
    EXPECT_FALSE(getPage('A', "FORUMS"));
    ASSERT_TRUE(getPage('A', "BOARDS"));
    const auto top = getLinks('A', "TOP");
    EXPECT_EQ(FieldTextOf(top[7].destpage), "BOARDS");
    EXPECT_EQ(FieldTextOf(top[7].shortd), "to FORUMS") << "the rest of the selection stays";
    EXPECT_EQ(FieldTextOf(getLinks('A', "BOARDS")[0].destpage), "CHAT");
    expectInvariants();
}

TEST_F(PagesTest, DeleteEmptiesTheParentSelectionAndOrphansTheChildren)
{
    createPage('A', "FORUMS", 1);
    link('A', "TOP", 2, "FORUMS");
    spawn('A', "FORUMS", 0, "CHAT", 2);
    ASSERT_EQ(send("sa:deletepage " + page('A', "FORUMS")), "Deleted page");
    EXPECT_FALSE(getPage('A', "FORUMS"));
    EXPECT_EQ(FieldTextOf(getLinks('A', "TOP")[2].destpage), "");
    // The child page itself survives; it has merely lost its parent.
    EXPECT_EQ(requestText("sa:checkpage ACHAT"), "Orphan page");
    // The name is free again, without old selections.
    createPage('A', "FORUMS", 1);
    for (const auto& s : getLinks('A', "FORUMS"))
        EXPECT_EQ(FieldTextOf(s.destpage), "");
    expectInvariants();
}

TEST_F(PagesTest, ChangeTypeSetsTheKindBitsAndOnlyAMenuKeepsSelections)
{
    createPage('C', "HUB", 1);
    spawn('C', "HUB", 0, "LEAF", 3);
    ASSERT_EQ(sendRecord("sa:changetype " + page('C', "HUB"), int16(2)), "Changed type");
    EXPECT_EQ(getPage('C', "HUB")->flags, FLAG_MODULEPAGE);
    // 3150 bytes is the full set of 25 selections. A module page gives no record at all rather
    // than a set of blank ones.
    EXPECT_FALSE(requestRecord("sa:getlinks " + page('C', "HUB"), 3150));
    EXPECT_EQ(requestText("sa:checkpage CLEAF"), "Orphan page");
    ASSERT_EQ(sendRecord("sa:changetype " + page('C', "HUB"), int16(3)), "Changed type");
    EXPECT_EQ(getPage('C', "HUB")->flags, FLAG_FILEPAGE);
    ASSERT_EQ(sendRecord("sa:changetype " + page('C', "HUB"), int16(1)), "Changed type");
    EXPECT_EQ(getPage('C', "HUB")->flags, 0);
    EXPECT_EQ(getLinks('C', "HUB").size(), 25u);
    expectInvariants();
}

TEST_F(PagesTest, ALowerCaseViewLetterNamesTheSameView)
{
    createPage('c', "hub", 1);
    spawn('c', "hub", 0, "leaf", 3);
    ASSERT_TRUE(getPage('C', "HUB"));
    EXPECT_EQ(getPage('C', "HUB")->mode, 'C') << "stored under the view's own letter";
    EXPECT_EQ(getPage('C', "LEAF")->mode, 'C');
    EXPECT_FALSE(getPage('A', "HUB"));
    EXPECT_EQ(requestText("sa:checkpage cleaf"), "Child page");
    EXPECT_EQ(tree('c'), tree('C'));
    expectInvariants();
}
