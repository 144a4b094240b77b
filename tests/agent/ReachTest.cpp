/*
 * Checks who can get to which page, using the small menu tree drawn below with keys, /GO rights, a
 * disabled page and orphans. SetUp builds that tree through the agent's own commands. From there
 * sa:reach is asked from the side of the keys, listing the pages a key set opens, and sa:access
 * from the side of the page, giving the path to it and the key sets that suffice. Expected rows
 * are written out in full, so a change to the tree changes many of them. The last test parses key
 * sets on their own.
 */
#include "AgentFixture.h"

#include "agent/Reach.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <map>

using agent::Channel;
using agent::Request;

namespace {

// TOP
// +1 FORUMS
// | +1 CHAT      key MEMBER; /GO with GUEST
// | | \1 DEEP    key SYSOP (file)
// | \2 OLD       disabled
// |   \1 ATTIC   (file)
// +2 ADMIN       key SYSOP (module)
// \3 NEWS        /GO without a key (file)
// ORPHAN         orphan, /GO with MEMBER
// \1 LOST        (file)
// HIDDEN         orphan, no /GO (file)
class ReachTest : public AgentFixture
{
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        // Positions count from 0 here but from 1 in the drawing and in the replies: position 0 of
        // TOP is its selection 1.
        spawn('C', "TOP", 0, "FORUMS", 1);
        spawn('C', "FORUMS", 0, "CHAT", 1);
        spawn('C', "CHAT", 0, "DEEP", 3);
        spawn('C', "FORUMS", 1, "OLD", 1);
        spawn('C', "OLD", 0, "ATTIC", 3);
        spawn('C', "TOP", 1, "ADMIN", 2);
        spawn('C', "TOP", 2, "NEWS", 3);
        createPage('C', "ORPHAN", 1);
        spawn('C', "ORPHAN", 0, "LOST", 3);
        createPage('C', "HIDDEN", 0);
        // Lower case on purpose: sa:reach must report this key as MEMBER, while the steps of
        // sa:access show it as it was written.
        key("FORUMS", 0, "member", 1);
        key("CHAT", 0, "SYSOP", 0);
        key("TOP", 1, "SYSOP", 1);
        flags("CHAT", FLAG_ALLOWGO, "GUEST");
        flags("OLD", FLAG_DISABLED, "");
        flags("NEWS", FLAG_ALLOWGO, "");
        flags("ORPHAN", FLAG_ALLOWGO, "MEMBER");
    }

    void key(const std::string& owner, int number, const std::string& keyreq, int optdsp)
    {
        // The command names only the owning page, so the selection is read from that page's table
        // and sent back with its key and optdsp changed and the rest as it was.
        auto links = getLinks('C', owner);
        ASSERT_EQ(links.size(), 25u);
        SelectionRecord s = links[static_cast<std::size_t>(number)];
        WriteField(s.keyreq, keyreq);
        s.optdsp = static_cast<std::uint8_t>(optdsp);
        ASSERT_EQ(sendRecord("sa:setselection " + page('C', owner), s.toBytes()), "Updated ok");
    }

    void flags(const std::string& name, std::uint16_t bits, const std::string& gokey)
    {
        auto p = getPage('C', name);
        ASSERT_TRUE(p);
        // The bits are added to those already set: NEWS has 4 as a file, and with FLAG_ALLOWGO it
        // shows 12 in the sa:access rows below.
        p->flags = static_cast<std::int16_t>(p->flags | bits);
        WriteField(p->gokey, gokey);
        ASSERT_EQ(sendRecord("sa:setpage " + page('C', name), p->toBytes()), "Update successful");
    }

    std::vector<std::string> list(const std::string& command)
    {
        // A refused command shows here as an empty list, which the tests of bad arguments rely on.
        return m_agent->handle(m_session, Request{Channel::List, command, {}, 0, {}}).list;
    }

