/*
 * Exercises the page cache at three levels: PageCache alone, MenuStore with its transactions, and
 * whole agents sharing one database file. The first two tests drive the cache directly, one by
 * hand and one against a plain list. The store tests read pages so that they are cached, change
 * the file by a rollback, a second connection or a forked process, and then compare the next read
 * with the file. The last group is about opening: a forked child dies holding its connection, and
 * later opens are asked whether they noticed. Those tests let the fixture's agent go first, since
 * the last connection to close decides what is left on disk.
 */
#include "AgentFixture.h"

#include "agent/MenuStore.h"
#include "records/FieldText.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <sys/wait.h>
#include <unistd.h>

// The page cache: what it keeps, and that it never answers with a page the file
// no longer holds (after a rollback, or after another connection's commit).
namespace {

// The id is what the tests compare to tell an old copy of a page from its replacement, so two
// copies under the same key are given different ids.
agent::StoredPage stored(std::int64_t id, char view, const std::string& name)
{
    agent::StoredPage page;
    page.id = id;
    page.record.mode = view;
    WriteField(page.record.name, name);
    return page;
}

void sqlExec(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

PageRecord menuPage(char view, const std::string& name)
{
    PageRecord record;
    record.mode = view;
    WriteField(record.name, name);
    return record;
}

} // namespace

TEST(PageCache, DropsTheLeastRecentlyUsedAndNeverAliasesNames)
{
    agent::PageCache cache(3);
    cache.put('A', "ONE", stored(1, 'A', "ONE"));
    cache.put('A', "TWO", stored(2, 'A', "TWO"));
    cache.put('C', "ONE", stored(3, 'C', "ONE"));
    ASSERT_TRUE(cache.find('A', "ONE")); // now the most recent
    // Newest first, the three places now hold A/ONE, C/ONE, A/TWO. Without the find above, A/ONE
    // would be last and be dropped here instead of A/TWO.
    cache.put('A', "FOUR", stored(4, 'A', "FOUR"));
    EXPECT_FALSE(cache.find('A', "TWO"));
    EXPECT_EQ(cache.find('A', "ONE")->id, 1);
    EXPECT_EQ(cache.find('C', "ONE")->id, 3);
    EXPECT_EQ(cache.size(), 3u);

    // Putting a held page again replaces it and drops nothing.
    cache.put('A', "FOUR", stored(40, 'A', "FOUR"));
    EXPECT_EQ(cache.find('A', "FOUR")->id, 40);
    EXPECT_EQ(cache.size(), 3u);
    // An erased page frees its place.
    cache.erase('C', "ONE");
    cache.put('A', "FIVE", stored(5, 'A', "FIVE"));
    EXPECT_TRUE(cache.find('A', "ONE"));
    EXPECT_TRUE(cache.find('A', "FOUR"));
    EXPECT_TRUE(cache.find('A', "FIVE"));

    // 15 characters are a key; a longer name is never held, never taken for its first 15.
    const std::string longest = "ABCDEFGHIJKLMNO";
    cache.put('A', longest, stored(6, 'A', longest));
    EXPECT_EQ(cache.find('A', longest)->id, 6);
    // The record carries the 15-character name but the key has 16. If the key were cut to fit,
    // this put would replace id 6 with id 7, which the last find below would show.
    cache.put('A', longest + "P", stored(7, 'A', longest));
    EXPECT_FALSE(cache.find('A', longest + "P"));
    EXPECT_EQ(cache.find('A', longest)->id, 6);

    // With no places at all a put must be harmless and keep nothing, rather than drop an entry
    // that does not exist.
    agent::PageCache none(0);
    none.put('A', "ONE", stored(1, 'A', "ONE"));
    EXPECT_FALSE(none.find('A', "ONE"));
}

TEST(PageCache, HoldsExactlyWhatAPlainModelHolds)
{
    // Many names over few places: runs of the open-addressed index wrap, collide
    // and close up again on every removal.
    for (const std::size_t capacity : {1u, 7u, 50u}) {
        agent::PageCache cache(capacity);
        // The list is slow but obviously ordered: front is the most recent, back is the next to be
        // dropped. It holds the step number as id, so a stale copy shows up as well as a missing
        // one.
        std::list<std::pair<std::string, std::int64_t>> model; // most recent first
        const auto inModel = [&](const std::string& name) {
            return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == name; });
        };
        std::uint32_t seed = 1;
        for (int step = 0; step < 30000; ++step) {
            // The unsigned arithmetic wraps, and the seed starts at 1 for each capacity, so a
            // failing step comes back at the same place on the next run.
            seed = seed * 1103515245 + 12345;
            // About three times as many names as places: 5, 23 and 152 names for capacities 1, 7
            // and 50. Hits, misses and evictions therefore all stay frequent.
            const std::string name = numbered("P", (seed >> 8) % (3 * capacity + 2));
            // Looked up before the cache is touched, so it tells whether the name was held at the
            // start of the step. It is dead once erased, and every branch uses it at most once.
            const auto it = inModel(name);
            switch ((seed >> 20) % 4) {
            case 0:
            case 1:
                cache.put('C', name, stored(step, 'C', name));
                if (it != model.end())
                    model.erase(it);
                // A put makes the page the most recent whether or not it was held. The old entry
                // is removed first, so replacing a page leaves the size alone and the trim below
                // drops nothing.
                model.emplace_front(name, step);
                if (model.size() > capacity)
                    model.pop_back();
                break;
            case 2:
                cache.erase('C', name);
                if (it != model.end())
                    model.erase(it);
                break;
            default: {
                const auto* page = cache.find('C', name);
                ASSERT_EQ(page != nullptr, it != model.end()) << capacity << " " << step << " " << name;
                if (page) {
                    EXPECT_EQ(page->id, it->second);
                    // A hit counts as a use, so the model must move the entry to the front too;
                    // otherwise the two would soon disagree about which page to drop. A miss
                    // changes no order.
                    model.splice(model.begin(), model, it);
                }
            }
            }
            // Checked after every step, so an entry lost or left behind is reported at the
            // operation that caused it and not at some later find.
            ASSERT_EQ(cache.size(), model.size());
        }
    }
}

