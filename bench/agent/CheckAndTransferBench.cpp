#include "BigTree.h"

#include "agent/Json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <string>

// The tree check, the export and the import of the 1,000,000-page database, each
// beside the plain SQLite work underneath it in the same run: reading the rows
// the check reads, reading every row the export writes (and every row as stored,
// without its order), and inserting the same
// rows straight into a fresh file, and parsing the document without building anything.
// The verbs' peak memory, as whole processes, is measured by verb_memory.sh beside this.
namespace {

std::size_t readAll(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    }
    sqlite3_finalize(s);
    return bytes;
}

void BM_PlainReadOfWhatTheCheckReads(benchmark::State& state)
{
    auto& tree = bigTree();
    sqlite3* db = nullptr;
    sqlite3_open_v2(tree.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        std::size_t bytes = readAll(db, "SELECT id, view, name, flags FROM pages");
        bytes += readAll(db, "SELECT page_id, number, dest_id, substr(record, 3, 26) FROM selections");
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_PlainReadOfWhatTheCheckReads)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckTree(benchmark::State& state)
{
    auto& tree = bigTree();
    const agent::Request request{agent::Channel::List, "sa:checktree", {}, 0, {}};
    for (auto _ : state) {
        const auto reply = tree.host->handle(tree.session, request);
        if (reply.list.empty())
            state.SkipWithError("checktree failed");
        state.counters["findings"] = static_cast<double>(reply.list.size() - 1);
    }
}
BENCHMARK(BM_CheckTree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainReadOfEveryRow(benchmark::State& state)
{
    auto& tree = bigTree();
    sqlite3* db = nullptr;
    sqlite3_open_v2(tree.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        std::size_t bytes = readAll(db, "SELECT view, name, flags, record FROM pages ORDER BY view, name");
        bytes += readAll(db, "SELECT o.view, o.name, s.number, d.name, s.record FROM pages o JOIN selections s ON "
                             "s.page_id = o.id JOIN pages d ON d.id = s.dest_id ORDER BY o.view, o.name, s.number");
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_PlainReadOfEveryRow)->Unit(benchmark::kMillisecond)->Iterations(2);

std::string& exported()
{
    static std::string document = bigTree().host->exportJson();
    return document;
}

void BM_PlainReadOfEveryRowAsStored(benchmark::State& state)
{
    auto& tree = bigTree();
    sqlite3* db = nullptr;
    sqlite3_open_v2(tree.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        std::size_t bytes = readAll(db, "SELECT * FROM pages");
        bytes += readAll(db, "SELECT * FROM selections");
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_PlainReadOfEveryRowAsStored)->Unit(benchmark::kMillisecond)->Iterations(2);

// Written to a sink that only counts, as the verb writes it on: never one document.
void BM_Export(benchmark::State& state)
{
    auto& tree = bigTree();
    for (auto _ : state) {
        std::size_t bytes = 0;
        tree.host->exportJson([&bytes](std::string_view part) { bytes += part.size(); }, {});
        state.counters["bytes"] = static_cast<double>(bytes);
    }
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainInsertOfTheSameRows(benchmark::State& state)
{
    const std::string path = (bigTree().dir / "raw.db").string();
    for (auto _ : state) {
        generateBigTree(path);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainInsertOfTheSameRows)->Unit(benchmark::kMillisecond)->Iterations(2);

// The JSON library's own pass over the document, building nothing.
void BM_PlainParseOfTheDocument(benchmark::State& state)
{
    const std::string& document = exported();
    for (auto _ : state) {
        if (!nlohmann::json::accept(document))
            state.SkipWithError("not JSON");
    }
}
BENCHMARK(BM_PlainParseOfTheDocument)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ImportIntoAFreshFile(benchmark::State& state)
{
    const std::string& document = exported();
    const std::string path = (bigTree().dir / "imported.db").string();
    for (auto _ : state) {
        try {
            agent::json::importDocument(path, document, false);
        } catch (const agent::ImportError& e) {
            state.SkipWithError(e.message.c_str());
            break;
        }
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportIntoAFreshFile)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
