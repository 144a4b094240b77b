/*
 * Gives each test its own agent on a database in a temporary directory, with a SYSOP session that
 * has taken the editing lock. The senders wrap a command in a Request of one channel and payload
 * shape and hand it to the agent; the page, link and tree helpers go through those same senders.
 * The invariant check reads the database file over a second SQLite connection and compares it with
 * what the agent serves. Sending needs a live agent and session, so it comes after SetUp or a
 * reopen.
 */
#include "AgentFixture.h"

#include "agent/Names.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <set>
#include <unistd.h>

using agent::Channel;
using agent::Request;

namespace {
// Together with the process id this keeps directories apart, both within one process and between
// test processes running side by side: agent-test-4711-0, then agent-test-4711-1.
std::atomic<int> counter{0};
}

void AgentFixture::SetUp()
{
    m_dir = std::filesystem::temp_directory_path() / (numbered("agent-test-", ::getpid()) + numbered("-", counter++));
    // A directory left behind by an earlier process with the same id would otherwise bring its old
    // menu.db into this test.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_agent = std::make_unique<agent::Agent>(dbPath().string());
    m_session = m_agent->openSession("SYSOP");
    ASSERT_EQ(send("sa:lock"), "Access granted");
}

void AgentFixture::TearDown()
{
    // The agent goes first, so that it no longer uses the database when the directory under it is
    // deleted.
    m_agent.reset();
    std::filesystem::remove_all(m_dir);
}

void AgentFixture::reopen()
{
    // The explicit reset matters: the assignment alone would construct the new agent on the same
    // file while the old one still lives. The session is opened again because m_session came from
    // the destroyed agent.
    m_agent.reset();
    m_agent = std::make_unique<agent::Agent>(dbPath().string());
    m_session = m_agent->openSession("SYSOP");
    ASSERT_EQ(send("sa:lock"), "Access granted");
}

std::string AgentFixture::send(const std::string& command, agent::SessionId session)
{
    // Session 0 stands for the fixture's own session, the one holding the lock; a test passes
    // another id to act as someone else.
    return m_agent->handle(session ? session : m_session, Request{Channel::Text, command, std::string(2, '\0'), 0, {}})
        .text;
}

std::string AgentFixture::sendRecord(const std::string& command, const std::string& bytes, agent::SessionId session)
{
    return m_agent
        ->handle(session ? session : m_session,
                 Request{Channel::Text, command, bytes, static_cast<int>(bytes.size()), {}})
        .text;
}

std::string AgentFixture::sendText(const std::string& command, const std::string& text, agent::SessionId session)
{
    return m_agent->handle(session ? session : m_session, Request{Channel::Text, command, text, -1, {}}).text;
}

std::string AgentFixture::requestText(const std::string& command, agent::SessionId session)
{
    return m_agent->handle(session ? session : m_session, Request{Channel::Text, command, {}, 0, {}}).text;
}

std::optional<std::string> AgentFixture::requestRecord(const std::string& command, int length, agent::SessionId session)
{
    const auto reply =
        m_agent->handle(session ? session : m_session, Request{Channel::Record, command, {}, length, {}});
    if (!reply.ok)
        return std::nullopt;
    // A fatal ASSERT cannot be used here, since the function returns a value. The size has to
    // match the request because getPage and getLinks decode at fixed offsets.
    EXPECT_EQ(reply.record.size(), static_cast<std::size_t>(length)) << command;
    return reply.record;
}

std::optional<agent::Reply> AgentFixture::requestFile(const std::string& command, agent::SessionId session)
{
    auto reply = m_agent->handle(session ? session : m_session, Request{Channel::File, command, {}, 0, {}});
    if (!reply.ok)
        return std::nullopt;
    return reply;
}

std::optional<PageRecord> AgentFixture::getPage(char view, const std::string& name)
{
    const auto bytes = requestRecord("sa:getpage " + page(view, name), PageRecord::Size);
    if (!bytes)
        return std::nullopt;
    return PageRecord::fromBytes(*bytes);
}

std::vector<SelectionRecord> AgentFixture::getLinks(char view, const std::string& name)
{
    std::vector<SelectionRecord> out;
    const auto bytes = requestRecord("sa:getlinks " + page(view, name), SelectionTableSize);
    // A refusal gives an empty vector, while a served table gives SelectionsPerPage entries, so
    // callers can tell the two apart.
    if (!bytes)
        return out;
    for (std::size_t i = 0; i < SelectionsPerPage; ++i)
        out.push_back(SelectionRecord::decode(bytes->data() + i * SelectionRecord::Size));
    return out;
}

std::string AgentFixture::tree(char view)
{
    const auto reply = requestFile("saf:buildtree " + std::string(1, view));
    EXPECT_TRUE(reply.has_value());
    return reply ? reply->fileBytes : std::string();
}

void AgentFixture::createPage(char view, const std::string& name, int createType)
{
    ASSERT_EQ(sendRecord("sa:createpage " + std::string(1, view) + name, int16(createType)), "Created page") << name;
}

void AgentFixture::link(char view, const std::string& owner, int number, const std::string& dest)
{
    SelectionRecord s;
    s.number = static_cast<std::int16_t>(number);
    WriteField(s.destpage, dest);
    WriteField(s.shortd, "to " + dest);
    ASSERT_EQ(sendRecord("sa:setselection " + page(view, owner), s.toBytes()), "Updated ok") << owner << "->" << dest;
}