class PageCacheStoreTest : public AgentFixture
{
};

TEST_F(PageCacheStoreTest, RolledBackWritesLeaveNoTraceEvenWhenPagesWereDroppedMeanwhile)
{
    m_agent.reset();
    // Room for two pages: every write below also pushes other pages out.
    agent::MenuStore store(dbPath().string(), 2);
    store.beginWrite();
    for (const char* name : {"ONE", "TWO", "THREE"})
        store.insertPage(menuPage('C', name));
    store.commitWrite();

    // Asks twice, through findPage and by SQL on the same connection, and expects both to agree on
    // whether the page is there. Sharing the connection matters: inside a transaction the SQL sees
    // the uncommitted rows too. The result is the record's bytes, or an empty string for no page.
    const auto truth = [&](const std::string& name) -> std::string {
        const auto cached = store.findPage('C', name);
        auto s = store.db().prepare("SELECT record FROM pages WHERE view = 'C' AND name = ?1");
        s->bind(1, name);
        const bool there = s->step();
        EXPECT_EQ(cached.has_value(), there) << name;
        return cached ? cached->record.toBytes() : std::string();
    };
    // Taken before the transaction starts; these bytes are what the rollback has to bring back.
    const std::string one = truth("ONE");
    const std::string two = truth("TWO");

    store.beginWrite();
    auto page = *store.findPage('C', "ONE");
    PageRecord renamed = page.record;
    WriteField(renamed.name, "UNO");
    // A rename changes the key as well as the record: from here ONE must not be found and UNO must
    // be, until the rollback turns both answers round.
    store.updatePage(page, renamed);
    truth("THREE"); // pushes ONE's successor out
    page = *store.findPage('C', "TWO");
    PageRecord retitled = page.record;
    WriteField(retitled.title, "changed");
    store.updatePage(page, retitled);
    store.deletePage(*store.findPage('C', "THREE"));
    store.insertPage(menuPage('C', "FOUR"));
    // The transaction must see its own writes. This read can also leave UNO in the cache just
    // before the rollback, which is the entry most likely to outlive it.
    EXPECT_TRUE(store.findPage('C', "UNO"));
    store.rollbackWrite();

    // Covers each kind of write undone: ONE was renamed, TWO retitled, THREE deleted, FOUR
    // inserted. The first three must be back and UNO and FOUR gone, in the cache and in the file
    // alike.
    EXPECT_EQ(truth("ONE"), one);
    EXPECT_EQ(truth("TWO"), two);
    EXPECT_FALSE(truth("THREE").empty());
    EXPECT_TRUE(truth("UNO").empty());
    EXPECT_TRUE(truth("FOUR").empty());
}

