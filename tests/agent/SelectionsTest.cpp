/*
 * Exercises the 25 selection positions of a menu page through agent commands and reads the result
 * back with getLinks, checkpage or straight from the database. SetUp gives the cases a common
 * tree: FORUMS under TOP, with CHAT at position 2 and FILES at position 5. Later cases replace,
 * swap and spawn children and check that a page keeps a single parent and that no loop arises. The
 * last case mixes such changes at random and predicts each reply from the parents stored in the
 * file.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <sqlite3.h>

#include <map>
#include <random>

class SelectionsTest : public AgentFixture
{
protected:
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
            // An empty position must equal a default record in its bytes except for the number, so
            // leftovers in any other field would show.
            SelectionRecord blank;
            blank.number = static_cast<std::int16_t>(i);
            EXPECT_EQ(links[i].toBytes(), blank.toBytes()) << i;
        }
    }
    EXPECT_EQ(links[2].selchr, 'X');
}

TEST_F(SelectionsTest, SetSelectionStoresTheWholeRecordAtItsNumber)
{
    // The command names only the page; the position travels in the record's number field, which is
    // 2 here.
    SelectionRecord s = getLinks('A', "FORUMS")[2];
    s.selchr = 'C';
    s.optdsp = 1;
    WriteField(s.keyreq, "KEY");
    WriteField(s.longd, "long\0description");
    WriteField(s.destpage, "chat");
    ASSERT_EQ(sendRecord("sa:setselection " + page('A', "FORUMS"), s.toBytes()), "Updated ok");
    // The destination was sent in lower case and is stored in upper case, so the expected bytes
    // are adjusted before comparing.
    WriteField(s.destpage, "CHAT");
    EXPECT_EQ(getLinks('A', "FORUMS")[2].toBytes(), s.toBytes());
}

TEST_F(SelectionsTest, ChangingTheDestinationOrphansTheOldPage)
{
    createPage('A', "NEWS", 0);
    // Position 2 held CHAT until now. Overwriting it must cut CHAT loose without deleting it, so
    // CHAT still answers checkpage.
    link('A', "FORUMS", 2, "NEWS");
    EXPECT_EQ(requestText("sa:checkpage ACHAT"), "Orphan page");
    EXPECT_EQ(requestText("sa:checkpage ANEWS"), "Child page");
    expectInvariants();
}

TEST_F(SelectionsTest, SwapExchangesTwoPositionsAndRenumbersThem)
{
    // One position goes in the command text and the other as a 16-bit record, here 5 and 2.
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
    // The number inside the record must follow the move, or a later setselection with this record
    // would write to position 5.
    EXPECT_EQ(links[24].number, 24);
    expectInvariants();
}

TEST_F(SelectionsTest, SpawnCreatesThePageAsTheChildAtThatPosition)
{
    // The description is written while CHAT still sits at position 2, to show below that spawning
    // LOBBY there replaces the destination and keeps the text.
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
    EXPECT_EQ(FieldTextOf(spawned.shortd), "Chat room");
    SelectionRecord edited = spawned;
    WriteField(edited.shortd, "Lobby");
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
    // END reaches ORPHAN through MID, two steps up, while MID below reaches it in one; both must
    // be refused.
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "END"), s.toBytes()), refusal);
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "MID"), s.toBytes()), refusal);
    // Hanging the branch under FORUMS is fine, and then it is a child like any other.
    link('A', "FORUMS", 9, "ORPHAN");
    // ORPHAN still lies above END, yet the reply now names the other reason: having a parent is
    // judged before the loop.
    EXPECT_EQ(sendRecord("sa:setselection " + page('A', "END"), s.toBytes()),
              "That page is already the child of another page");
    expectInvariants();
}

namespace {
// Each page's parent, straight from the file, by name.
std::map<std::string, std::string> parentsInFile(const std::filesystem::path& path)
{
    // Keyed by the child, so a lookup climbs one step. Pages without a parent have no entry, which
    // is how callers recognise a root. Views are not told apart, so a child's name must not be
    // used in both.
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT o.name, d.name FROM selections s JOIN pages o ON o.id = s.page_id "
                       "JOIN pages d ON d.id = s.dest_id",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        out[reinterpret_cast<const char*>(sqlite3_column_text(s, 1))] =
            reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}
} // namespace

// The loop check answers from an index the writer keeps; whatever changed the
// tree (a link, a swap, a cleared position, a deleted page, an undo, another
// process), each adoption is refused exactly when walking up the file says so.
TEST_F(SelectionsTest, EveryAdoptionIsJudgedAsTheFileStandsAfterAnyChange)
{
    constexpr int Pages = 24;
    const auto name = [](int i) { return numbered("M", i); };
    for (int i = 0; i < Pages; ++i)
        createPage('A', name(i), 1);
    // A fixed seed repeats the same engine sequence on each run, so the step number in a failure
    // message can be reached again.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 600; ++step) {
        const std::string owner = name(pick(Pages));
        // Out of 20 draws, 0 to 3 each pick a special change and the other 16 try an adoption, so
        // the tree keeps growing between disturbances.
        const int kind = pick(20);
        if (kind == 0) {
            ASSERT_EQ(send("sa:deletepage " + page('A', owner)), "Deleted page") << step;
            createPage('A', owner, 1);
        } else if (kind == 1) {
            ASSERT_EQ(sendRecord("sa:swapsel " + page('A', owner) + " " + std::to_string(pick(4)), int16(pick(4))),
                      "Swapped ok");
        } else if (kind == 2) {
            // The id is the text before the first tab. The reply to the undo is not checked,
            // because the steps after it compare with the file whatever the undo did.
            const std::string newest = send("sa:history 1");
            if (!newest.empty())
                send("sa:undo " + newest.substr(0, newest.find('\t')));
            // Undoing a page's creation takes it away again.
            for (int i = 0; i < Pages; ++i) {
                // Later steps draw from all the names and expect each page to exist, so missing
                // ones are put back.
                if (!getPage('A', name(i)))
                    createPage('A', name(i), 1);
            }
        } else if (kind == 3) {
            // A separate connection removes one stored link without telling the agent, as another
            // process would. With no links left, nothing is deleted.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "DELETE FROM selections WHERE rowid IN (SELECT rowid FROM selections LIMIT 1)", nullptr,
                         nullptr, nullptr);
            sqlite3_close(db);
        } else {
            const std::string dest = name(pick(Pages));
            // The parents are read before the command is sent, so they describe the tree the agent
            // has to judge.
            const auto parents = parentsInFile(dbPath());
            std::string want = "Updated ok";
            const int number = pick(4);
            SelectionRecord s;
            s.number = static_cast<std::int16_t>(number);
            WriteField(s.destpage, dest);
            if (dest == owner) {
                want = "A page cannot lead to itself";
            } else if (const auto up = parents.find(dest); up != parents.end()) {
                // Writing a child again at the position it already holds is allowed. If M1 holds
                // M3 at position 2, sending M3 for position 2 succeeds, while position 0 or
                // another owner is refused.
                if (up->second != owner ||
                    getLinks('A', owner)[static_cast<std::size_t>(number)].destpage != s.destpage)
                    want = "That page is already the child of another page";
            } else {
                // Climbs from the owner to its root. With M1 over M2 over M3, owner M3 and
                // destination M1, the first step gives M2 and the second M1, so a refusal is
                // expected. The climb ends because the stored tree has no loops.
                for (auto at = parents.find(owner); at != parents.end(); at = parents.find(at->second)) {
                    if (at->second == dest)
                        want = "That page lies above this one in the tree";
                }
            }
            ASSERT_EQ(sendRecord("sa:setselection " + page('A', owner), s.toBytes()), want)
                << "step " << step << ": " << owner << " -> " << dest;
        }
    }
    expectInvariants();
}
