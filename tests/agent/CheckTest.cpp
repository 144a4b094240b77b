/*
 * Tests the tree check behind sa:checktree, mostly on small databases that hold one kind of fault
 * beside similar content that is in order. A case builds its tree through agent commands and,
 * where the agent would refuse the state, through SQL on the closed file. findings() then runs the
 * check, parses the entries and shortens them to strings that are compared in order, while the
 * longer explanations collect in m_details. Further tests cover the demo tree, the time since
 * which a page is an orphan, access without the lock, and the format of the entries.
 */
#include "AgentFixture.h"

#include "CommandArguments.h"
#include "agent/AgentCheck.h"
#include "agent/demo/DemoTree.h"
#include "records/Bytes.h"
#include "records/PageFlags.h"
#include "support/CaseName.h"

#include <sqlite3.h>

#include <functional>

using agent::Channel;
using agent::Request;

namespace {

// A one-image icon file: ICONDIR, one entry, then the image.
std::string icoFile()
{
    // The header's 6 bytes and one 16-byte entry make 22, which is also the image offset written
    // at byte 18. The 40 written at byte 14 is the image's size and has to match the bytes
    // appended below.
    std::string f(22, '\0');
    bytes::putI16(&f[2], 1);
    bytes::putI16(&f[4], 1);
    f[6] = 32;
    f[7] = 32;
    bytes::putI32(&f[14], 40);
    bytes::putI32(&f[18], 22);
    return f + std::string(40, '\x11');
}

class CheckTest : public AgentFixture
{
public:
    // The cases' fixtures build through these.
    using AgentFixture::createPage;
    using AgentFixture::m_agent;
    using AgentFixture::m_session;
    using AgentFixture::spawn;

    agent::Reply checkReply() { return m_agent->handle(m_session, Request{Channel::List, "sa:checktree", {}, 0, {}}); }

    // "VIEW PAGE kind SELECTION" per finding, in the order the host lists them.
    std::vector<std::string> findings()
    {
        // Runs the check anew on each call and adds to m_details, so m_details.at(0) belongs to
        // the first finding of the first call.
        const auto report = agent::parseCheckEntries(checkReply().list);
        EXPECT_TRUE(report.has_value());
        std::vector<std::string> out;
        // A report that did not parse has already failed the expectation above; the empty vector
        // then lets the loop end at once instead of reading an absent value.
        for (const auto& f : report ? report->findings : std::vector<agent::Finding>{}) {
            out.push_back(std::string(1, f.view) + " " + f.page + " " + std::string(agent::findingKindName(f.kind)) +
                          " " + std::to_string(f.selection));
            m_details.push_back(f.detail);
        }
        return out;
    }