TEST_F(PageCacheStoreTest, ACommitThroughAnotherConnectionIsSeenAtOnce)
{
    createPage('C', "NEWS", 1);
    link('C', "TOP", 0, "NEWS");
    createPage('C', "GONE", 1);
    ASSERT_TRUE(getPage('C', "NEWS")); // cached from here on
    ASSERT_TRUE(getPage('C', "GONE"));

    // A second agent on the same file, as a second host process would be.
    agent::Agent other(dbPath().string());
    const auto otherSession = other.openSession("OTHER");
    const auto otherSend = [&](const std::string& command, const std::string& payload, int length) {
        return other.handle(otherSession, {agent::Channel::Text, command, payload, length, {}}).text;
    };
    // The fixture's session gives up the lock first, so that the second agent's request for it
    // below can be granted.
    ASSERT_EQ(m_agent->handle(m_session, {agent::Channel::Text, "sa:unlock", std::string(2, '\0'), 0, {}}).text,
              "Access released");
    ASSERT_EQ(otherSend("sa:lock", std::string(2, '\0'), 0), "Access granted");
    // sa:setpage sends a whole record, so it starts from the current one and only the title
    // differs.
    PageRecord news = *getPage('C', "NEWS");
    WriteField(news.title, "Written elsewhere");
    ASSERT_EQ(otherSend("sa:setpage " + page('C', "NEWS"), news.toBytes(), 265), "Update successful");
    EXPECT_EQ(FieldTextOf(getPage('C', "NEWS")->title), "Written elsewhere");

    // A plain SQL writer (no agent at all) deleting and changing pages.
    sqlExec(dbPath(), "DELETE FROM pages WHERE view = 'C' AND name = 'GONE'");
    // GONE was cached above, and its row was removed without any agent taking part. Both ways of
    // asking must notice.
    EXPECT_FALSE(getPage('C', "GONE"));
    EXPECT_EQ(requestText("sa:checkpage " + page('C', "GONE")), "No such page");

    // A write starting from a page another connection changed keeps that change.
    sqlExec(dbPath(), "UPDATE pages SET flags = flags | 1 WHERE view = 'C' AND name = 'NEWS'");
    ASSERT_EQ(otherSend("sa:unlock", std::string(2, '\0'), 0), "Access released");
    ASSERT_EQ(send("sa:lock"), "Access granted");
    // The rename must begin from the row as it is now. Built on a copy cached before the UPDATE,
    // it would write the page back without the flag bit that was just set.
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "NEWS"), "HEADLINES"), "Renamed page");
    const auto headlines = getPage('C', "HEADLINES");
    ASSERT_TRUE(headlines);
    EXPECT_EQ(FieldTextOf(headlines->title), "Written elsewhere");
    EXPECT_EQ(headlines->flags & 1, 1);
    expectInvariants();
}

