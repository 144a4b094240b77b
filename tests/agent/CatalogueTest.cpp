/*
 * Sends requests to agent::Agent and compares the answers with a table of expected ones, then lets
 * a stream of random requests loose on it. Small helpers turn names and numbers into record bytes,
 * rows() joins those bytes with a command, a channel and a length, and the parameterized test
 * passes a row through run() to Agent::handle. The fixture's SetUp builds the same small tree
 * before a row or the random stream starts, and the rows refer to its pages by name. The exported
 * database is compared around refusals, and expectInvariants() looks at the stored result
 * afterwards.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "support/CaseName.h"

#include <cctype>
#include <random>
#include <set>

using agent::Channel;
using agent::Request;

namespace {

// Packs the 126-byte payload of setselection; what is not set here keeps the defaults of
// SelectionRecord. An empty dest makes the payload that empties a position, and number goes in
// unchecked so that a row can send 25. The name is a std::string because some rows put a NUL
// inside it, where a C string would end.
std::string selection(int number, const std::string& dest)
{
    SelectionRecord s;
    s.number = static_cast<std::int16_t>(number);
    WriteField(s.destpage, dest);
    return s.toBytes();
}

// Packs the 38-byte payload of spawnpage, which names its owner inside the record and not in the
// command. Bad values go in untouched: view 'X', number 30 and kind 0 have to reach the agent to
// be refused there.
std::string spawnRequest(char view, const std::string& owner, int number, const std::string& name, int kind)
{
    SpawnRequest r;
    r.mode = view;
    WriteField(r.ownerpage, owner);
    WriteField(r.newpage, name);
    r.number = static_cast<std::int16_t>(number);
    r.pagekind = static_cast<std::int16_t>(kind);
    return r.toBytes();
}

// Packs the 265-byte payload of setpage. View and name appear in the command as well; in the row
// "setpage bad name" only the command's name has the leading blank, so the refusal comes from the
// command and not from the record.
std::string pageRecord(char view, const std::string& name)
{
    PageRecord p;
    p.mode = view;
    WriteField(p.name, name);
    WriteField(p.title, "New title");
    return p.toBytes();
}

// One request with the answer it must get. The brace lists in rows() fill the members by position,
// so a change of their order has to be carried through the table.
struct Row
{
    // Becomes the test's name as well, through caseName, so two rows must not share a label: gtest
    // refuses duplicate names within a suite.
    const char* label;
    Channel channel;
    std::string command;
    std::string payload;
    // Sent as it stands, whatever the payload's real size: -1 marks a text, 0 no payload, and for
    // a record read it is the size of the caller's buffer. The row "setpage length lies" sends 265
    // bytes with length 2 and expects "Wrong data size".
    int length;
    std::string reply; // Text: the exact reply; Record: "ok" or "fail"
    bool changesTree;  // refused without the lock
};

// Rows of the record and file channels hold one of these two markers in place of a reply text. The
// test compares Reply::ok with row.reply == Ok, so any other word in such a row would count as a
// failure.
const std::string Fail = "fail";
const std::string Ok = "ok";

// gtest builds a new fixture for each row, so a row that deletes FORUMS cannot disturb the next
// one and the order of rows is free. Many refusals differ from an accepted row in one point only:
// getpage with a buffer of 265 succeeds, with 264 it fails.
std::vector<Row> rows()
{
    const Channel T = Channel::Text;
    const Channel R = Channel::Record;
    // Two bytes go along although the length beside them is 0. A handler that went by the
    // payload's size instead of the length would see data here, which deletepage refuses with
    // "Unexpected data".
    const std::string none(2, '\0');
    // In swapsel the command holds the second position and the payload the first. getlinks needs
    // room for 25 selections of 126 bytes, 25 * 126 = 3150, so 3149 is refused. KID lies below
    // LOOSE, so leading KID to LOOSE would close a loop. CHAT may be written again at position 0,
    // where it already is, but not at 7. Commands with a NUL inside pass std::string an explicit
    // length, such as 18 for the 16 characters of "sa:createpage CA", the NUL and "B", because a
    // bare literal would end at the NUL.
    return {
        // lock
        {"lock again", T, "sa:lock", none, 0, "Access granted", false},
        {"lock with arguments", T, "sa:lock now", none, 0, "Unexpected arguments", false},
        // getpage
        {"getpage padded", R, "sa:getpage " + page('C', "FORUMS"), "", 265, Ok, false},
        {"getpage unpadded lower case", R, "sa:getpage Cforums", "", 265, Ok, false},
        {"getpage other view", R, "sa:getpage " + page('A', "FORUMS"), "", 265, Fail, false},
        {"getpage unknown", R, "sa:getpage " + page('C', "NOPE"), "", 265, Fail, false},
        {"getpage short buffer", R, "sa:getpage " + page('C', "TOP"), "", 264, Fail, false},
        {"getpage no name", R, "sa:getpage", "", 265, Fail, false},
        {"getpage 17-char field", R, "sa:getpage C" + std::string(16, 'A') + "B", "", 265, Fail, false},
        {"getpage on text channel", T, "sa:getpage " + page('C', "TOP"), "", 0, "Command not available this way",
         false},
        // setpage
        {"setpage", T, "sa:setpage " + page('C', "FORUMS"), pageRecord('C', "FORUMS"), 265, "Update successful", true},
        {"setpage short", T, "sa:setpage " + page('C', "FORUMS"), pageRecord('C', "FORUMS").substr(1), 264,
         "Wrong data size", true},
        {"setpage length lies", T, "sa:setpage " + page('C', "FORUMS"), pageRecord('C', "FORUMS"), 2, "Wrong data size",
         true},
        {"setpage unknown", T, "sa:setpage " + page('C', "NOPE"), pageRecord('C', "NOPE"), 265, "No such page", true},
        {"setpage bad name", T, "sa:setpage C FORUMS", pageRecord('C', "FORUMS"), 265, "Invalid page name", true},
        // createpage
        {"createpage menu", T, "sa:createpage CNEWPAGE", int16(1), 2, "Created page", true},
        {"createpage 15 chars lower case", T, "sa:createpage Aabcdefghijklmno", int16(0), 2, "Created page", true},
        {"createpage existing", T, "sa:createpage Cforums", int16(1), 2, "A page by that name already exists", true},
        {"createpage TOP", T, "sa:createpage ATOP", int16(1), 2, "A page by that name already exists", true},
        {"createpage type 3", T, "sa:createpage CNEWPAGE", int16(3), 2, "Unknown page type", true},
        {"createpage 16 chars", T, "sa:createpage C" + std::string(16, 'X'), int16(1), 2, "Invalid page name", true},
        {"createpage leading blank", T, "sa:createpage C NEW", int16(1), 2, "Invalid page name", true},
        {"createpage comma", T, "sa:createpage CA,B", int16(1), 2, "Invalid page name", true},
        {"createpage no name", T, "sa:createpage C", int16(1), 2, "Invalid page name", true},
        {"createpage view X", T, "sa:createpage XNEW", int16(1), 2, "Invalid page name", true},
        {"createpage no payload", T, "sa:createpage CNEW", none, 0, "Wrong data size", true},
        // deletepage
        {"deletepage", T, "sa:deletepage " + page('C', "FORUMS"), none, 0, "Deleted page", true},
        {"deletepage TOP", T, "sa:deletepage " + page('C', "TOP"), none, 0, "TOP cannot be deleted", true},
        {"deletepage unknown", T, "sa:deletepage " + page('C', "NOPE"), none, 0, "No such page", true},
        {"deletepage with data", T, "sa:deletepage " + page('C', "CHAT"), int16(1), 2, "Unexpected data", true},
        // renamepage
        {"renamepage", T, "sa:renamepage " + page('C', "FORUMS"), "boards  ", -1, "Renamed page", true},
        {"renamepage to itself", T, "sa:renamepage " + page('C', "FORUMS"), "FORUMS", -1, "Renamed page", true},
        {"renamepage TOP", T, "sa:renamepage " + page('C', "TOP"), "HOME", -1, "TOP cannot be renamed", true},
        {"renamepage onto TOP", T, "sa:renamepage " + page('C', "FORUMS"), "TOP", -1,
         "A page by that name already exists", true},
        {"renamepage onto sibling", T, "sa:renamepage " + page('C', "FORUMS"), "CHAT", -1,
         "A page by that name already exists", true},
        {"renamepage bad name", T, "sa:renamepage " + page('C', "FORUMS"), "TWO WORDS", -1,
         "Invalid page name (1 to 15 of A-Z 0-9 - _ $ # @ & !)", true},
        {"renamepage empty", T, "sa:renamepage " + page('C', "FORUMS"), "", -1,
         "Invalid page name (1 to 15 of A-Z 0-9 - _ $ # @ & !)", true},
        {"renamepage record payload", T, "sa:renamepage " + page('C', "FORUMS"), int16(1), 2, "Wrong data size", true},
        // changetype
        {"changetype to file", T, "sa:changetype " + page('C', "FORUMS"), int16(3), 2, "Changed type", true},
        {"changetype to menu", T, "sa:changetype " + page('C', "CHAT"), int16(1), 2, "Changed type", true},
        {"changetype TOP", T, "sa:changetype " + page('C', "TOP"), int16(2), 2, "TOP cannot change type", true},
        {"changetype 0", T, "sa:changetype " + page('C', "CHAT"), int16(0), 2, "Unknown page type", true},
        {"changetype 4 bytes", T, "sa:changetype " + page('C', "CHAT"), "\1\0\0\0", 4, "Wrong data size", true},
        // getlinks
        {"getlinks", R, "sa:getlinks " + page('C', "FORUMS"), "", 3150, Ok, false},
        {"getlinks module page", R, "sa:getlinks " + page('C', "CHAT"), "", 3150, Fail, false},
        {"getlinks unknown", R, "sa:getlinks " + page('C', "NOPE"), "", 3150, Fail, false},
        {"getlinks short buffer", R, "sa:getlinks " + page('C', "FORUMS"), "", 3149, Fail, false},
        // swapsel
        {"swapsel", T, "sa:swapsel CFORUMS 5", int16(0), 2, "Swapped ok", true},
        {"swapsel same position", T, "sa:swapsel CFORUMS 1", int16(1), 2, "Swapped ok", true},
        {"swapsel second 25", T, "sa:swapsel CFORUMS 25", int16(0), 2, "Selection position out of range", true},
        {"swapsel first -1", T, "sa:swapsel CFORUMS 3", int16(-1), 2, "Selection position out of range", true},
        {"swapsel second not a number", T, "sa:swapsel CFORUMS 1x", int16(0), 2, "Selection position out of range",
         true},
        {"swapsel no position", T, "sa:swapsel CFORUMS", int16(0), 2, "Missing selection position", true},
        {"swapsel module page", T, "sa:swapsel CCHAT 1", int16(0), 2, "That page is not a menu page", true},
        // setselection
        {"setselection adopts an orphan", T, "sa:setselection " + page('C', "TOP"), selection(3, "loose"), 126,
         "Updated ok", true},
        {"setselection rewrites its own child", T, "sa:setselection " + page('C', "FORUMS"), selection(0, "CHAT"), 126,
         "Updated ok", true},
        {"setselection empties a position", T, "sa:setselection " + page('C', "FORUMS"), selection(0, ""), 126,
         "Updated ok", true},
        {"setselection TOP", T, "sa:setselection " + page('C', "FORUMS"), selection(4, "TOP"), 126,
         "TOP cannot be a destination page", true},
        {"setselection another's child", T, "sa:setselection " + page('C', "TOP"), selection(2, "CHAT"), 126,
         "That page is already the child of another page", true},
        {"setselection own child twice", T, "sa:setselection " + page('C', "FORUMS"), selection(7, "CHAT"), 126,
         "That page is already the child of another page", true},
        {"setselection missing page", T, "sa:setselection " + page('C', "TOP"), selection(2, "NOPE"), 126,
         "The destination page does not exist", true},
        {"setselection other view", T, "sa:setselection " + page('A', "TOP"), selection(2, "LOOSE"), 126,
         "The destination page does not exist", true},
        {"setselection itself", T, "sa:setselection " + page('C', "LOOSE"), selection(5, "LOOSE"), 126,
         "A page cannot lead to itself", true},
        {"setselection cycle", T, "sa:setselection " + page('C', "KID"), selection(0, "LOOSE"), 126,
         "That page lies above this one in the tree", true},
        {"setselection number 25", T, "sa:setselection " + page('C', "TOP"), selection(25, "LOOSE"), 126,
         "Selection position out of range", true},
        {"setselection module owner", T, "sa:setselection " + page('C', "CHAT"), selection(0, "LOOSE"), 126,
         "That page is not a menu page", true},
        {"setselection bad destination", T, "sa:setselection " + page('C', "TOP"), selection(2, "A*B"), 126,
         "Invalid destination page name", true},
        {"setselection short", T, "sa:setselection " + page('C', "TOP"), selection(2, "LOOSE").substr(2), 124,
         "Wrong data size", true},
        // checkpage
        {"checkpage child", T, "sa:checkpage CCHAT", "", 0, "Child page", false},
        {"checkpage orphan", T, "sa:checkpage Cloose", "", 0, "Orphan page", false},
        {"checkpage root", T, "sa:checkpage CTOP", "", 0, "Root page", false},
        {"checkpage missing", T, "sa:checkpage CNOPE", "", 0, "No such page", false},
        {"checkpage bad name", T, "sa:checkpage C<EMPTY>", "", 0, "No such page", false},
        // spawnpage
        {"spawnpage", T, "sa:spawnpage", spawnRequest('C', "FORUMS", 2, "newkid", 2), 38, "Spawned page", true},
        {"spawnpage over a used position", T, "sa:spawnpage", spawnRequest('C', "FORUMS", 0, "NEWKID", 1), 38,
         "Spawned page", true},
        {"spawnpage existing", T, "sa:spawnpage", spawnRequest('C', "FORUMS", 2, "LOOSE", 2), 38,
         "A page by that name already exists", true},
        {"spawnpage kind 0", T, "sa:spawnpage", spawnRequest('C', "FORUMS", 2, "NEWKID", 0), 38, "Unknown page type",
         true},
        {"spawnpage number 30", T, "sa:spawnpage", spawnRequest('C', "FORUMS", 30, "NEWKID", 1), 38,
         "Selection position out of range", true},
        {"spawnpage module owner", T, "sa:spawnpage", spawnRequest('C', "CHAT", 0, "NEWKID", 1), 38,
         "That page is not a menu page", true},
        {"spawnpage unknown owner", T, "sa:spawnpage", spawnRequest('C', "NOPE", 0, "NEWKID", 1), 38, "No such page",
         true},
        {"spawnpage bad view", T, "sa:spawnpage", spawnRequest('X', "TOP", 0, "NEWKID", 1), 38, "Unknown view", true},
        {"spawnpage with arguments", T, "sa:spawnpage CTOP", spawnRequest('C', "TOP", 0, "NEWKID", 1), 38,
         "Unexpected arguments", true},
        {"spawnpage short", T, "sa:spawnpage", spawnRequest('C', "TOP", 0, "NEWKID", 1).substr(1), 37,
         "Wrong data size", true},
        // tree file
        {"buildtree", Channel::File, "saf:buildtree C", "", 0, Ok, false},
        {"buildtree unknown view", Channel::File, "saf:buildtree X", "", 0, Fail, false},
        {"buildtree two views", Channel::File, "saf:buildtree CA", "", 0, Fail, false},
        {"buildtree no view", Channel::File, "saf:buildtree", "", 0, Fail, false},
        {"buildtree on text channel", T, "saf:buildtree C", none, 0, "Command not available this way", false},
        {"unknown file verb", Channel::File, "saf:frobnicate C", "", 0, Fail, false},
        // malformed
        {"unknown verb", T, "sa:frobnicate CTOP", none, 0, "Unknown command", false},
        {"no prefix", T, "hello", none, 0, "Unknown command", false},
        {"empty command", T, "", none, 0, "Unknown command", false},
        {"control byte", T, "sa:deletepage CFORUMS\x01", none, 0, "Malformed command", false},
        {"C1 byte", T, "sa:deletepage CFOR\x85UMS", none, 0, "Malformed command", false},
        {"oversized", T, "sa:deletepage C" + std::string(600, 'A'), none, 0, "Malformed command", false},
        {"uploadicon as a write", T, "saf:uploadicon", "X.ICO", -1, "Command not available this way", false},
        // A NUL inside a command, a text or a page name field; NUL fill after the text is fine.
        {"NUL in a command", T, std::string("sa:createpage CA\0B", 18), int16(1), 2, "Malformed command", false},
        {"NUL in a record command", R, std::string("sa:getpage CTOP\0X", 17), "", 265, Fail, false},
        {"renamepage NUL inside", T, "sa:renamepage " + page('C', "FORUMS"), std::string("A\0B", 3), -1,
         "Malformed data", true},
        {"renamepage NUL terminated", T, "sa:renamepage " + page('C', "FORUMS"), std::string("boards\0\0", 8), -1,
         "Renamed page", true},
        {"setselection NUL inside destination", T, "sa:setselection " + page('C', "TOP"),
         selection(3, std::string("LOOSE\0B", 7)), 126, "Malformed data", true},
        {"setselection NUL-filled destination", T, "sa:setselection " + page('C', "TOP"),
         selection(3, std::string("LOOSE\0\0 \0", 9)), 126, "Updated ok", true},
        {"spawnpage NUL inside new name", T, "sa:spawnpage",
         spawnRequest('C', "FORUMS", 2, std::string("NEW\0KID", 7), 1), 38, "Malformed data", true},
        {"spawnpage NUL inside owner", T, "sa:spawnpage",
         spawnRequest('C', std::string("FORUMS\0X", 8), 2, "NEWKID", 1), 38, "Malformed data", true},
        // View letters in lower case name the same views.
        {"getpage lower-case view", R, "sa:getpage cTOP", "", 265, Ok, false},
        {"createpage lower-case view", T, "sa:createpage cxyz", int16(1), 2, "Created page", true},
        {"checkpage lower-case view", T, "sa:checkpage cchat", "", 0, "Child page", false},
        {"swapsel lower-case view", T, "sa:swapsel cforums 5", int16(0), 2, "Swapped ok", true},
        {"spawnpage lower-case view", T, "sa:spawnpage", spawnRequest('c', "forums", 2, "NEWKID", 2), 38,
         "Spawned page", true},
        {"buildtree lower-case view", Channel::File, "saf:buildtree c", "", 0, Ok, false},
    };
}

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// Row. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.label;
}

// Separates the replies that may go with a changed database from the rest. Ok is in the set, so
// successful record reads are not held to an unchanged export; "Access granted" and "Child page"
// are not in it, so their rows must leave the export as it was. A new success text of a changing
// command has to be added here, or its rows fail as refusals that changed the data.
bool isAcknowledgement(const std::string& reply)
{
    static const std::set<std::string> acks = {
        Ok,           "Update successful", "Created page", "Deleted page", "Renamed page", "Changed type",
        "Swapped ok", "Updated ok",        "Spawned page"};
    return acks.count(reply) > 0;
}

} // namespace

// Every row starts from this tree in view C:
//   TOP -> FORUMS (menu) -> CHAT (module) at 0, FILES (file) at 1
//   LOOSE (orphan menu) -> KID (menu) at 0
class CatalogueRowTest : public AgentFixture, public ::testing::WithParamInterface<Row>
{
protected:
    // The base SetUp comes first because the helpers send through its agent and session. FORUMS is
    // created as an orphan and then linked, since a selection can lead only to a page that exists;
    // spawn does both in one command. LOOSE stays unlinked so that rows have an orphan to adopt.
    void SetUp() override
    {
        AgentFixture::SetUp();
        createPage('C', "FORUMS", 1);
        link('C', "TOP", 0, "FORUMS");
        spawn('C', "FORUMS", 0, "CHAT", 2);
        spawn('C', "FORUMS", 1, "FILES", 3);
        createPage('C', "LOOSE", 1);
        spawn('C', "LOOSE", 0, "KID", 1);
    }

    // Bypasses the fixture's send helpers, so that payload and length reach the agent exactly as
    // the row states them, matching or not. The last member, the file name of an upload, stays
    // empty.
    agent::Reply run(const Row& row, agent::SessionId session)
    {
        return m_agent->handle(session, Request{row.channel, row.command, row.payload, row.length, {}});
    }
};

// Runs a row as a session without the lock, where that applies, and then as the lock's holder.
// EXPECT instead of ASSERT lets the later checks run after a mismatch, so one failure can show
// both a wrong reply and a changed database.
TEST_P(CatalogueRowTest, RepliesExactlyAndKeepsInvariants)
{
    const Row& row = GetParam();

    // Rows with bad arguments are marked too, for instance "createpage view X". From the second
    // session they must get the lock message and not "Invalid page name", which fixes the order:
    // the lock is checked before arguments and payload.
    if (row.changesTree) {
        // Without the lock the same command is refused and changes nothing.
        const auto other = m_agent->openSession("GUEST");
        const std::string before = m_agent->exportJson();
        const auto reply = run(row, other);
        EXPECT_EQ(reply.text, "The menu is being edited by SYSOP") << row.label;
        EXPECT_EQ(m_agent->exportJson(), before) << row.label;
        m_agent->closeSession(other);
    }

    // Taken anew, so that the comparison below covers the holder's run alone.
    const std::string before = m_agent->exportJson();
    const auto reply = run(row, m_session);
    if (row.channel == Channel::Record || row.channel == Channel::File) {
        EXPECT_EQ(reply.ok, row.reply == Ok) << row.label;
        if (reply.ok && row.channel == Channel::Record) {
            // The record has its full size whatever it holds: getlinks for FORUMS returns 3150
            // bytes although only two of the 25 positions are used.
            EXPECT_EQ(reply.record.size(), static_cast<std::size_t>(row.length));
        }
    } else {
        EXPECT_EQ(reply.text, row.reply) << row.label;
    }
    // The expected reply decides here, not the received one. A command that succeeds where the row
    // expects a refusal is therefore also reported for the change it made.
    if (!isAcknowledgement(row.reply)) {
        EXPECT_EQ(m_agent->exportJson(), before) << row.label << ": a refusal changed the database";
    }
    expectInvariants();
}

// gtest allows only letters, digits and underscores in test names, while the labels contain blanks
// and punctuation, so they go through caseName.
INSTANTIATE_TEST_SUITE_P(Commands, CatalogueRowTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return caseName(info.param.label); });

// Random commands from the catalogue's vocabulary, well and badly formed: none
// may crash or leave the database in a state the invariants forbid.
TEST_F(CatalogueRowTest, RandomCommandsNeverBreakTheInvariants)
{
    // The fixed seed makes mt19937 give the same numbers on each run, so a failure can be
    // repeated. An added or removed draw shifts all later ones and with them the number of
    // acknowledged commands tested at the end.
    std::mt19937 random(20261222);
    // Six pages of the starting tree, three names free at first, and two that are no valid page
    // names. With only 11 to choose from, commands often meet existing pages. For setselection the
    // empty name is valid and empties the position.
    const std::vector<std::string> names = {"TOP",  "FORUMS", "CHAT", "FILES", "LOOSE", "KID",
                                            "NEW1", "NEW2",   "NEW3", "x y",   ""};
    const std::vector<std::string> verbs = {"setpage",    "createpage", "deletepage",   "renamepage",
                                            "changetype", "swapsel",    "setselection", "spawnpage",
                                            "checkpage",  "getpage",    "getlinks",     "frobnicate"};
    // The remainder keeps the index in range; v must not be empty, as that would divide by zero.
    auto pick = [&](const auto& v) { return v[random() % v.size()]; };
    // True about once in `in` calls. Where it stands behind ||, the number is drawn only if the
    // left side is false.
    auto chance = [&](int in) { return random() % static_cast<unsigned>(in) == 0; };
    int acknowledged = 0;
    // The tree carries over from round to round, so later commands meet what earlier ones created,
    // renamed or deleted. About one command in ten names the unknown view 'X'; the others stay in
    // view C.
    for (int i = 0; i < 3000; ++i) {
        // Mostly well formed, so that many commands get through and build a tree.
        const char view = chance(10) ? 'X' : 'C';
        const std::string verb = pick(verbs);
        std::string command = "sa:" + verb;
        // spawnpage has its owner in the payload and takes no arguments, so it usually gets none;
        // about one in ten gets them anyway, to reach that refusal.
        if (verb != "spawnpage" || chance(10)) {
            command += ' ';
            command += view;
            command += pick(names);
        }
        if (verb == "swapsel") {
            command += ' ';
            // Gives -2 to 25. Positions run from 0 to 24, so three of the 28 values are out of
            // range: -2, -1 and 25.
            command += std::to_string(static_cast<int>(random() % 28) - 2);
        }
        // Gives 0 to 26, so 25 and 26 lie past the last position.
        const int number = static_cast<int>(random() % 27);
        std::string payload;
        int length = 0;
        // A verb named in this chain gets its own kind of payload unless an earlier chance(20)
        // hands it a wrong one. deletepage, checkpage and other verbs not named here mostly fall
        // through to the end and keep an empty payload with length 0.
        if (verb == "createpage" || verb == "changetype" || verb == "swapsel" || chance(20)) {
            // Gives -1 to 4, read as a page type or as the first position of a swap. Both meanings
            // get good and bad values: createpage refuses 3 and swapsel refuses -1.
            payload = int16(static_cast<int>(random() % 6) - 1);
            length = 2;
        } else if (verb == "setselection" || chance(20)) {
            payload = selection(number, pick(names));
            length = 126;
        } else if (verb == "spawnpage" || chance(20)) {
            payload = spawnRequest(view, pick(names), number, pick(names), static_cast<int>(random() % 5));
            length = 38;
        } else if (verb == "setpage" || chance(20)) {
            payload = pageRecord(view, pick(names));
            length = 265;
        } else if (verb == "renamepage" || chance(20)) {
            payload = pick(names);
            length = -1;
        }
        // Puts a length from -1 to 298 in place of the right one, so that the stated size and the
        // real size mostly disagree.
        if (chance(20))
            length = static_cast<int>(random() % 300) - 1;
        const bool record = verb == "getpage" || verb == "getlinks";
        // Between two bools != is an exclusive or: the channel fits the verb unless chance(20)
        // flips it, so about one command in twenty arrives the wrong way.
        const Channel channel = record != chance(20) ? Channel::Record : Channel::Text;
        // For a read the length is the size of the buffer. Set last, it replaces whatever the
        // payload branches chose, so that these two verbs ask for a complete record.
        if (record)
            length = verb == "getpage" ? 265 : 3150;
        const auto reply = m_agent->handle(m_session, Request{channel, command, payload, length, {}});
        // Record reads report success through ok, text commands through their reply, so both are
        // looked at.
        if (reply.ok || isAcknowledgement(reply.text))
            ++acknowledged;
        // True after 250, 500 and so on up to 3000 commands. A broken invariant is thus narrowed
        // down to the last 250 commands without a database scan after each one.
        if (i % 250 == 249)
            expectInvariants();
    }
    // More than one command in ten has to succeed. If nearly everything were refused, the tree
    // would hardly change and the invariant checks would prove little.
    EXPECT_GT(acknowledged, 300) << "the mix should exercise successful commands too";
    expectInvariants();
}