    // "NAME how" per page the key set reaches, and the summary first.
    std::vector<std::string> reach(const std::string& keys)
    {
        std::vector<std::string> out;
        // Key rows are dropped, since the next test covers them, and page rows lose their tag:
        // "page\tNEWS\tselections+go" becomes "NEWS selections+go". The summary row keeps its
        // first word.
        for (std::string e : list("sa:reach C" + keys)) {
            if (e.starts_with("key\t"))
                continue;
            if (e.starts_with("page\t"))
                e = e.substr(5);
            for (char& c : e)
                c = c == '\t' ? ' ' : c;
            out.push_back(e);
        }
        return out;
    }
};

TEST_F(ReachTest, EachKeySetReachesWhatItsKeysOpen)
{
    struct Case
    {
        std::string keys;
        std::vector<std::string> want;
    };
    // In the summary, 11 is the number of pages in the view, followed by those reached by
    // selections, those reached by /GO, and all reached. For MEMBER these are 4, 2 and 6: NEWS
    // counts in both groups but once in the total, and LOST, reached below a /GO page, counts in
    // the total alone.
    const std::vector<Case> cases = {
        {"", {"summary 11 3 1 3 3", "FORUMS selections", "NEWS selections+go", "TOP selections"}},
        // Letter case and blanks around a key do not matter.
        {" Member ",
         {"summary 11 4 2 6 3", "CHAT selections", "FORUMS selections", "LOST below-go", "NEWS selections+go",
          "ORPHAN go", "TOP selections"}},
        {"GUEST", {"summary 11 3 2 4 3", "CHAT go", "FORUMS selections", "NEWS selections+go", "TOP selections"}},
        {"SYSOP",
         {"summary 11 4 1 4 3", "ADMIN selections", "FORUMS selections", "NEWS selections+go", "TOP selections"}},
        // A disabled page is not entered, and nothing below it is reached through it.
        {"MEMBER,SYSOP,GUEST",
         {"summary 11 6 3 8 3", "ADMIN selections", "CHAT selections+go", "DEEP selections", "FORUMS selections",
          "LOST below-go", "NEWS selections+go", "ORPHAN go", "TOP selections"}},
        {"*",
         {"summary 11 6 3 8 3", "ADMIN selections", "CHAT selections+go", "DEEP selections", "FORUMS selections",
          "LOST below-go", "NEWS selections+go", "ORPHAN go", "TOP selections"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reach(c.keys), c.want) << "keys \"" << c.keys << '"';
}

TEST_F(ReachTest, ListsTheKeysTheViewUsesAndRefusesBadArguments)
{
    const auto entries = list("sa:reach C");
    // Guards the range below, which takes the first four rows without looking at the size.
    ASSERT_GE(entries.size(), 4u);
    // Each key is listed once in capitals, although MEMBER and SYSOP are used in two places and
    // one of them is written "member".
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
              (std::vector<std::string>{"summary\t11\t3\t1\t3\t3", "key\tGUEST", "key\tMEMBER", "key\tSYSOP"}));
    // The other view has its own tree: only TOP, which needs nothing.
    EXPECT_EQ(list("sa:reach A"), (std::vector<std::string>{"summary\t1\t1\t0\t1\t0", "page\tTOP\tselections"}));
    // In turn: no view, a view that does not exist, a key that is too long, and sa:access without
    // a page.
    for (const std::string bad : {"sa:reach", "sa:reach X", "sa:reach CTHISKEYISFARTOOLONG", "sa:access C"})
        EXPECT_TRUE(list(bad).empty()) << bad;
    // Only as a list.
    EXPECT_EQ(requestText("sa:reach C"), "Command not available this way");
}

// The last two summary fields count the key sets and the steps. DEEP has two sets because CHAT
// opens by its selection with MEMBER or by /GO with GUEST, and SYSOP is needed after either. A
// bare "keys" row means that no key is needed; no such row at all, as for HIDDEN, means that no
// key set gets there.
TEST_F(ReachTest, AccessGivesThePathItsKeysAndTheSmallestKeySets)
{
    // The summary and the key sets, smallest first, then the path.
    const std::map<std::string, std::vector<std::string>> cases = {
        {"DEEP",
         {"summary\t0\t0\t0\t\t2\t4", "keys\tGUEST\tSYSOP", "keys\tMEMBER\tSYSOP", "step\tTOP\t\t\t0\t0\t",
          "step\tFORUMS\t1\t\t0\t0\t", "step\tCHAT\t1\tmember\t8\t1\tGUEST", "step\tDEEP\t1\tSYSOP\t4\t0\t"}},
        {"NEWS", {"summary\t0\t0\t1\t\t1\t2", "keys", "step\tTOP\t\t\t0\t0\t", "step\tNEWS\t3\t\t12\t1\t"}},
        // An orphan: only /GO to the page above it gets there.
        {"LOST",
         {"summary\t1\t0\t0\t\t1\t2", "keys\tMEMBER", "step\tORPHAN\t\t\t8\t1\tMEMBER", "step\tLOST\t1\t\t4\t0\t"}},
        {"HIDDEN", {"summary\t1\t0\t0\t\t0\t1", "step\tHIDDEN\t\t\t4\t0\t"}},
        // A disabled page on the way shuts everything below it.
        {"ATTIC",
         {"summary\t0\t0\t0\t\t0\t4", "step\tTOP\t\t\t0\t0\t", "step\tFORUMS\t1\t\t0\t0\t", "step\tOLD\t2\t\t32\t0\t",
          "step\tATTIC\t1\t\t4\t0\t"}},
        {"OLD",
         {"summary\t0\t1\t0\t\t0\t3", "step\tTOP\t\t\t0\t0\t", "step\tFORUMS\t1\t\t0\t0\t", "step\tOLD\t2\t\t32\t0\t"}},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(list("sa:access C" + PadField(name, 16)), want) << name;
    EXPECT_TRUE(list("sa:access CNOSUCHPAGE").empty());
}

TEST_F(ReachTest, AccessFollowsAChainFarDeeperThanTheTreeFileShows)
{
    std::string owner = "FORUMS";
    for (int i = 0; i < 600; ++i) {
        const std::string name = numbered("C", i);
        // Position 5 is free in FORUMS and in every new page, and needs no key, so the whole chain
        // stays open to everybody.
        spawn('C', owner, 5, name, 1);
        owner = name;
    }
    const auto entries = list("sa:access C" + PadField("C599", 16));
    // One summary, one empty key set, and the steps TOP, FORUMS and C0 to C599, which make 602.
    ASSERT_EQ(entries.size(), 1u + 1u + 602u);
    EXPECT_EQ(entries[0], "summary\t0\t0\t0\t\t1\t602");
    EXPECT_EQ(entries[1], "keys");
    EXPECT_EQ(entries.back(), "step\tC599\t6\t\t0\t0\t");
}

TEST(KeySetTest, ParsesCommaSeparatedKeys)
{
    const auto k = agent::KeySet::parseChecked("a, B ,,c", agent::KeyLetters);
    ASSERT_TRUE(k);
    // Blanks around a key go, letters become capitals, and the empty item between the two commas
    // is left out instead of becoming a key.
    EXPECT_EQ(k->keys(), (std::set<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(k->holds("b  "));
    // An empty requirement is met by any key set; this is how selections without a key stay open.
    EXPECT_TRUE(k->holds(""));
    EXPECT_FALSE(k->holds("D"));
    EXPECT_TRUE(agent::KeySet::parseChecked("*", agent::KeyLetters)->all());
    // Sixteen characters are refused outright, not cut short, as is the control character in the
    // next line.
    EXPECT_FALSE(agent::KeySet::parseChecked("1234567890123456", agent::KeyLetters));
    EXPECT_FALSE(agent::KeySet::parseChecked(std::string("A\x01"), agent::KeyLetters));
}

} // namespace