TEST_F(PageCacheStoreTest, ACommitByAnotherProcessIsSeenAtOnce)
{
    createPage('C', "NEWS", 1);
    m_agent.reset();
    // The other process starts before this one opens the file, so it inherits no connection.
    int go[2];
    // Two pipes keep the processes in step: one byte on go lets the child write, one byte on done
    // brings back its result. Sleeping instead would leave the order to chance.
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        // Stays 1 if the signal does not come or something throws, becomes 2 if the agent refuses
        // the update, and 0 on success.
        int code = 1;
        if (::read(go[0], &c, 1) == 1) {
            try {
                agent::Agent other(dbPath().string());
                const auto s = other.openSession("OTHER");
                other.handle(s, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
                PageRecord news = menuPage('C', "NEWS");
                WriteField(news.title, "From another process");
                const auto r =
                    other.handle(s, {agent::Channel::Text, "sa:setpage " + page('C', "NEWS"), news.toBytes(), 265, {}});
                code = r.text == "Update successful" ? 0 : 2;
            } catch (...) {
            }
        }
        // The child's agent lived inside the try block, so it is already destroyed here. The
        // parent hears of the result after the commit and the close, not in between.
        const char result = static_cast<char>(code);
        [[maybe_unused]] const auto written = ::write(done[1], &result, 1);
        ::_exit(code);
    }
    reopen();
    // This read has to come before the signal: the test is about a page already cached when the
    // other process commits.
    ASSERT_EQ(FieldTextOf(getPage('C', "NEWS")->title), ""); // cached from here on
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char result = 1;
    // Blocks until the child reports, so the reads that follow cannot run ahead of its commit.
    ASSERT_EQ(::read(done[0], &result, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {go[0], go[1], done[0], done[1]})
        ::close(fd);
    ASSERT_EQ(result, 0);

    EXPECT_EQ(FieldTextOf(getPage('C', "NEWS")->title), "From another process");
    ASSERT_EQ(sendText("sa:renamepage " + page('C', "NEWS"), "HEADLINES"), "Renamed page");
    EXPECT_EQ(FieldTextOf(getPage('C', "HEADLINES")->title), "From another process");
    expectInvariants();
}

// Opening: the whole file is read only when the last connection to it never
// closed it; otherwise fullCheck() does it on demand.
class OpenCheckTest : public AgentFixture
{
protected:
    // A process that opens the file, writes and dies without closing it.
    void crashWhileOpen()
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                agent::Agent a(dbPath().string());
                const auto s = a.openSession("CRASH");
                a.handle(s, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
                // The increment happens in the child's copy of m_crashes and is lost with it. The
                // first call creates CRASHED1, and the parent counts up for itself further down so
                // that the next child creates CRASHED2.
                const auto r = a.handle(s, {agent::Channel::Text,
                                            numbered("sa:createpage CCRASHED", ++m_crashes),
                                            std::string("\1\0", 2),
                                            2,
                                            {}});
                ::_exit(r.text == "Created page" ? 0 : 2); // no destructors: the connection is never closed
            } catch (...) {
                ::_exit(1);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ++m_crashes;
        // SQLite removes the log when the last connection closes, so a log still lying there
        // proves that the child did not close its connection.
        ASSERT_TRUE(std::filesystem::exists(dbPath().string() + "-wal"));
    }
    int m_crashes = 0;

    bool openedUnclean()
    {
        // Asking changes the answer: the store is destroyed on return and closes the file, so a
        // second call after the same crash gets false.
        agent::MenuStore store(dbPath().string());
        return store.openedAfterUncleanShutdown();
    }

    // Garbage over the root page of the icons table, which opening never reads.
    void damageIcons()
    {
        int root = 0;
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'icons'", -1, &s, nullptr);
            ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
            root = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
            // Closed before the raw write below, so that the log is folded in and the bytes
            // changed are the ones SQLite will read.
            sqlite3_close(db);
        }
        ASSERT_FALSE(std::filesystem::exists(dbPath().string() + "-wal")) << "a clean close folds the log in";
        std::fstream f(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so root page 5 would start at 4 * 4096 = 16384. The junk
        // lands on the start of the page, where its b-tree header is.
        f.seekp(static_cast<std::streamoff>(root - 1) * 4096);
        const std::string junk(200, '\x77');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
};

TEST_F(OpenCheckTest, AnUncleanShutdownIsToldFromACleanCloseAndFromALiveConnection)
{
    m_agent.reset();
    EXPECT_FALSE(openedUnclean()) << "closed cleanly";

    crashWhileOpen();
    {
        // Another connection still open is not a crash, in this process or another.
        sqlite3* live = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &live), SQLITE_OK);
        // sqlite3_open alone does not yet read the file; the query makes this a connection that
        // really uses the database.
        ASSERT_EQ(sqlite3_exec(live, "SELECT count(*) FROM pages", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(openedUnclean());
        sqlite3_close(live);
    }
    // The live connection above recovered the log and then closed last, which wiped out the traces
    // of the first crash. A second one is needed.
    crashWhileOpen();
    EXPECT_TRUE(openedUnclean());
    EXPECT_FALSE(openedUnclean()) << "the first open after the crash closed the file cleanly";

    // Nothing the crashed process had acknowledged is lost.
    agent::MenuStore store(dbPath().string());
    EXPECT_TRUE(store.findPage('C', "CRASHED1"));
    EXPECT_TRUE(store.findPage('C', "CRASHED2"));
}

TEST_F(OpenCheckTest, DamageAwayFromTheSchemaIsFoundOnDemandOrAfterACrash)
{
    m_agent.reset();
    damageIcons();
    {
        // Opening reads the header, the schema and TOP: the damage is not in its way.
        agent::MenuStore store(dbPath().string());
        EXPECT_FALSE(store.openedAfterUncleanShutdown());
        const auto problems = store.fullCheck();
        EXPECT_FALSE(problems.empty());
    }
    // The child can open the file and add its page in spite of the damage, because the last close
    // was clean and its open does not read everything.
    crashWhileOpen();
    try {
        agent::Agent opened(dbPath().string());
        ADD_FAILURE() << "opened a damaged file after a crash";
    } catch (const agent::AgentError& e) {
        EXPECT_NE(e.message.find("damaged"), std::string::npos) << e.message;
    }
}

TEST_F(OpenCheckTest, ASoundFileHasNothingToReport)
{
    createPage('C', "NEWS", 1);
    m_agent.reset();
    agent::MenuStore store(dbPath().string());
    EXPECT_TRUE(store.fullCheck().empty());
    sqlExec(dbPath(), "PRAGMA foreign_keys = OFF; DELETE FROM pages WHERE view = 'C' AND name = 'TOP'");
    EXPECT_EQ(store.fullCheck(), std::vector<std::string>{"view C has no TOP page"});
}