void AgentFixture::spawn(char view, const std::string& owner, int number, const std::string& name, int kind)
{
    // The view and both page names travel inside the record, which is why the command itself has
    // no arguments.
    SpawnRequest r;
    r.selchr = 'X';
    r.mode = view;
    WriteField(r.newpage, name);
    WriteField(r.ownerpage, owner);
    r.number = static_cast<std::int16_t>(number);
    r.pagekind = static_cast<std::int16_t>(kind);
    ASSERT_EQ(sendRecord("sa:spawnpage", r.toBytes()), "Spawned page") << name;
}

// Works in two passes: it first loads pages and selections from the file, then checks each page
// against the agent's answers and the tree's shape. The ASSERTs end only this function, not the
// calling test.
void AgentFixture::expectInvariants()
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    struct Page
    {
        std::string view, name;
        int flags;
        std::string record;
    };
    std::map<std::int64_t, Page> pages;
    std::map<std::int64_t, std::int64_t> parent;
    std::map<std::int64_t, int> selectionCount;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, view, name, flags, record FROM pages", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        Page& p = pages[sqlite3_column_int64(s, 0)];
        p.view = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        p.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        p.flags = sqlite3_column_int(s, 3);
        // The byte count comes from SQLite because the record is binary and may contain NULs,
        // which would cut a C string short.
        p.record.assign(static_cast<const char*>(sqlite3_column_blob(s, 4)),
                        static_cast<std::size_t>(sqlite3_column_bytes(s, 4)));
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT page_id, number, dest_id FROM selections", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto owner = sqlite3_column_int64(s, 0);
        const auto dest = sqlite3_column_int64(s, 2);
        const int number = sqlite3_column_int(s, 1);
        EXPECT_TRUE(number >= 0 && number < 25);
        ASSERT_TRUE(pages.count(owner)) << "selection of a missing page";
        ASSERT_TRUE(pages.count(dest)) << "selection leads to a missing page";
        EXPECT_EQ(pages[owner].view, pages[dest].view) << "selection crosses views";
        EXPECT_EQ(pages[owner].flags & (FLAG_MODULEPAGE | FLAG_FILEPAGE), 0) << pages[owner].name << " is no menu";
        EXPECT_NE(pages[dest].name, "TOP");
        // Checked before the entry is written, so it also catches one owner listing the same child
        // at two positions.
        EXPECT_FALSE(parent.count(dest)) << pages[dest].name << " has two parents";
        parent[dest] = owner;
        ++selectionCount[owner];
    }
    sqlite3_finalize(s);
    sqlite3_close(db);

    std::set<std::string> tops;
    std::set<std::string> seen;
    for (const auto& [id, p] : pages) {
        EXPECT_EQ(agent::normalizePageName(p.name).value_or(""), p.name) << "bad stored name " << p.name;
        // The key joins view and name, so ATOP and CTOP may both exist while a second CTOP may
        // not.
        EXPECT_TRUE(seen.insert(p.view + p.name).second) << "duplicate " << p.name;
        // What "sa:getpage" answers (from the agent's cache) is what the file holds.
        const auto served = getPage(p.view[0], p.name);
        ASSERT_TRUE(served) << p.name;
        ASSERT_EQ(p.record.size(), PageRecord::Size);
        // The view, name and flags columns take precedence over the same fields inside the blob,
        // so they are copied over it before the byte comparison.
        PageRecord stored = PageRecord::decode(p.record.data());
        stored.mode = p.view[0];
        WriteField(stored.name, p.name);
        stored.flags = static_cast<std::int16_t>(p.flags);
        EXPECT_EQ(served->toBytes(), stored.toBytes()) << "cached page differs from the file: " << p.name;
        if (p.name == "TOP") {
            tops.insert(p.view);
            EXPECT_EQ(p.flags & (FLAG_MODULEPAGE | FLAG_FILEPAGE), 0) << "TOP is no menu";
        }
        std::int64_t at = id;
        // Climbs from the page to its root. With 3 pages an honest chain has at most 2 moves, so a
        // climb still going after more moves than there are pages must be running in a circle.
        for (std::size_t steps = 0; parent.count(at); ++steps) {
            at = parent[at];
            ASSERT_LE(steps, pages.size()) << "cycle through " << p.name;
        }
    }
    // Exact equality: both views need their TOP, and no other view may have one.
    EXPECT_EQ(tops, (std::set<std::string>{"A", "C"}));

    // Through the exchange too: each view's tree file holds every page once.
    for (const char view : {'A', 'C'}) {
        std::map<std::string, int> inTree;
        const std::string file = tree(view);
        std::size_t pos = 0;
        while (pos < file.size()) {
            const auto comma = file.find(',', pos);
            const auto eol = file.find("\r\n", pos);
            ASSERT_NE(comma, std::string::npos);
            std::string name = file.substr(pos, comma - pos);
            if (name.starts_with('*'))
                name.erase(0, 1);
            // Counting, not just collecting, makes a page listed twice show up as 2 against the
            // expected 1. Orphans are expected in the file as well.
            ++inTree[name];
            pos = eol + 2;
        }
        std::map<std::string, int> expected;
        for (const auto& [id, p] : pages) {
            if (p.view == std::string(1, view))
                expected[p.name] = 1;
        }
        EXPECT_EQ(inTree, expected) << "view " << view;
    }
}
