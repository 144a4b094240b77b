/*
 * Checks the page cache on its own and then through a running agent. In the cache a find that
 * misses fills a ticket, and the later offer counts only if that ticket was issued while the
 * header was vouched for and nothing has changed since. The agent cases change a page by command,
 * by undo, from another connection and from another process, and read it again after each. Two
 * longer runs set reader threads against a writer and watch the size of the write-ahead log.
 */
#include "AgentFixture.h"

#include "agent/SharedPages.h"
#include "records/FieldText.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The pages the read connections share: what they hold, that a reader's late
// offer never brings back a page a commit changed, and that a read never gets
// a page older than the last acknowledged change, whoever made it.
namespace {

agent::StoredPage stored(std::int64_t id, const std::string& title)
{
    agent::StoredPage page;
    page.id = id;
    WriteField(page.record.title, title);
    return page;
}

agent::SharedPages::Header header(unsigned char n)
{
    // The remaining bytes are zeroed, so two headers are equal exactly when n is.
    agent::SharedPages::Header h{};
    h[0] = n;
    return h;
}

void sqlExec(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Waits up to five seconds for a lock the agent may hold, rather than failing at once.
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string titleUpdate(const std::string& name, const std::string& title)
{
    // The title's place in the stored record: offset 216, 43 bytes blank filled.
    std::string hex;
    // Each byte becomes two hex digits, 86 in all for the 43 bytes, so a title may hold quotes
    // without breaking the SQL. An N, for example, becomes 4E.
    for (const char c : PadField(title, 43)) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    // SQL counts bytes from 1: the first piece is offsets 0 to 215, the title fills 216 to 258,
    // and byte 260 is offset 259. Joining with || yields text, so the cast is needed to store a
    // BLOB again.
    return "UPDATE pages SET record = CAST(substr(record, 1, 216) || x'" + hex +
           "' || substr(record, 260) AS BLOB) WHERE view = 'C' AND name = '" + name + "'";
}

} // namespace

TEST(SharedPages, ServesOnlyWhileTheHeaderIsTheOneVouchedFor)
{
    agent::SharedPages pages(1000);
    agent::StoredPage out;
    agent::SharedPages::Ticket ticket;
    EXPECT_FALSE(pages.find('C', "NEWS", header(1), out, ticket));
    EXPECT_FALSE(ticket.vouched) << "nobody vouched yet";
    // This ticket was issued before any header was vouched for, so the offer must be dropped.
    pages.offer('C', "NEWS", stored(1, "old"), ticket);
    EXPECT_EQ(pages.size(), 0u);

    pages.vouch(header(1));
    ASSERT_FALSE(pages.find('C', "NEWS", header(1), out, ticket));
    ASSERT_TRUE(ticket.vouched);
    pages.offer('C', "NEWS", stored(1, "old"), ticket);
    ASSERT_TRUE(pages.find('C', "NEWS", header(1), out, ticket));
    EXPECT_EQ(FieldTextOf(out.record.title), "old");
    EXPECT_FALSE(pages.find('A', "NEWS", header(1), out, ticket)) << "the view is part of the key";
    // NEWS is still held at this point; the differing header alone turns the hit into a miss.
    EXPECT_FALSE(pages.find('C', "NEWS", header(2), out, ticket)) << "somebody committed since";

    // A reader that looked before a commit was dealt with keeps nothing of what it read.
    ASSERT_FALSE(pages.find('C', "TALK", header(1), out, ticket));
    // The order matters: the ticket for TALK was taken under header 1, then the change is dealt
    // with, and only then does the offer arrive. Vouching for header 2 must not make the old
    // ticket good again.
    pages.forget({{'C', "NEWS"}});
    pages.vouch(header(2));
    pages.offer('C', "TALK", stored(2, "read before"), ticket);
    EXPECT_FALSE(pages.find('C', "NEWS", header(2), out, ticket));
    EXPECT_FALSE(pages.find('C', "TALK", header(2), out, ticket));
    EXPECT_EQ(pages.size(), 0u);

    // 15 characters are a key; a longer name is never held.
    const std::string longest = "ABCDEFGHIJKLMNO";
    ASSERT_FALSE(pages.find('C', longest + "P", header(2), out, ticket));
    pages.offer('C', longest + "P", stored(3, "too long"), ticket);
    // Had the 16-character name been cut to 15, its page would turn up here under the wrong name.
    EXPECT_FALSE(pages.find('C', longest, header(2), out, ticket));
    EXPECT_EQ(pages.size(), 0u);

    // The ticket comes from the miss just above, taken while header 2 was vouched for.
    pages.offer('C', longest, stored(4, "longest"), ticket);
    pages.clear();
    EXPECT_FALSE(pages.find('C', longest, header(2), out, ticket));
    EXPECT_FALSE(ticket.vouched) << "cleared, it waits to be vouched for again";
}

TEST(SharedPages, HoldsAtMostItsCapacityAndKeepsWhatIsRead)
{
    agent::SharedPages pages(640); // 10 a shard
    pages.vouch(header(1));
    agent::StoredPage out;
    agent::SharedPages::Ticket ticket;
    const auto name = [](int i) { return numbered("P", i); };
    for (int i = 0; i < 5000; ++i) {
        // The result is ignored, as each new name misses; the call is there for the ticket that
        // the offer needs.
        pages.find('C', name(i), header(1), out, ticket);
        pages.offer('C', name(i), stored(i, name(i)), ticket);
        // One page read over and over stays, however many pass by.
        ASSERT_TRUE(pages.find('C', name(0), header(1), out, ticket)) << i;
        ASSERT_EQ(out.id, 0);
    }
    // The 5000 names far exceed the room, so old pages must go. The lower bound leaves at most 40
    // places unfilled, which rules out dropping many pages to make room for one.
    EXPECT_LE(pages.size(), 640u);
    EXPECT_GE(pages.size(), 600u);
    int held = 0;
    for (int i = 0; i < 5000; ++i) {
        // Nothing is offered in this loop, so the hits can be counted against size(). Checking the
        // id and title also shows that no name is answered with another's page.
        if (pages.find('C', name(i), header(1), out, ticket)) {
            ++held;
            EXPECT_EQ(out.id, i);
            EXPECT_EQ(FieldTextOf(out.record.title), name(i));
        }
    }
    EXPECT_EQ(static_cast<std::size_t>(held), pages.size());
}

// The using declarations lift protected members to public, because the lambdas in the case table
// reach the fixture through a plain reference.
class SharedPagesAgentTest : public AgentFixture
{
public:
    // For the cases, which act on the fixture from outside.
    using AgentFixture::dbPath;
    using AgentFixture::send;
    using AgentFixture::sendText;
    std::string title(const std::string& name)
    {
        const auto p = getPage('C', name);
        return p ? FieldTextOf(p->title) : "(none)";
    }
    std::string setTitle(const std::string& name, const std::string& text)
    {
        // Reads the whole record and changes only the title, so the page must exist.
        PageRecord r = *getPage('C', name);
        WriteField(r.title, text);
        return sendRecord("sa:setpage " + page('C', name), r.toBytes());
    }
    // The entry starts with its id and stoll stops at the first character that is not a digit. An
    // empty history makes it throw.
    long long newestChange() { return std::stoll(requestText("sa:history 1")); }
};

// Each case: a page NEWS titled "before", read until the readers hold it, then
// a change by some way, then what reads must give.
TEST_F(SharedPagesAgentTest, NoReadGetsAPageAChangeReplaced)
{
    struct Case
    {
        const char* what;
        std::function<void(SharedPagesAgentTest&)> change;
        std::vector<std::pair<std::string, std::string>> after; // page, title or "(none)"
    };
    const std::vector<Case> cases = {
        {"setpage",
         [](SharedPagesAgentTest& t) { ASSERT_EQ(t.setTitle("NEWS", "after"), "Update successful"); },
         {{"NEWS", "after"}}},
        {"renamepage",
         [](SharedPagesAgentTest& t) {
             ASSERT_EQ(t.sendText("sa:renamepage " + page('C', "NEWS"), "HEADLINES"), "Renamed page");
         },
         {{"NEWS", "(none)"}, {"HEADLINES", "before"}}},
        {"deletepage",
         [](SharedPagesAgentTest& t) { ASSERT_EQ(t.send("sa:deletepage " + page('C', "NEWS")), "Deleted page"); },
         {{"NEWS", "(none)"}}},
        {"undo of a setpage",
         [](SharedPagesAgentTest& t) {
             ASSERT_EQ(t.setTitle("NEWS", "after"), "Update successful");
             // Reading here gives the cache a chance to hold the new title, so the undo has
             // something to displace.
             ASSERT_EQ(t.title("NEWS"), "after");
             const long long id = t.newestChange();
             ASSERT_EQ(t.send("sa:undo " + std::to_string(id)), "Undone change " + std::to_string(id));
         },
         {{"NEWS", "before"}}},
        {"undo of a delete",
         [](SharedPagesAgentTest& t) {
             ASSERT_EQ(t.setTitle("NEWS", "kept"), "Update successful");
             ASSERT_EQ(t.title("NEWS"), "kept");
             ASSERT_EQ(t.send("sa:deletepage " + page('C', "NEWS")), "Deleted page");
             ASSERT_EQ(t.title("NEWS"), "(none)");
             const long long id = t.newestChange();
             ASSERT_EQ(t.send("sa:undo " + std::to_string(id)), "Undone change " + std::to_string(id));
         },
         {{"NEWS", "kept"}}},
        {"another connection of this process",
         [](SharedPagesAgentTest& t) { sqlExec(t.dbPath(), titleUpdate("NEWS", "elsewhere")); },
         {{"NEWS", "elsewhere"}}},
        {"another process",
         [](SharedPagesAgentTest& t) {
             const pid_t child = ::fork();
             ASSERT_GE(child, 0);
             // The child opens its own connection, since SQLite connections must not be carried
             // across a fork. It leaves by _exit, which skips the destructors and test teardown
             // copied from the parent, and reports 1 for a failed open and 2 for a failed update.
             if (child == 0) {
                 // A connection of its own, made after the fork.
                 sqlite3* db = nullptr;
                 int code = sqlite3_open(t.dbPath().c_str(), &db) == SQLITE_OK ? 0 : 1;
                 sqlite3_busy_timeout(db, 5000);
                 if (code == 0 && sqlite3_exec(db, titleUpdate("NEWS", "in another process").c_str(), nullptr, nullptr,
                                               nullptr) != SQLITE_OK)
                     code = 2;
                 sqlite3_close(db);
                 ::_exit(code);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, 0), child);
             // An assertion in the child would not reach the parent's test result, so the exit
             // code carries the outcome.
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         {{"NEWS", "in another process"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        // The rename case leaves HEADLINES behind and no NEWS, so each case first restores the
        // same starting pages.
        if (getPage('C', "HEADLINES")) {
            ASSERT_EQ(send("sa:deletepage " + page('C', "HEADLINES")), "Deleted page");
        }
        if (!getPage('C', "NEWS"))
            createPage('C', "NEWS", 1);
        ASSERT_EQ(setTitle("NEWS", "before"), "Update successful");
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(title("NEWS"), "before");
            ASSERT_EQ(title("HEADLINES"), "(none)");
        }
        // A fatal assertion inside a lambda leaves only that lambda, so the reads below still run
        // and the trace names the case.
        c.change(*this);
        for (int i = 0; i < 3; ++i)
            for (const auto& [name, want] : c.after)
                EXPECT_EQ(title(name), want) << name << ", read " << i;
    }
}

// Readers on threads of their own against a writer: after the writer's
// acknowledgement of version v of a page, no read started later gives an
// older one.
TEST_F(SharedPagesAgentTest, ReadersBesideAWriterNeverGoBack)
{
    constexpr int Pages = 8;
    for (int p = 0; p < Pages; ++p) {
        createPage('C', numbered("P", p), 1);
        ASSERT_EQ(setTitle(numbered("P", p), "0"), "Update successful");
    }
    // Zero matches the title each page was just given, so the first reads already have a valid
    // lower bound.
    std::array<std::atomic<int>, Pages> acknowledged{};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            const agent::SessionId session = m_agent->openSession("GUEST");
            std::mt19937 random(static_cast<unsigned>(t));
            while (!done) {
                const int p = static_cast<int>(random() % Pages);
                // The bound must be taken before the request. Page 1 gets versions 1, 9, 17 and so
                // on: with 9 acknowledged here, seeing 9 or 17 is right and seeing 1 is stale.
                // Taken after the read, it could blame a read for a write that came later.
                const int floor = acknowledged[static_cast<std::size_t>(p)].load();
                const auto reply = m_agent->handle(
                    session, {agent::Channel::Record, "sa:getpage " + page('C', numbered("P", p)), {}, 265, {}});
                // A refused or short reply counts as a failure too, so readers cannot pass by
                // getting nothing.
                if (!reply.ok || reply.record.size() != PageRecord::Size) {
                    ++stale;
                    continue;
                }
                PageRecord record = PageRecord::decode(reply.record.data());
                const std::string seen = FieldTextOf(record.title);
                // An empty title is tested apart, because atoi turns it into 0, which would pass
                // while the bound is still 0.
                if (seen.empty() || std::atoi(seen.c_str()) < floor)
                    ++stale;
                ++reads;
            }
        });
    }
    for (int v = 1; v <= 300; ++v) {
        const int p = v % Pages;
        // The record is built afresh rather than read first, so the writer's loop does no reads of
        // its own.
        PageRecord r;
        r.mode = 'C';
        WriteField(r.name, numbered("P", p));
        WriteField(r.title, std::to_string(v));
        ASSERT_EQ(sendRecord("sa:setpage " + page('C', numbered("P", p)), r.toBytes()), "Update successful");
        // Raised only after the reply has come back; any earlier and a reader could demand a
        // version not yet committed.
        acknowledged[static_cast<std::size_t>(p)] = v;
    }
    done = true;
    for (auto& t : readers)
        t.join();
    // Guards against passing because no reader ever got a page.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(stale.load(), 0);
}

