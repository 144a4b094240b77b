/*
 * Times a page read and a page write through the agent's commands and through bare SQLite
 * statements. Each host object owns a folder with two databases, the agent's and a raw one, both
 * filled with the same 1,000 page names. The benchmarks all work on PAGE500 and borrow a host that
 * is built on first use and lives until the process exits. A second host, whose history limit is
 * set to 0 before its agent opens, serves only the write without history.
 */
#include "agent/Agent.h"
#include "agent/History.h"
#include "agent/MenuStore.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

// One page read and one durable page write through the agent, each beside the
// plain SQLite statement on a table of its own in a file of its own; and the
// write again on a host that keeps no history. Compare the two writes with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=12: each
// file grows as its benchmark runs, and the machine's load drifts.
namespace {

// Owns the folder, the agent and the raw connection. The benchmarks prepare their own statements
// on raw and must finalise them before this object goes.
struct SmallHost
{
    explicit SmallHost(bool history = true)
    {
        // The suffix keeps the two hosts of one process apart, and the process id keeps separate
        // runs apart.
        dir = std::filesystem::temp_directory_path() /
              ("bench-agent-pages-" + std::to_string(::getpid()) + (history ? "" : "-nohistory"));
        std::filesystem::create_directories(dir);
        if (!history) {
            // The limit is committed to the file first. The block then destroys the store and the
            // history object, so the agent opens a database that already has the limit.
            agent::MenuStore store((dir / "menu.db").string());
            agent::History off(store);
            store.beginWrite();
            off.setLimit(0);
            store.commitWrite();
        }
        host = std::make_unique<agent::Agent>((dir / "menu.db").string());
        session = host->openSession("BENCH");
        host->handle(session, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
        for (int i = 0; i < 1000; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, "PAGE");
            host->handle(session, {agent::Channel::Text, "sa:createpage C" + name, std::string("\1\0", 2), 2, {}});
        }
        // One record as the agent returns it fills every raw row, so both sides read and write
        // blobs of the same size.
        record = host->handle(session, {agent::Channel::Record, "sa:getpage C" + PadField("PAGE500", 16), {}, 265, {}})
                     .record;

        sqlite3_open((dir / "raw.db").c_str(), &raw);
        // In WAL mode FULL syncs the log at every commit, where NORMAL would not; the raw update
        // is durable only because of it. UNIQUE(view, name) also supplies the index that the raw
        // statements search by.
        sqlite3_exec(
            raw,
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
            "CREATE TABLE pages(id INTEGER PRIMARY KEY, view TEXT, name TEXT, record BLOB, UNIQUE(view, name))",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO pages(view, name, record) VALUES ('C', ?1, ?2)", -1, &s, nullptr);
        // One transaction for all the rows, since otherwise each of the 1,000 inserts would be a
        // commit with its own sync.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 1000; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, "PAGE");
            sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(s, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(s);
    }
    ~SmallHost()
    {
        // sqlite3_close refuses while a statement is still open on the connection. Both databases
        // are closed before their folder is deleted.
        sqlite3_close(raw);
        host.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<agent::Agent> host;
    agent::SessionId session = 0;
    std::string record;
    sqlite3* raw = nullptr;
};

// Shared by the raw and agent benchmarks, so a page changed by one stays changed for the next. The
// build happens at the first call, before that benchmark's timed loop.
SmallHost& smallHost()
{
    static SmallHost h;
    return h;
}

SmallHost& hostWithoutHistory()
{
    static SmallHost h(false);
    return h;
}

// Wraps the select in its own BEGIN and COMMIT, so each pass pays for a whole transaction. All
// three statements are prepared once, outside the timing.
void BM_RawPointSelectInTransaction(benchmark::State& state)
{
    auto& h = smallHost();
    sqlite3_stmt *begin, *select, *commit;
    sqlite3_prepare_v2(h.raw, "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(h.raw, "SELECT record FROM pages WHERE view = 'C' AND name = ?1", -1, &select, nullptr);
    sqlite3_prepare_v2(h.raw, "COMMIT", -1, &commit, nullptr);
    for (auto _ : state) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_text(select, 1, "PAGE500", -1, SQLITE_STATIC);
        if (sqlite3_step(select) == SQLITE_ROW) {
            // The blob pointer is valid only until the statement is reset, so the bytes are copied
            // out first, which also puts the cost of a copy into the measurement.
            std::string out(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
            benchmark::DoNotOptimize(out);
        }
        // Comes before COMMIT because a select still in progress would keep the read transaction
        // open.
        sqlite3_reset(select);
        sqlite3_step(commit);
        sqlite3_reset(commit);
    }
    sqlite3_finalize(begin);
    sqlite3_finalize(select);
    sqlite3_finalize(commit);
}
BENCHMARK(BM_RawPointSelectInTransaction);

void BM_GetPage(benchmark::State& state)
{
    auto& h = smallHost();
    // Built once, so the loop times the handling and not the padding of the name.
    const agent::Request request{agent::Channel::Record, "sa:getpage C" + PadField("PAGE500", 16), {}, 265, {}};
    for (auto _ : state) {
        auto reply = h.host->handle(h.session, request);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_GetPage);

void BM_RawDurableUpdate(benchmark::State& state)
{
    auto& h = smallHost();
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(h.raw, "UPDATE pages SET record = ?1 WHERE view = 'C' AND name = 'PAGE500'", -1, &update,
                       nullptr);
    // A private copy, because h.record is shared with the other benchmarks.
    std::string record = h.record;
    std::uint32_t n = 0;
    for (auto _ : state) {
        // A changed record each time: SQLite skips writing a row rewritten unchanged.
        std::memcpy(&record[261], &++n, 4);
        // SQLITE_STATIC makes SQLite read this buffer in place. That holds because the bytes
        // change only between a reset and the next bind.
        sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
}
BENCHMARK(BM_RawDurableUpdate)->Unit(benchmark::kMicrosecond);

// The same loop for both hosts, so the history setting is the only difference between the two
// write benchmarks.
void setPages(benchmark::State& state, SmallHost& h)
{
    agent::Request request{agent::Channel::Text, "sa:setpage C" + PadField("PAGE500", 16), h.record, 265, {}};
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Overwrites bytes 261 to 264, the last four of the 265, with a counter so that successive
        // saves differ.
        std::memcpy(&request.payload[261], &++n, 4);
        auto reply = h.host->handle(h.session, request);
        if (reply.text != "Update successful")
            state.SkipWithError("setpage refused");
    }
}

void BM_SetPage(benchmark::State& state)
{
    setPages(state, smallHost());
}
BENCHMARK(BM_SetPage)->Unit(benchmark::kMicrosecond);

void BM_SetPageWithoutHistory(benchmark::State& state)
{
    setPages(state, hostWithoutHistory());
}
BENCHMARK(BM_SetPageWithoutHistory)->Unit(benchmark::kMicrosecond);

} // namespace
