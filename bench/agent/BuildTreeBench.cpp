#include "BigTree.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

// "saf:buildtree" over a 1,000,000-page view, beside a plain read of the same
// page rows from the same file: the tree's own cost is the difference.
namespace {

void BM_PlainSelectOfAllPages(benchmark::State& state)
{
    auto& tree = bigTree();
    sqlite3* db = nullptr;
    // A read-only connection of its own, while the fixture's host stays open on the same file.
    sqlite3_open_v2(tree.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, flags FROM pages WHERE view = 'C'", -1, &s, nullptr);
    for (auto _ : state) {
        std::size_t bytes = 0;
        int rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Summing the name lengths gives the scan a result that DoNotOptimize can keep alive.
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
            ++rows;
        }
        // Rewinds the statement; the next pass scans from the first row again.
        sqlite3_reset(s);
        benchmark::DoNotOptimize(bytes);
        state.counters["pages"] = rows;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
// The pass count is fixed instead of being chosen by the library from the elapsed time.
BENCHMARK(BM_PlainSelectOfAllPages)->Unit(benchmark::kMillisecond)->Iterations(5);

// The request is built once outside the loop, so a pass covers handling it and releasing the
// reply. The size of the returned file is reported as a counter.
void BM_BuildTree(benchmark::State& state)
{
    auto& tree = bigTree();
    const agent::Request request{agent::Channel::File, "saf:buildtree C", {}, 0, {}};
    for (auto _ : state) {
        const auto reply = tree.host->handle(tree.session, request);
        if (!reply.ok)
            state.SkipWithError("buildtree failed");
        state.counters["bytes"] = static_cast<double>(reply.fileBytes.size());
    }
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond)->Iterations(5);

// Opening a host that was closed cleanly: the header and schema, not the whole file.
void BM_OpenDatabase(benchmark::State& state)
{
    // Fetched before the loop, so generating the tree is not timed. Each pass covers the agent's
    // construction and also its destruction, as it leaves scope at the end of the body.
    auto& tree = bigTree();
    for (auto _ : state) {
        agent::Agent opened(tree.path);
        benchmark::DoNotOptimize(opened.systemName());
    }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
