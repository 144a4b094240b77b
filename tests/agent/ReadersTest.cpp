#include "AgentFixture.h"

#include "agent/Readers.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using agent::Channel;
using agent::Request;
using namespace std::chrono_literals;

namespace {
// Holds whoever calls wait() until release(), and says when somebody is held.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waitHeld()
    {
        std::unique_lock lock(m_mutex);
        // The system clock's wait, which ThreadSanitizer follows; the steady one it does not.
        return m_changed.wait_until(lock, std::chrono::system_clock::now() + 5s, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};
} // namespace

class ReadersTest : public AgentFixture
{
protected:
    // The tree of view A, its transfer held at the first part until the gate opens.
    std::future<agent::Reply> heldDownload(agent::SessionId session, Gate& gate)
    {
        return std::async(std::launch::async, [this, session, &gate] {
            Request r{Channel::File, "saf:buildtree A", {}, 0, {}};
            std::string bytes;
            r.fileSink = [&](std::string_view part) {
                gate.wait();
                bytes += part;
                return true;
            };
            agent::Reply reply = m_agent->handle(session, r);
            reply.fileBytes = bytes;
            return reply;
        });
    }
};

TEST_F(ReadersTest, OtherSessionsReadAndWriteWhileATreeDownloadIsUnderWay)
{
    createPage('A', "NEWS", 1);
    link('A', "TOP", 0, "NEWS");
    const agent::SessionId other = m_agent->openSession("GUEST");
    Gate gate;
    auto download = heldDownload(other, gate);
    ASSERT_TRUE(gate.waitHeld());

    // Each of these would wait for the held transfer if it ran under one lock.
    auto others = std::async(std::launch::async, [&] {
        const auto page = getPage('A', "NEWS");
        const auto links = getLinks('A', "TOP");
        const std::string secondTree = tree('A');
        createPage('A', "LATER", 1);
        return page && links.size() == SelectionsPerPage && secondTree == "TOP,00 1\r\n*NEWS,01 1\r\n";
    });
    const bool answered = others.wait_for(5s) == std::future_status::ready;
    gate.release();
    ASSERT_TRUE(answered) << "a read or write waited for another session's download";
    EXPECT_TRUE(others.get());
    const agent::Reply reply = download.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.fileBytes, "TOP,00 1\r\n*NEWS,01 1\r\n");
    EXPECT_EQ(tree('A'), "TOP,00 1\r\n*NEWS,01 1\r\nLATER,00 1\r\n");
}

TEST_F(ReadersTest, TheTreeFileIsKeptUntilSomebodyCommits)
{
    createPage('A', "NEWS", 1);
    agent::TreeFiles trees(dbPath().string(), true);
    const auto first = trees.file('A');
    EXPECT_EQ(*first, "TOP,00 1\r\nNEWS,00 1\r\n");
    EXPECT_EQ(trees.file('A'), first) << "an unchanged host built its tree again";

    struct Change
    {
        const char* what;
        std::function<void()> make;
        const char* tree;
    };
    const std::vector<Change> changes{
        {"a command", [&] { link('A', "TOP", 3, "NEWS"); }, "TOP,00 1\r\n*NEWS,01 1\r\n"},
        {"a change to the other view", [&] { createPage('C', "HELP", 1); }, "TOP,00 1\r\n*NEWS,01 1\r\n"},
        {"another process",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "UPDATE pages SET flags = 2 WHERE name = 'NEWS'", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         "TOP,00 1\r\n*NEWS,01 2\r\n"},
    };
    auto kept = first;
    for (const Change& c : changes) {
        c.make();
        const auto now = trees.file('A');
        EXPECT_NE(now, kept) << c.what << " left the old file in use";
        EXPECT_EQ(*now, c.tree) << c.what;
        EXPECT_EQ(trees.file('A'), now) << c.what;
        kept = now;
    }
    // A refused command commits nothing, so the file stays.
    EXPECT_NE(sendRecord("sa:createpage ANEWS", int16(1)), "Created page");
    EXPECT_EQ(trees.file('A'), kept);

    // Told to keep nothing, each download is built again, whole or into a sink.
    agent::TreeFiles unkept(dbPath().string(), false);
    const auto once = unkept.file('A');
    EXPECT_NE(unkept.file('A'), once);
    EXPECT_EQ(*once, *kept);
    std::string parts;
    EXPECT_TRUE(unkept.write('A', [&parts](std::string_view part) {
        parts += part;
        return true;
    }));
    EXPECT_EQ(parts, *kept);
}

// Swapping two selections clears both positions before it fills them again:
// a read that saw the change half done would find one of them empty, and the
// tree one child short with the other as an orphan root.
TEST_F(ReadersTest, AReaderNeverSeesHalfAChange)
{
    createPage('A', "ONE", 1);
    createPage('A', "TWO", 1);
    link('A', "TOP", 0, "ONE");
    link('A', "TOP", 1, "TWO");
    const std::string swapped[2] = {"TOP,00 1\r\nONE,01 1\r\n*TWO,01 1\r\n", "TOP,00 1\r\nTWO,01 1\r\n*ONE,01 1\r\n"};

    std::atomic<bool> done{false};
    std::atomic<int> halves{0};
    std::atomic<int> reads{0};
    const Request links{Channel::Record, "sa:getlinks " + page('A', "TOP"), {}, int(SelectionTableSize), {}};
    const Request tree{Channel::File, "saf:buildtree A", {}, 0, {}};
    // One reader downloads the tree, the others read the selections.
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            while (!done) {
                // A session of its own each time, as short visits open them.
                const agent::SessionId session = m_agent->openSession("GUEST");
                bool whole = false;
                if (t == 0) {
                    const auto file = m_agent->handle(session, tree);
                    whole = file.ok && (file.fileBytes == swapped[0] || file.fileBytes == swapped[1]);
                } else {
                    const auto table = m_agent->handle(session, links);
                    whole = table.ok && table.record.size() == SelectionTableSize &&
                            SelectionRecord::decode(table.record.data()).destpage[0] != 0 &&
                            SelectionRecord::decode(table.record.data() + SelectionRecord::Size).destpage[0] != 0;
                }
                halves += whole ? 0 : 1;
                ++reads;
                m_agent->closeSession(session);
            }
        });
    }
    // What a status request asks, meanwhile.
    readers.emplace_back([&] {
        while (!done)
            halves += m_agent->sessionCount() >= 1 && m_agent->lockHeld() ? 0 : 1;
    });
    int swaps = 0;
    while (swaps < 1000 && sendRecord("sa:swapsel " + page('A', "TOP") + " 1", int16(0)) == "Swapped ok")
        ++swaps;
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(swaps, 1000);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(halves.load(), 0);
}