    // What a file changed behind the agent's back holds; the agent is reopened after.
    void alter(const std::string& sql)
    {
        // Closes the agent, so that the change is made while it does not have the file open. The
        // reopen() at the end is needed because the cases go on to call the check through m_agent.
        m_agent.reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // With foreign keys off, a page can be deleted while a selection still leads to it. SQLite
        // keeps this setting per connection, so it ends with this one.
        EXPECT_EQ(sqlite3_exec(db, ("PRAGMA foreign_keys = OFF; " + sql).c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        reopen();
    }

    // Writes the whole record, so the character and icon a position had before are replaced. The
    // page in dest must exist already, and number counts from 0, while findings count selections
    // from 1.
    void setSelection(char view, const std::string& owner, int number, const std::string& dest, char selchr,
                      const std::string& icon = {})
    {
        SelectionRecord s;
        s.number = static_cast<std::int16_t>(number);
        s.selchr = selchr;
        WriteField(s.iconame, icon);
        WriteField(s.destpage, dest);
        ASSERT_EQ(sendRecord("sa:setselection " + page(view, owner), s.toBytes()), "Updated ok");
    }

    void setModule(char view, const std::string& name, const std::string& modname, bool csModule)
    {
        // Starts from the stored page, so that its title, type and other flags survive the write.
        // The page must exist, as the result is used without a test.
        PageRecord r = *getPage(view, name);
        WriteField(r.modname, modname);
        if (csModule)
            r.flags = static_cast<std::int16_t>(r.flags | FLAG_CSMODULE);
        ASSERT_EQ(sendRecord("sa:setpage " + page(view, name), r.toBytes()), "Update successful");
    }

    // Builds P1 below TOP, P2 below P1 and so on, each at position 0, so that Pn lies at level n.
    // A depth of 50 ends in an empty menu that gives no finding; a depth of 52 puts P51 and P52
    // below level 50, the "2 pages" of the expected detail.
    void chain(char view, int depth)
    {
        std::string owner = "TOP";
        for (int level = 1; level <= depth; ++level) {
            const std::string name = numbered("P", level);
            spawn(view, owner, 0, name, 1);
            owner = name;
        }
    }

    std::vector<std::string> m_details;
};

using Findings = std::vector<std::string>;

struct Case
{
    const char* label;
    // Receives the running test and builds on its database. The lambdas are no members of the
    // class, so they reach only what CheckTest makes public.
    std::function<void(CheckTest&)> build;
    Findings expected;
    // The empty default is found in any text, so a case without a detail passes that comparison.
    const char* detail = ""; // part of the first finding's detail
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

// CheckTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CheckCases : public CheckTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(CheckCases, FindsWhatTheFixtureHolds)
{
    GetParam().build(*this);
    // Has to come before the look at m_details, which findings() fills.
    EXPECT_EQ(findings(), GetParam().expected);
    if (!GetParam().expected.empty()) {
        EXPECT_NE(m_details.at(0).find(GetParam().detail), std::string::npos) << m_details.at(0);
    }
}

// One small database per kind of finding, with its near misses beside it.
const Case Cases[] = {
    {"clean", [](CheckTest&) {}, {}},
    {"missing destination",
     [](CheckTest& t) {
         // Position 2 is reported as selection 3. The detail still names GONE after its row has
         // left the pages table.
         t.spawn('A', "TOP", 2, "GONE", 3);
         t.alter("DELETE FROM pages WHERE name = 'GONE'");
     },
     {"A TOP missing-destination 3"},
     "selection 3 leads to GONE, which does not exist"},
    {"destination in the other view",
     [](CheckTest& t) {
         // Moving the selection to view C leaves HERE without a parent. THERE stays an orphan too,
         // since a selection from the other view does not count as leading to it. HERE sorts
         // before TOP, so the detail tested is that of HERE.
         t.spawn('A', "TOP", 0, "HERE", 3);
         t.createPage('C', "THERE", 0);
         t.alter("UPDATE selections SET dest_id = (SELECT id FROM pages WHERE view = 'C' AND name = 'THERE') "
                 "WHERE dest_id = (SELECT id FROM pages WHERE view = 'A' AND name = 'HERE')");
     },
     {"A HERE orphan 0", "A TOP other-view-destination 1", "C THERE orphan 0"},
     "no selection leads to it"},
    {"duplicate selection character, letter case aside, on a terminal page only",
     [](CheckTest& t) {
         // Both views get the same selections, but only A, the terminal view, is reported. 'F' at
         // position 0 and 'f' at position 4 clash, and the finding goes to the later one,
         // selection 5. The two blanks do not clash.
         for (const char view : {'A', 'C'}) {
             for (const char* name : {"ONE", "TWO", "THREE", "FOUR", "FIVE"})
                 t.createPage(view, name, 0);
             t.setSelection(view, "TOP", 0, "ONE", 'F');
             t.setSelection(view, "TOP", 1, "TWO", 'G');
             t.setSelection(view, "TOP", 4, "THREE", 'f');
             t.setSelection(view, "TOP", 5, "FOUR", ' ');
             t.setSelection(view, "TOP", 6, "FIVE", ' ');
         }
     },
     {"A TOP duplicate-selection-character 5"},
     "selections 1 and 5 both have the selection character f"},
    {"module or agent the host does not list",
     [](CheckTest& t) {
         // The two names are registered under different kinds, so a page can carry a name the host
         // knows and still be reported. UNNAMED never gets a module name and is reported as well.
         t.m_agent->addApplication(agent::ApplicationKind::Module, "Teleconference");
         t.m_agent->addApplication(agent::ApplicationKind::Agent, "Chat Client");
         for (const char* name : {"LISTED", "UNLISTED", "UNNAMED"})
             t.createPage('A', name, 2);
         t.setSelection('A', "TOP", 0, "LISTED", 'L');
         t.setSelection('A', "TOP", 1, "UNLISTED", 'U');
         t.setSelection('A', "TOP", 2, "UNNAMED", 'N');
         t.setModule('A', "LISTED", "Teleconference", false);
         t.setModule('A', "UNLISTED", "Chat Client", false); // an agent, not a module
         // In view C the flag set by setModule decides which list is searched: CS has it and names
         // an agent, PLAIN lacks it and names a module, and both pass. CS-MODULE has the flag but
         // names a module.
         t.spawn('C', "TOP", 0, "CS", 2);
         t.setModule('C', "CS", "Chat Client", true);
         t.spawn('C', "TOP", 1, "CS-MODULE", 2);
         t.setModule('C', "CS-MODULE", "Teleconference", true); // a module where an agent belongs
         t.spawn('C', "TOP", 2, "PLAIN", 2);
         t.setModule('C', "PLAIN", "Teleconference", false);
     },
     {"A UNLISTED unknown-application 0", "A UNNAMED unknown-application 0", "C CS-MODULE unknown-application 0"},
     "runs the module \"Chat Client\", which the host does not list"},
    {"icon that no icon file carries, on a client/server page only",
     [](CheckTest& t) {
         Request upload{Channel::Upload, "saf:uploadicon", icoFile(), -1, "FORUM.ICO"};
         ASSERT_EQ(t.m_agent->handle(t.m_session, upload).text, "Icon uploaded");
         for (const char view : {'A', 'C'}) {
             for (const char* name : {"ONE", "TWO", "THREE"})
                 t.createPage(view, name, 0);
             // The upload FORUM.ICO provides the icon FORUM. "forum" is reported in view C, so the
             // comparison minds letter case, and view A is not checked for icons. The differing
             // characters keep view A free of duplicate findings.
             t.setSelection(view, "TOP", 0, "ONE", 'A', "FORUM");
             t.setSelection(view, "TOP", 1, "TWO", 'B', "NOSUCH");
             t.setSelection(view, "TOP", 2, "THREE", 'C', "forum");
         }
     },
     {"C TOP missing-icon 2", "C TOP missing-icon 3"},
     "selection 2 shows the icon NOSUCH, which no icon file carries"},
    {"orphans: a page, a subtree counted once, a loop",
     [](CheckTest& t) {
         t.createPage('C', "LONE", 1);
         t.createPage('C', "ROOT", 1);
         // KID and GRANDKID hang below ROOT, so only ROOT is reported for the three of them.
         t.spawn('C', "ROOT", 0, "KID", 1);
         t.spawn('C', "KID", 0, "GRANDKID", 3);
         t.createPage('A', "LOOP-B", 1);
         // LOOP-B leads to LOOP-A, and the inserted row leads back; SQL is needed since
         // setselection refuses a page that lies above. Both then have a parent, so the loop has
         // no head and is reported once, at LOOP-A. With BELOW it makes 3 pages.
         t.spawn('A', "LOOP-B", 0, "LOOP-A", 1);
         t.spawn('A', "LOOP-A", 3, "BELOW", 3);
         t.alter("INSERT INTO selections(page_id, number, dest_id, record) SELECT a.id, 0, b.id, zeroblob(126) "
                 "FROM pages a, pages b WHERE a.name = 'LOOP-A' AND b.name = 'LOOP-B'");
     },
     {"A LOOP-A orphan 0", "C LONE orphan 0", "C ROOT orphan 0"},
     "lies on a loop of 2 pages that no selection from TOP leads into; 3 pages in and below it"},
    {"findings of one page by selection, then kind",
     [](CheckTest& t) {
         // M has neither a module name nor a parent, which gives two findings with selection 0.
         // Position 2 of TOP also gets two: its page is deleted, and its 'x' still clashes with
         // the 'X' at position 0.
         t.createPage('A', "M", 2);
         t.createPage('A', "ONE", 0);
         t.createPage('A', "GONE", 0);
         t.setSelection('A', "TOP", 0, "ONE", 'X');
         t.setSelection('A', "TOP", 2, "GONE", 'x');
         t.alter("DELETE FROM pages WHERE name = 'GONE'");
     },
     {"A M unknown-application 0", "A M orphan 0", "A TOP missing-destination 3",
      "A TOP duplicate-selection-character 3"},
     "names no module"},
    // Ids far apart are held as a set rather than a table over their span.
    {"page ids far apart",
     [](CheckTest& t) {
         t.createPage('C', "LONE", 1);
         t.spawn('C', "TOP", 0, "KID", 1);
         // GRANDKID's id is raised first and its selection then follows, found by the new id, so
         // the page stays linked. Only LONE, which never had a parent, may be reported.
         t.spawn('C', "KID", 0, "GRANDKID", 3);
         t.alter("UPDATE pages SET id = id + 1000000000000 WHERE name IN ('LONE', 'GRANDKID'); "
                 "UPDATE selections SET dest_id = dest_id + 1000000000000 "
                 "WHERE dest_id + 1000000000000 IN (SELECT id FROM pages WHERE name = 'GRANDKID')");
     },
     {"C LONE orphan 0"},
     "no selection leads to it"},
    // Only a schema changed behind the agent's back lets two selections lead to one page.
    {"two selections to one page: the first by page and position is its parent",
     [](CheckTest& t) {
         // FILE is created before MENU so that its selection comes first by page. KID therefore
         // counts as a child of FILE, not of MENU, and is not reached from TOP.
         t.createPage('C', "FILE", 0);
         t.spawn('C', "TOP", 1, "MENU", 1);
         t.spawn('C', "MENU", 0, "KID", 3);
         t.alter("CREATE TABLE s2(page_id INTEGER NOT NULL, number INTEGER NOT NULL, dest_id INTEGER NOT NULL, "
                 "record BLOB NOT NULL, PRIMARY KEY (page_id, number)); "
                 "INSERT INTO s2 SELECT page_id, number, dest_id, record FROM selections; DROP TABLE selections; "
                 "ALTER TABLE s2 RENAME TO selections; "
                 "CREATE INDEX selections_tree ON selections(page_id, number, dest_id); "
                 "INSERT INTO selections SELECT f.id, 0, k.id, zeroblob(126) FROM pages f, pages k "
                 "WHERE f.name = 'FILE' AND k.name = 'KID'");
     },
     {"C FILE orphan 0", "C KID orphan 0"},
     "no selection leads to it"},
    {"a menu at level 50 shows in full", [](CheckTest& t) { t.chain('A', 50); }, {}},
    {"a menu at level 50 with a selection",
     [](CheckTest& t) { t.chain('A', 52); },
     {"A P50 too-deep 0"},
     "lies at level 50, the tree file's last; 2 pages below it do not show in the tree"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckCases, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param.label); });

TEST_F(CheckTest, TheDemoHostHoldsExactlyItsThreeOrphansInEachView)
{
    // The fixture's session holds the editing lock, and other sessions are refused while it does,
    // so it is released before the seeding.
    ASSERT_EQ(send("sa:unlock"), "Access released");
    demo::SeedDemo(*m_agent);
    EXPECT_EQ(findings(), (Findings{"A BETA-NOTES orphan 0", "A DRAFT-SPRING orphan 0", "A OLD-POLL orphan 0",
                                    "C BETA-NOTES orphan 0", "C DRAFT-SPRING orphan 0", "C OLD-POLL orphan 0"}));
}

TEST_F(CheckTest, AnOrphanTheHistoryKnowsSaysSinceWhenAndTheDemosSeedingLeavesNoHistory)
{
    createPage('C', "LOST", 1);
    const auto report = agent::parseCheckEntries(checkReply().list);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->findings.size(), 1u);
    // value_or(0) lets a missing time fail the same comparison as one that is too small.
    EXPECT_GT(report->findings[0].orphanSince.value_or(0), 1700000000);
    EXPECT_EQ(report->findings[0].detail, "no selection leads to it; an orphan for less than a minute");

    // What the demo seeded is nobody's change to undo: its user's first change is number 1.
    ASSERT_EQ(send("sa:unlock"), "Access released");
    // A second database in the test's own directory, so that the history starts out with nothing
    // of the fixture's changes.
    const std::string fresh = (m_dir / "fresh.db").string();
    agent::Agent demoHost(fresh);
    demo::SeedDemo(demoHost);
    const agent::SessionId s = demoHost.openSession("sysop");
    EXPECT_EQ(demoHost.handle(s, Request{Channel::Text, "sa:history", {}, 0, {}}).text, "");
    // Reading the history above needed no lock, but the create below does, and this agent's
    // session has to take it for itself.
    EXPECT_EQ(demoHost.handle(s, Request{Channel::Text, "sa:lock", {}, 0, {}}).text, "Access granted");
    EXPECT_EQ(demoHost.handle(s, Request{Channel::Text, "sa:createpage CLOST", int16(1), 2, {}}).text, "Created page");
    EXPECT_TRUE(demoHost.handle(s, Request{Channel::Text, "sa:history", {}, 0, {}}).text.starts_with("1\t"));
}

TEST_F(CheckTest, TheCommandIsAListThatReadsAndTakesNoArguments)
{
    const auto entries = checkReply().list;
    ASSERT_EQ(entries.size(), 1u);
    // A new database has 2 pages, the TOP of each view, and 0 findings.
    EXPECT_EQ(entries[0], "summary\t2\t0");
    // Reading needs no lock: another session that holds none gets the same answer.
    const agent::SessionId other = m_agent->openSession("ANN");
    EXPECT_EQ(m_agent->handle(other, Request{Channel::List, "sa:checktree", {}, 0, {}}).list, entries);
    EXPECT_TRUE(m_agent->handle(m_session, Request{Channel::List, "sa:checktree X", {}, 0, {}}).list.empty());
    EXPECT_EQ(requestText("sa:checktree"), "Command not available this way");
}

TEST_F(CheckTest, EntriesParseBackAndControlBytesNeverReachThem)
{
    spawn('A', "TOP", 0, "MOD", 2);
    // A tab separates the fields of an entry, so one inside a module name would shift the rest;
    // the entry shows '?' for it and for the \x01. The selection field is empty because the
    // finding concerns the page itself, and the last field because MOD is no orphan.
    setModule('A', "MOD", "Bad\tname\x01", false);
    const auto entries = checkReply().list;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1],
              "A\tMOD\tunknown-application\t\truns the module \"Bad?name?\", which the host does not list\t");
    const auto report = agent::parseCheckEntries(entries);
    ASSERT_TRUE(report);
    // Two TOP pages and MOD.
    EXPECT_EQ(report->pages, 3u);
    EXPECT_FALSE(report->findings.at(0).orphanSince);
    // A list that does not add up is not taken for a report.
    EXPECT_FALSE(agent::parseCheckEntries({"summary\t3\t2", entries[1]}));
    EXPECT_FALSE(agent::parseCheckEntries({"A\tMOD"}));
}

} // namespace