// The writer's own log hook stands in for SQLite's, which checkpoints the log
// as it grows; without it the log would grow with every save.
TEST_F(SharedPagesAgentTest, TheWritersLogIsFoldedInAsItGrows)
{
    createPage('C', "NEWS", 1);
    const auto logFrames = [this] {
        // The frame count in the header of the log's index.
        const int fd = ::open((dbPath().string() + "-shm").c_str(), O_RDONLY);
        // Stays 0 when the index cannot be opened or is too short. SQLite keeps this count in the
        // machine's own byte order, so it needs no conversion.
        std::uint32_t frames = 0;
        if (fd >= 0 && ::pread(fd, &frames, sizeof frames, 16) != static_cast<ssize_t>(sizeof frames))
            frames = 0;
        if (fd >= 0)
            ::close(fd);
        return frames;
    };
    std::uint32_t most = 0;
    for (int i = 0; i < 1300; ++i) {
        ASSERT_EQ(setTitle("NEWS", std::to_string(i)), "Update successful");
        // Sampled after each save, since the count falls back once the log restarts.
        most = std::max(most, logFrames());
    }
    // Each save adds at least one frame, so 1300 saves without a restart would leave 1300 or more.
    // Reaching 1000 and ending below it shows that the log did start over.
    EXPECT_GE(most, 1000u);
    EXPECT_LT(logFrames(), 1000u) << "the log went round after its checkpoint";
    EXPECT_EQ(title("NEWS"), "1299");
}
