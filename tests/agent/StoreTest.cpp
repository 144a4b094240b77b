/*
 * Tests the database file behind the host: what a new one holds, that changes survive reopening,
 * which files are refused and what the JSON export contains. Files are prepared or broken outside
 * the agent, then opened by a fresh agent whose error text is examined. One test uses the store
 * without an agent, to check that its page cache follows a rollback.
 */
#include "AgentFixture.h"

#include "agent/MenuStore.h"
#include "records/FieldText.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <fstream>

namespace {
// Runs SQL on a connection of its own; opening a missing file creates it. A failed ASSERT leaves
// only this function, so the calling test still runs on.
void sqlExec(const std::filesystem::path& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Gives the message of the AgentError thrown on opening, or an empty string if the file opens. The
// agent lives only inside the try block. Exceptions of other types pass through and fail the test.
std::string openError(const std::filesystem::path& path)
{
    try {
        agent::Agent a(path.string());
    } catch (const agent::AgentError& e) {
        return e.message;
    }
    return {};
}
} // namespace

class StoreTest : public AgentFixture
{
};

TEST_F(StoreTest, ANewDatabaseHasTopInBothViewsAndASystemName)
{
    for (const char view : {'A', 'C'}) {
        const auto top = getPage(view, "TOP");
        ASSERT_TRUE(top);
        EXPECT_EQ(top->mode, view);
        EXPECT_EQ(top->flags, 0);
        EXPECT_EQ(getLinks(view, "TOP").size(), 25u);
    }
    EXPECT_EQ(m_agent->systemName(), "DEMO");
    EXPECT_FALSE(m_agent->systemTitle().empty());
    expectInvariants();
}

TEST_F(StoreTest, AcknowledgedChangesSurviveReopening)
{
    createPage('C', "FORUMS", 1);
    link('C', "TOP", 3, "FORUMS");
    spawn('C', "FORUMS", 0, "CHAT", 2);
    PageRecord chat = *getPage('C', "CHAT");
    WriteField(chat.cmdstr, "RUN CHAT");
    chat.carried261 = 0x12345678;
    ASSERT_EQ(sendRecord("sa:setpage " + page('C', "CHAT"), chat.toBytes()), "Update successful");
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "FORUMS"), "BOARDS"), "Renamed page");
    const std::string before = m_agent->exportJson();

    reopen();
    EXPECT_EQ(m_agent->exportJson(), before);
    EXPECT_EQ(getPage('C', "CHAT")->toBytes(), chat.toBytes());
    EXPECT_EQ(FieldTextOf(getLinks('C', "TOP")[3].destpage), "BOARDS");
    expectInvariants();
}

TEST_F(StoreTest, ForeignDamagedOrNewerFilesAreRefused)
{
    const auto other = m_dir / "other.db";
    sqlExec(other, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    EXPECT_NE(openError(other).find("not a menu database"), std::string::npos);

    const auto text = m_dir / "notes.txt";
    // The temporary stream is destroyed at the end of the statement, so the bytes are written out
    // before the file is opened below.
    std::ofstream(text) << std::string(8192, 'x');
    EXPECT_NE(openError(text).find("notes.txt"), std::string::npos);

    // The copies below take only the database file itself, so the agent must be closed first:
    // changes still in a write-ahead log beside it would be missed.
    m_agent.reset();
    const auto newer = m_dir / "newer.db";
    std::filesystem::copy_file(dbPath(), newer);
    sqlExec(newer, "PRAGMA user_version = 99");
    EXPECT_NE(openError(newer).find("newer version"), std::string::npos);

    const auto noTop = m_dir / "notop.db";
    std::filesystem::copy_file(dbPath(), noTop);
    // The file stays sound as SQLite; what makes it damaged is that view A has lost its TOP page.
    sqlExec(noTop, "DELETE FROM pages WHERE view = 'A' AND name = 'TOP'");
    EXPECT_NE(openError(noTop).find("damaged"), std::string::npos);
}

TEST_F(StoreTest, ADamagedFileGivesAgentError)
{
    for (int i = 0; i < 200; ++i)
        createPage('A', numbered("PAGE", i), 1);
    m_agent.reset();
    // Moves what is left in the log into the main file and empties the log; pages read from the
    // log could otherwise hide the damage.
    sqlExec(dbPath(), "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::fstream f(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
        // The junk covers bytes 4196 to 10195. The SQLite header in the first 100 bytes stays
        // whole, so the file still looks like a database.
        f.seekp(4096 + 100);
        const std::string junk(6000, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    EXPECT_FALSE(openError(dbPath()).empty());
}

TEST(MenuStoreCache, ARolledBackWriteLeavesTheCacheAsTheStore)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::filesystem::path dir = temporary.path().toStdString();
    {
        agent::MenuStore store((dir / "menu.db").string());
        const auto top = *store.findPage('A', "TOP"); // cached
        store.beginWrite();
        PageRecord changed = top.record;
        WriteField(changed.name, "HOME");
        store.updatePage(top, changed);
        PageRecord extra;
        extra.mode = 'A';
        WriteField(extra.name, "EXTRA");
        store.insertPage(extra);
        // Inside the write, lookups already see its changes; the rollback then has to undo them
        // for the cache as well as for the database.
        EXPECT_TRUE(store.findPage('A', "HOME"));
        store.rollbackWrite();
        EXPECT_TRUE(store.findPage('A', "TOP"));
        EXPECT_EQ(store.findPage('A', "TOP")->record.toBytes(), top.record.toBytes());
        EXPECT_FALSE(store.findPage('A', "HOME"));
        EXPECT_FALSE(store.findPage('A', "EXTRA"));
    }
}

TEST_F(StoreTest, ExportHoldsEveryKindOfData)
{
    createPage('C', "FORUMS", 1);
    link('C', "TOP", 0, "FORUMS");
    PageRecord forums = *getPage('C', "FORUMS");
    WriteField(forums.title, "Caf\xe9 \"quoted\"");
    ASSERT_EQ(sendRecord("sa:setpage " + page('C', "FORUMS"), forums.toBytes()), "Update successful");
    m_agent->addApplication(agent::ApplicationKind::Agent, "CHATTER");
    const std::string json = m_agent->exportJson();
    // The single byte e9 comes out as the UTF-8 pair c3 a9, and the quotes are escaped.
    EXPECT_NE(json.find("\"title\":\"Caf\xc3\xa9 \\\"quoted\\\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"destpage\":\"FORUMS\""), std::string::npos);
    EXPECT_NE(json.find("{\"kind\":\"agent\",\"name\":\"CHATTER\"}"), std::string::npos);
    EXPECT_NE(json.find("\"system.name\": \"DEMO\""), std::string::npos);
}
