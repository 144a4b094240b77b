/*
 * Drives the host's change history through command texts and checks the replies, the listing, the
 * change number and the exported JSON against each other. The helpers build commands and read back
 * the newest entry's id, so a test can name a change it just made and ask for its undo. Several
 * tests also open the SQLite file beside the agent, to count rows, hold the write lock, alter data
 * from outside or set the schema back. Where the schema is set back or a separate writer process
 * runs, the agent is closed first and reopened afterwards, since closing also moves waiting
 * entries into the history table.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// The member order matters: parseHistory fills this by position from the tab-separated columns of
// a listing row.
struct Line
{
    long long id = 0;
    std::string time, user, command, pages;
};

// Splits a listing into rows at line ends and each row into columns at tabs. Empty text gives an
// empty vector, which newest() relies on. A refusal such as "Invalid page name" is a single
// column, so it fails the test here instead of passing for an entry.
std::vector<Line> parseHistory(const std::string& text)
{
    std::vector<Line> out;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> f;
        std::istringstream fields(row);
        // getline yields no part after a trailing tab, so a row whose last column is empty counts
        // four parts and is reported as malformed.
        for (std::string part; std::getline(fields, part, '\t');)
            f.push_back(part);
        EXPECT_EQ(f.size(), 5u) << row;
        // The check above lets the test go on after a failure, so the size is tested again before
        // f[4] is read.
        if (f.size() == 5)
            out.push_back(Line{std::stoll(f[0]), f[1], f[2], f[3], f[4]});
    }
    return out;
}

// Runs one or more statements, separated by semicolons, on a connection of its own, so the agent
// sees the result as another process's write. A failed ASSERT leaves this helper but not the
// calling test.
void sqlExec(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when there is no row, which no count can equal.
// The checks are EXPECT because a fatal gtest assertion cannot be used in a function that returns
// a value. Opening read-only keeps a wrong path from creating an empty database.
long long sqlNumber(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const long long value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

// The file as an older version of the program left it: no entries waiting in
// page rows (from version 3), no history at all (from version 2).
void downgrade(const std::filesystem::path& path, int version)
{
    // The trigger is dropped before the columns: SQLite refuses to drop a column that a trigger
    // still names.
    std::string sql = "DROP TRIGGER pages_history_spill; DROP TABLE history_spill;"
                      "ALTER TABLE pages DROP COLUMN history; ALTER TABLE pages DROP COLUMN history_id;"
                      "ALTER TABLE host_changes DROP COLUMN batch_open; ALTER TABLE host_changes DROP COLUMN flushed;";
    // Version 2 already had the history table, so its rows stay; for version 1 it goes too.
    // Setting user_version last makes the next open take the file for that older schema.
    if (version < 2)
        sql += "DROP TABLE history;";
    sqlExec(path, sql + "PRAGMA user_version = " + std::to_string(version));
}

} // namespace

class HistoryTest : public AgentFixture
{
protected:
    // The arguments are a count, optionally followed by a page such as "100 CTALK", which limits
    // the listing to that page's entries. Entries come newest first, so index 0 is the latest
    // change.
    std::vector<Line> history(const std::string& args = "1000")
    {
        return parseHistory(requestText("sa:history " + args));
    }
    // An empty history counts as 0, so callers can compare "newest() before, plus one" even for
    // the first change.
    long long newest()
    {
        const auto lines = history("1");
        return lines.empty() ? 0 : lines[0].id;
    }
    std::string undo(long long id, agent::SessionId session = 0)
    {
        return send("sa:undo " + std::to_string(id), session);
    }
    std::string setTitle(const std::string& name, const std::string& title)
    {
        // Reads the whole record, alters the title and sends the whole record back, so the other
        // fields keep their values. The page must exist, because the result of getPage is
        // dereferenced unchecked.
        PageRecord r = *getPage('C', name);
        WriteField(r.title, title);
        return sendRecord("sa:setpage " + page('C', name), r.toBytes());
    }
    std::string swap(const std::string& owner, int first, int second)
    {
        // The two positions travel apart: the second in the command text, the first in the
        // payload. That is why the entry for swap("FORUMS", 1, 2) reads "swapsel CFORUMS 2".
        return sendRecord("sa:swapsel " + page('C', owner) + " " + std::to_string(second), int16(first));
    }
    std::string spawnReply(const std::string& owner, int number, const std::string& name, int kind)
    {
        // Owner, position and new name are all in the record, so the command text, and with it the
        // history entry, is just "spawnpage". The reply is returned for the test to judge.
        SpawnRequest r;
        r.selchr = 'Q';
        r.mode = 'C';
        WriteField(r.newpage, name);
        WriteField(r.ownerpage, owner);
        r.number = static_cast<std::int16_t>(number);
        r.pagekind = static_cast<std::int16_t>(kind);
        return sendRecord("sa:spawnpage", r.toBytes());
    }
    std::string clearSelection(const std::string& owner, int number)
    {
        // A record with a number but no destination page empties that position, which cuts the
        // linked page loose.
        SelectionRecord s;
        s.number = static_cast<std::int16_t>(number);
        return sendRecord("sa:setselection " + page('C', owner), s.toBytes());
    }

    // TOP -> FORUMS (0) -> CHAT (2, module), FILES (5, file page)
    void buildForums()
    {
        createPage('C', "FORUMS", 1);
        link('C', "TOP", 0, "FORUMS");
        spawn('C', "FORUMS", 2, "CHAT", 2);
        spawn('C', "FORUMS", 5, "FILES", 3);
    }
};

// The cases run in order on one database and build on each other: NEWS is created, renamed to
// HEADLINES, linked at position 1 and swapped with CHAT at position 2. Moving or removing a case
// changes the pages expected of the later ones. Deleting FORUMS at the end names its parent TOP
// and the four pages linked below it, since their links are lost.
TEST_F(HistoryTest, EachChangeAddsOneEntryNamingItsCommandAndPages)
{
    buildForums();
    struct Case
    {
        const char* what;
        std::function<std::string()> act;
        const char* ack;
        const char* command;
        const char* pages;
    };
    const Case cases[] = {
        {"setpage", [&] { return setTitle("FORUMS", "Talk"); }, "Update successful", "setpage CFORUMS", "C:FORUMS"},
        {"createpage", [&] { return sendRecord("sa:createpage CNEWS", int16(1)); }, "Created page", "createpage CNEWS",
         "C:NEWS (new)"},
        {"renamepage", [&] { return sendText("sa:renamepage " + page('C', "NEWS"), "HEADLINES"); }, "Renamed page",
         "renamepage CNEWS", "C:HEADLINES (was NEWS)"},
        {"setselection",
         [&] {
             SelectionRecord s;
             s.number = 1;
             WriteField(s.destpage, "HEADLINES");
             return sendRecord("sa:setselection " + page('C', "FORUMS"), s.toBytes());
         },
         "Updated ok", "setselection CFORUMS", "C:FORUMS C:HEADLINES"},
        {"swapsel", [&] { return swap("FORUMS", 1, 2); }, "Swapped ok", "swapsel CFORUMS 2",
         "C:FORUMS C:HEADLINES C:CHAT"},
        {"spawnpage", [&] { return spawnReply("FORUMS", 7, "POLLS", 1); }, "Spawned page", "spawnpage",
         "C:POLLS (new) C:FORUMS"},
        {"changetype", [&] { return sendRecord("sa:changetype " + page('C', "POLLS"), int16(3)); }, "Changed type",
         "changetype CPOLLS", "C:POLLS"},
        {"deletepage", [&] { return send("sa:deletepage " + page('C', "FORUMS")); }, "Deleted page",
         "deletepage CFORUMS", "C:TOP C:FORUMS (deleted) C:FILES C:CHAT C:HEADLINES C:POLLS"},
    };
    for (const Case& c : cases) {
        const long long before = newest();
        ASSERT_EQ(c.act(), c.ack) << c.what;
        const auto lines = history("2");
        ASSERT_FALSE(lines.empty()) << c.what;
        // Exactly one more than before: a command that wrote two entries, or skipped a number,
        // would fail here.
        EXPECT_EQ(lines[0].id, before + 1) << c.what;
        EXPECT_EQ(lines[0].user, "SYSOP") << c.what;
        EXPECT_EQ(lines[0].command, c.command) << c.what;
        EXPECT_EQ(lines[0].pages, c.pages) << c.what;
        EXPECT_EQ(lines[0].time.size(), 19u) << lines[0].time;
    }
}

// An acknowledgement does not prove a change: saving the same title or renaming a page to its own
// name is answered like a real change, yet must leave no entry.
TEST_F(HistoryTest, RefusalsReadsAndWritesThatChangeNoPageAddNothing)
{
    buildForums();
    const agent::SessionId other = m_agent->openSession("ANN");
    WindowPlacementRecord placement;
    WriteField(placement.key, "mainform");
    const std::function<void()> acts[] = {
        [&] { EXPECT_EQ(setTitle("FORUMS", ""), "Update successful"); }, // the title it already has
        [&] { EXPECT_EQ(sendText("sa:renamepage " + page('C', "CHAT"), "CHAT"), "Renamed page"); },
        [&] { EXPECT_EQ(sendRecord("sa:createpage CCHAT", int16(1)), "A page by that name already exists"); },
        [&] { EXPECT_EQ(send("sa:deletepage " + page('C', "TOP")), "TOP cannot be deleted"); },
        [&] { EXPECT_NE(send("sa:deletepage " + page('C', "CHAT"), other), "Deleted page"); },
        [&] { EXPECT_EQ(swap("CHAT", 0, 1), "That page is not a menu page"); },
        [&] {
            // FORUMS hangs below TOP, so this link would close a loop. The test asks just for a
            // refusal and leaves its wording open.
            SelectionRecord s;
            s.number = 3;
            WriteField(s.destpage, "TOP");
            EXPECT_NE(sendRecord("sa:setselection " + page('C', "FORUMS"), s.toBytes()), "Updated ok");
        },
        [&] { EXPECT_TRUE(getPage('C', "FORUMS")); },
        [&] { EXPECT_EQ(requestText("sa:checkpage CCHAT"), "Child page"); },
        [&] { EXPECT_FALSE(tree('C').empty()); },
        [&] { EXPECT_EQ(sendRecord("saul:HOSTCLI.R;mainform", placement.toBytes()), "Stored"); },
    };
    // Taken once before the loop, so an entry added by one act would also show in the checks after
    // the acts that follow.
    const long long before = newest();
    for (const auto& act : acts) {
        act();
        EXPECT_EQ(newest(), before);
    }
    // The row count equals the highest id because ids run from 1 without gaps and buildForums
    // saves no page with setpage, whose entry would wait outside the table.
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), before);
}

// While another process holds the file, another session's settings write and
// then a page change both wait; the settings write, which waited longer, mostly
// goes first, and the change must still keep its entry.
TEST_F(HistoryTest, AChangeThatWaitsBesideAnotherSessionsWriteKeepsItsEntry)
{
    const agent::SessionId other = m_agent->openSession("ANN");
    WindowPlacementRecord placement;
    WriteField(placement.key, "mainform");
    // Which waiting writer goes first is not fixed, so several rounds are played. The round number
    // in the page name keeps a later createpage from being refused as a duplicate.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().string().c_str(), &holder), SQLITE_OK);
        // IMMEDIATE takes SQLite's write lock at once, without a write of its own, so both threads
        // below have to wait for the COMMIT.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string name = "WAITED" + std::to_string(round);
        std::string created, stored;
        std::thread settings([&] { stored = sendRecord("saul:HOSTCLI.R;mainform", placement.toBytes(), other); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::thread change([&] { created = sendRecord("sa:createpage C" + name, int16(1)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Must not be an ASSERT: returning while the threads are still joinable would end the
        // whole process through std::terminate.
        EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // Both threads write into local strings, so they are joined before the replies are read
        // and before an ASSERT may leave the function.
        change.join();
        settings.join();
        sqlite3_close(holder);
        ASSERT_EQ(created, "Created page");
        ASSERT_EQ(stored, "Stored");
        const auto lines = history("1");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].pages, "C:" + name + " (new)");
    }
}

// The limit is written straight into the settings table while the agent is open, so it has to take
// effect without a restart. With limit 3 and pages P0 to P199, the listing ends at P197, although
// history() asks for 1000.
TEST_F(HistoryTest, TheHistoryIsBoundedBySettingAndSurvivesReopening)
{
    sqlExec(dbPath(), "INSERT INTO settings(key, value) VALUES ('history.limit', '3')");
    for (int i = 0; i < 200; ++i)
        createPage('C', numbered("P", i), 1);
    auto lines = history();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].pages, "C:P199 (new)");
    EXPECT_EQ(lines[2].pages, "C:P197 (new)");
    // This id belongs to P196, the first entry past the limit. Only a successful undo is ruled
    // out; the wording of the refusal is left open.
    EXPECT_NE(undo(lines[2].id - 1), "Undone change " + std::to_string(lines[2].id - 1)) << "beyond the limit";
    // The file itself holds at most a batch more than the limit.
    EXPECT_LE(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 3 + 64);

    reopen();
    const auto again = history();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].id, lines[0].id);
    EXPECT_EQ(again[0].pages, lines[0].pages);

    // A limit of 0 turns the listing off altogether, including the entries that were visible
    // before.
    sqlExec(dbPath(), "UPDATE settings SET value = '0' WHERE key = 'history.limit'");
    createPage('C', "UNSEEN", 1);
    EXPECT_TRUE(history().empty());
}

// The spawn was recorded while the page was still called CHAT, yet asking for TALK finds it,
// because entries are matched by the page's id and not by the name in their text.
TEST_F(HistoryTest, ListingByPageFindsItUnderEitherName)
{
    buildForums();
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "CHAT"), "TALK"), "Renamed page");
    ASSERT_EQ(setTitle("FILES", "Files"), "Update successful");
    const auto talk = history("100 CTALK");
    ASSERT_EQ(talk.size(), 2u) << "the rename and the spawn, by the page's id";
    EXPECT_EQ(talk[0].command, "renamepage CCHAT");
    EXPECT_EQ(talk[1].command, "spawnpage");
    // FILES has two entries, its spawn and its new title, so a single row shows that the count
    // applies after the page filter and keeps the newest.
    EXPECT_EQ(history("1 CFILES").size(), 1u);
    EXPECT_EQ(history("1 CFILES")[0].command, "setpage CFILES");
    EXPECT_EQ(requestText("sa:history 0"), "The count is 1 to 1000000");
    EXPECT_EQ(requestText("sa:history 5 C-bad name"), "Invalid page name");
}

// Each change put back by undo leaves the whole database as it was, and
// undoing the undo brings the change back.
TEST_F(HistoryTest, UndoPutsBackEachKindOfChange)
{
    struct Case
    {
        const char* what;
        std::function<void()> act;
    };
    // The positions are chosen for their state: 2 and 5 hold CHAT and FILES while 9 is free.
    // Spawning at 5 pushes FILES out, so its undo has to remove UPLOADS and also restore the old
    // link.
    const Case cases[] = {
        {"rename", [&] { ASSERT_EQ(sendText("sa:renamepage " + page('C', "FORUMS"), "BOARDS"), "Renamed page"); }},
        {"delete with selections", [&] { ASSERT_EQ(send("sa:deletepage " + page('C', "FORUMS")), "Deleted page"); }},
        {"swap", [&] { ASSERT_EQ(swap("FORUMS", 2, 9), "Swapped ok"); }},
        {"swap of two used positions", [&] { ASSERT_EQ(swap("FORUMS", 2, 5), "Swapped ok"); }},
        {"spawn over a used position", [&] { ASSERT_EQ(spawnReply("FORUMS", 5, "UPLOADS", 3), "Spawned page"); }},
        {"change to a file page",
         [&] { ASSERT_EQ(sendRecord("sa:changetype " + page('C', "FORUMS"), int16(3)), "Changed type"); }},
        {"setpage", [&] { ASSERT_EQ(setTitle("CHAT", "Chat"), "Update successful"); }},
        {"setpage of the record's outermost fields",
         [&] {
             PageRecord r = *getPage('C', "FILES");
             r.carried17[0] = 'x';
             r.carried261 = -1;
             ASSERT_EQ(sendRecord("sa:setpage " + page('C', "FILES"), r.toBytes()), "Update successful");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The agent is closed before its directory is removed, then a new database is opened, so
        // each case starts from the same tree and its own numbering.
        m_agent.reset();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        reopen();
        buildForums();
        const std::string before = m_agent->exportJson();
        c.act();
        const std::string after = m_agent->exportJson();
        // Guards the comparison below: if the act changed nothing, finding the old state after the
        // undo would prove nothing.
        ASSERT_NE(after, before);
        const long long change = newest();
        ASSERT_EQ(undo(change), "Undone change " + std::to_string(change));
        // The export cannot contain the history itself, as the undo has added an entry by now and
        // the text must still be identical.
        EXPECT_EQ(m_agent->exportJson(), before);
        expectInvariants();
        const auto lines = history("1");
        ASSERT_EQ(lines.size(), 1u);
        // An undo is a change with an entry of its own. If the change was 5, its undo is 6, and
        // undoing 6 brings the effect of 5 back.
        EXPECT_EQ(lines[0].id, change + 1);
        EXPECT_EQ(lines[0].command, "undo " + std::to_string(change));

        ASSERT_EQ(undo(change + 1), "Undone change " + std::to_string(change + 1));
        EXPECT_EQ(m_agent->exportJson(), after);
        expectInvariants();
        // The page cache follows: what the agent serves is what the file holds.
        reopen();
        EXPECT_EQ(m_agent->exportJson(), after);
    }
}

// Changes to the same page come off in reverse order, and the refusal names the later change that
// stands in the way. If the rename is 5 and the title 6, undoing 6 makes entry 7, undoing 5 makes
// entry 8, and a second try at 5 is answered with change 8.
TEST_F(HistoryTest, UndoIsRefusedWhileALaterChangeStandsOnTheSamePages)
{
    buildForums();
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "CHAT"), "TALK"), "Renamed page");
    const long long rename = newest();
    ASSERT_EQ(setTitle("TALK", "Talk"), "Update successful");
    const long long title = newest();
    EXPECT_EQ(undo(rename),
              "Change " + std::to_string(title) + " came later and changed the same pages: undo it first");
    EXPECT_EQ(FieldTextOf(getPage('C', "TALK")->title), "Talk");
    EXPECT_EQ(newest(), title) << "a refused undo is no change";

    // Undone, the later change no longer stands in the way.
    ASSERT_EQ(undo(title), "Undone change " + std::to_string(title));
    ASSERT_EQ(undo(rename), "Undone change " + std::to_string(rename));
    EXPECT_TRUE(getPage('C', "CHAT"));
    EXPECT_EQ(undo(rename),
              "Change " + std::to_string(rename) + " is already undone (change " + std::to_string(newest()) + ")");
    EXPECT_EQ(undo(999), "No such change (change 999)");
    EXPECT_EQ(send("sa:undo x1"), "Give the number of the change to undo");
    const agent::SessionId other = m_agent->openSession("ANN");
    // This change is already undone, yet the answer is about SYSOP's lock: the lock is checked
    // before the state of the change.
    EXPECT_EQ(undo(title, other), "The menu is being edited by SYSOP");
    expectInvariants();
}

TEST_F(HistoryTest, AChangeToALinkedPageDoesNotHoldBackUndoingTheLink)
{
    createPage('C', "NEWS", 1);
    link('C', "TOP", 4, "NEWS");
    const long long linked = newest();
    ASSERT_EQ(setTitle("NEWS", "News"), "Update successful");
    // Undoing the link empties the position in TOP but leaves NEWS and its new title alone, so
    // NEWS ends as an orphan page.
    ASSERT_EQ(undo(linked), "Undone change " + std::to_string(linked));
    EXPECT_EQ(requestText("sa:checkpage CNEWS"), "Orphan page");
    EXPECT_EQ(FieldTextOf(getPage('C', "NEWS")->title), "News");

    // Linking it elsewhere does hold it back.
    link('C', "TOP", 4, "NEWS");
    const long long again = newest();
    ASSERT_EQ(clearSelection("TOP", 4), "Updated ok");
    createPage('C', "MENU", 1);
    link('C', "MENU", 0, "NEWS");
    // Here again + 1 is the clearing of position 4. Undoing it would put NEWS back under TOP while
    // MENU links to it, so the later link blocks it.
    EXPECT_EQ(undo(again + 1),
              "Change " + std::to_string(newest()) + " came later and changed the same pages: undo it first");
}

TEST_F(HistoryTest, UndoRefusesWhatWouldBreakTheTree)
{
    // A name taken since by another page.
    createPage('C', "OLD", 1);
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "OLD"), "NEW"), "Renamed page");
    const long long rename = newest();
    createPage('C', "OLD", 1);
    // After the rename, a different page took the name OLD. The reply names that page's creation
    // as the change in the way.
    EXPECT_EQ(undo(rename), "Another page is named C:OLD now (change " + std::to_string(newest()) + ")");

    // A loop: ROOT -> MID -> LEAF; LEAF cut loose, then ROOT put under LEAF.
    createPage('C', "ROOT", 1);
    spawn('C', "ROOT", 0, "MID", 1);
    spawn('C', "MID", 0, "LEAF", 1);
    ASSERT_EQ(clearSelection("MID", 0), "Updated ok");
    const long long cut = newest();
    link('C', "LEAF", 0, "ROOT");
    // Undoing the cut would restore MID -> LEAF and close the ring LEAF -> ROOT -> MID -> LEAF.
    // The refusal is about the loop, not about a later change to the same pages.
    EXPECT_EQ(undo(cut), "Undoing change " + std::to_string(cut) + " would make a loop in the tree");

    // Checked here, before the last step overwrites a row by hand.
    expectInvariants();

    // A row changed behind the history's back.
    createPage('C', "QUIET", 1);
    link('C', "TOP", 7, "QUIET");
    const long long quiet = newest();
    // Position 7 now differs from what the link's entry recorded, so undo refuses instead of
    // overwriting a value it does not know.
    sqlExec(dbPath(), "UPDATE selections SET record = zeroblob(126) WHERE number = 7");
    EXPECT_EQ(undo(quiet), "The pages of change " + std::to_string(quiet) + " were changed outside the history");
}

TEST_F(HistoryTest, AVersionOneDatabaseOpensAndGetsTheHistory)
{
    // Closing comes first, so that the schema is altered with no agent on the file and the next
    // open has to upgrade it.
    m_agent.reset();
    downgrade(dbPath(), 1);
    reopen();
    EXPECT_EQ(sqlNumber(dbPath(), "PRAGMA user_version"), 3);
    createPage('C', "FIRST", 1);
    const auto lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].pages, "C:FIRST (new)");
}

// Ids and the change number must continue across the upgrade from version 2 to 3, not start again.
TEST_F(HistoryTest, AVersionTwoDatabaseKeepsItsHistoryAndChangeNumber)
{
    buildForums();
    ASSERT_EQ(setTitle("FILES", "Files"), "Update successful");
    ASSERT_EQ(setTitle("CHAT", "Chat"), "Update successful");
    const std::string listing = requestText("sa:history 1000");
    const std::string number = requestText("sa:changenumber");
    // Closing moves the waiting entries into the table, as an older version had them.
    m_agent.reset();
    downgrade(dbPath(), 2);
    try {
        // A read-only agent cannot upgrade the schema, so it has to throw and tell the user how to
        // have it done.
        agent::Agent reader(dbPath().string(), agent::Agent::ReadOnly{});
        ADD_FAILURE() << "a reader opened an older schema";
    } catch (const agent::AgentError& e) {
        EXPECT_NE(e.message.find("run treewright-host serve on it once to upgrade it"), std::string::npos) << e.message;
    }
    reopen();
    EXPECT_EQ(sqlNumber(dbPath(), "PRAGMA user_version"), 3);
    EXPECT_EQ(requestText("sa:history 1000"), listing);
    EXPECT_EQ(requestText("sa:changenumber"), number);
    const std::string before = m_agent->exportJson();
    ASSERT_EQ(setTitle("FILES", "Again"), "Update successful");
    const long long change = newest();
    // Index 1 is the newest entry from before the upgrade; the new id follows it directly.
    EXPECT_EQ(change, history()[1].id + 1);
    EXPECT_EQ(requestText("sa:changenumber"), std::to_string(std::stoll(number) + 1));
    ASSERT_EQ(undo(change), "Undone change " + std::to_string(change));
    EXPECT_EQ(m_agent->exportJson(), before);
}

// A save of one page keeps its entry in the page's own row until a batch of
// them moves into the table: every reader sees them as if they were there.
TEST_F(HistoryTest, EntriesWaitingInPageRowsReadAsIfInTheTable)
{
    createPage('C', "PAGE", 1);
    createPage('C', "OTHER", 1);
    // This is the id of OTHER's creation, the second entry, so save i below gets the id first + i.
    const long long first = newest();
    const long long number = std::stoll(requestText("sa:changenumber"));
    // Opens a new read-only agent for each question, so the answer comes from the file and not
    // from what m_agent holds in memory.
    const auto fromAnotherProcess = [this](const std::string& command) {
        agent::Agent reader(dbPath().string(), agent::Agent::ReadOnly{});
        const agent::SessionId session = reader.openSession("READER");
        return reader.handle(session, {agent::Channel::Text, command, std::string(2, '\0'), 0, {}}).text;
    };
    // More than a batch (64, or as many as one row holds), on two pages in turn.
    std::string before;
    for (int i = 1; i <= 70; ++i) {
        SCOPED_TRACE(i);
        const std::string name = i % 3 ? "PAGE" : "OTHER";
        // Taken anew before each save; after the loop it holds the state before save 70, which the
        // undo further down must restore.
        before = m_agent->exportJson();
        ASSERT_EQ(setTitle(name, numbered("T", i)), "Update successful");
        const auto lines = history();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + i));
        // For i = 1 the three ids are first + 1, first and first - 1: the save, then the two
        // creations.
        for (std::size_t k = 0; k < lines.size(); ++k)
            ASSERT_EQ(lines[k].id, first + i - static_cast<long long>(k)) << "newest first, without gaps";
        EXPECT_EQ(lines[0].command, "setpage C" + name);
        EXPECT_EQ(lines[0].pages, "C:" + name);
        EXPECT_EQ(history("1 C" + name)[0].id, first + i);
        EXPECT_EQ(requestText("sa:changenumber"), std::to_string(number + i));
        EXPECT_EQ(fromAnotherProcess("sa:history 1000"), requestText("sa:history 1000"));
        EXPECT_EQ(fromAnotherProcess("sa:changenumber"), requestText("sa:changenumber"));
    }
    // Some wait in page rows, the first batch moved.
    const long long inTable = sqlNumber(dbPath(), "SELECT count(*) FROM history");
    // The two creations go straight into the table. Fewer than 72 rows proves that some saves
    // still wait; at least 33 proves that a batch has moved, with room for one cut short by a full
    // row.
    EXPECT_LT(inTable, 2 + 70);
    EXPECT_GE(inTable, 2 + 31);

    const std::string listing = requestText("sa:history 1000");
    ASSERT_EQ(undo(first + 70), "Undone change " + std::to_string(first + 70));
    EXPECT_EQ(m_agent->exportJson(), before);
    // The first row is the undo's own entry. With it cut off, the rest must match the earlier
    // listing exactly.
    EXPECT_EQ(requestText("sa:history 1000").substr(requestText("sa:history 1000").find('\n') + 1), listing);
    EXPECT_EQ(requestText("sa:changenumber"), std::to_string(number + 71));

    // Across closing (which moves them) and opening again.
    ASSERT_EQ(setTitle("PAGE", "Last"), "Update successful");
    const std::string last = requestText("sa:history 1000");
    reopen();
    EXPECT_EQ(requestText("sa:history 1000"), last);
    EXPECT_EQ(requestText("sa:changenumber"), std::to_string(number + 72));
    // Two creations, 70 saves, the undo and the last save make 74 rows: closing left nothing
    // waiting.
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 2 + 72);
}

// Each call of followOtherProcesses is a chance to move waiting entries, taken just when this
// agent's writes have paused and the file is free. The table therefore holds the creation alone
// until the last call adds the save.
TEST_F(HistoryTest, WaitingEntriesMoveIntoTheTableOnceWritesPause)
{
    createPage('C', "PAGE", 1);
    ASSERT_EQ(setTitle("PAGE", "Saved"), "Update successful");
    const std::string listing = requestText("sa:history 1000");
    m_agent->followOtherProcesses();
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 1) << "not while writes go on";
    // Slightly more than a second, long enough to count as a pause in writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
        // Nor while another process writes; the look never waits for it (SQLite
        // would wait five seconds).
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto start = std::chrono::steady_clock::now();
        m_agent->followOtherProcesses();
        // Well below SQLite's five-second wait, so a call that waited for the lock would fail
        // here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 1);
    m_agent->followOtherProcesses();
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 2);
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT batch_open FROM host_changes"), 0);
    EXPECT_EQ(requestText("sa:history 1000"), listing);
}

// The save's entry sits in the page's own row, so deleting that row by SQL must not take it along.
// The next change moves it into the table: three rows for GONE's creation, its save and NEXT's
// creation, with nothing left in history_spill.
TEST_F(HistoryTest, AWaitingEntryOutlivesItsPageDeletedByOtherMeans)
{
    createPage('C', "GONE", 1);
    ASSERT_EQ(setTitle("GONE", "Going"), "Update successful");
    const std::string listing = requestText("sa:history 1000");
    // As an import that replaces every page would.
    sqlExec(dbPath(), "DELETE FROM pages WHERE name = 'GONE'");
    EXPECT_EQ(requestText("sa:history 1000"), listing);
    createPage('C', "NEXT", 1);
    const auto lines = history();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].command, "setpage CGONE");
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history_spill"), 0);
    EXPECT_EQ(sqlNumber(dbPath(), "SELECT count(*) FROM history"), 3);
}

// Run by the crash test in a process of its own: saves one page over and over,
// its number in the record, and prints each acknowledgement.
TEST(HistoryCrash, DISABLED_Writer)
{
    // Without the variable the test skips itself, so running the disabled tests by hand does not
    // end in the endless loop below.
    const QByteArray path = qgetenv("TREEWRIGHT_HISTORY_WRITER_DB");
    if (path.isEmpty())
        GTEST_SKIP();
    agent::Agent host(path.toStdString());
    const agent::SessionId session = host.openSession("WRITER");
    ASSERT_EQ(host.handle(session, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}}).text,
              "Access granted");
    const auto got = host.handle(session, {agent::Channel::Record, "sa:getpage " + page('C', "COUNTER"), {}, 265, {}});
    ASSERT_TRUE(got.ok);
    PageRecord r = *PageRecord::fromBytes(got.record);
    for (;;) {
        // Raising the number makes each save a real change, and it starts from the stored value,
        // so a later writer counts on where the last one stopped.
        ++r.carried261;
        const auto reply =
            host.handle(session, {agent::Channel::Text, "sa:setpage " + page('C', "COUNTER"), r.toBytes(), 265, {}});
        ASSERT_EQ(reply.text, "Update successful");
        // Printed after the reply, so a number in the output stands for an acknowledged save. The
        // flush is needed because output to a pipe is buffered and a kill would lose it.
        std::printf("%d\n", r.carried261);
        std::fflush(stdout);
    }
}

// However a writer dies, every change in the file has its entry and no entry
// lacks its change: both go in one transaction.
TEST_F(HistoryTest, AWriterKilledAtAnyPointLeavesChangesAndEntriesTogether)
{
    createPage('C', "COUNTER", 1);
    const long long base = newest();
    const long long baseNumber = std::stoll(requestText("sa:changenumber"));
    m_agent.reset();
    int acknowledged = 0;
    // Each round waits for at least this many acknowledgements before the kill. The database is
    // kept between rounds, so later writers also start from what a killed one left.
    for (const int wait : {3, 11, 29, 47, 71}) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TREEWRIGHT_HISTORY_WRITER_DB"), QString::fromStdString(dbPath().string()));
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=HistoryCrash.DISABLED_Writer"),
                      QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(writer.waitForStarted(10000));
        QByteArray out;
        // The writer's numbers, among the test runner's own lines.
        const auto acks = [&out] {
            QList<int> numbers;
            for (const QByteArray& line : out.split('\n')) {
                bool ok = false;
                const int n = line.toInt(&ok);
                if (ok)
                    numbers.push_back(n);
            }
            return numbers;
        };
        // Some acknowledgements, then a kill at a moment the writer cannot see coming.
        while (acks().size() < wait && writer.waitForReadyRead(10000))
            out += writer.readAllStandardOutput();
        ::usleep(static_cast<useconds_t>(wait * 37 % 1000));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        // Numbers printed just before the kill may still be in the pipe, and they count as
        // acknowledged too.
        out += writer.readAllStandardOutput();
        ASSERT_GE(acks().size(), wait);
        EXPECT_GE(acks().last(), acknowledged);
        acknowledged = acks().last();

        reopen();
        const int stored = getPage('C', "COUNTER")->carried261;
        EXPECT_GE(stored, acknowledged) << "an acknowledged change is kept";
        // The writer may die after the commit but before printing. With 12 acknowledged, the file
        // may hold 12 or 13.
        EXPECT_LE(stored, acknowledged + 1);
        // The counter equals the number of saves so far. With the creation as entry 1 and 13
        // stored, the newest id must be 14.
        EXPECT_EQ(newest(), base + stored) << "one entry per change, no more, no less";
        EXPECT_EQ(requestText("sa:changenumber"), std::to_string(baseNumber + stored));
        {
            // Entries the writer left waiting are seen by another process too.
            agent::Agent reader(dbPath().string(), agent::Agent::ReadOnly{});
            const agent::SessionId session = reader.openSession("READER");
            EXPECT_EQ(
                reader.handle(session, {agent::Channel::Text, "sa:history 1000", std::string(2, '\0'), 0, {}}).text,
                requestText("sa:history 1000"));
        }
        // Comes after the reader's check, because closing moves the waiting entries into the table
        // and would leave that check nothing to prove.
        m_agent.reset();
    }
}
