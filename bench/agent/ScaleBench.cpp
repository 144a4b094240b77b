#include "BigTree.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

// The agent on large hosts, as an editor meets it: page reads on a host of
// 1,000,000 pages grown through the agent's own commands, each beside the plain
// prepared point select on a copy of the same file; opening small and large
// hosts; spawning under a deep chain.
//
// Growing the host takes minutes (one durable commit per page), so the grown
// file is kept between runs in $TREEWRIGHT_BENCH_CACHE (default: a folder in
// the temporary directory); delete it to grow it again.
namespace fs = std::filesystem;

namespace {

constexpr int GrownPages = 1'000'000;
constexpr int ChainDepth = 8000;

std::string pageName(int i)
{
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'P');
    return name;
}

fs::path cacheDir()
{
    const char* env = std::getenv("TREEWRIGHT_BENCH_CACHE");
    fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "treewright-bench-cache";
    fs::create_directories(dir);
    return dir;
}

fs::path scratchDir()
{
    fs::path dir = fs::temp_directory_path() / ("bench-agent-scale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void expect(const std::string& got, const std::string& want, const std::string& what)
{
    if (got != want)
        throw std::runtime_error(what + ": " + got);
}

agent::Request textRequest(std::string command, std::string payload, int length)
{
    return agent::Request{agent::Channel::Text, std::move(command), std::move(payload), length, {}};
}

agent::Request spawnRequest(const std::string& owner, int number, const std::string& name, int kind)
{
    SpawnRequest r;
    r.mode = 'C';
    r.selchr = static_cast<char>('A' + number);
    WriteField(r.ownerpage, owner);
    WriteField(r.newpage, name);
    r.number = static_cast<std::int16_t>(number);
    r.pagekind = static_cast<std::int16_t>(kind);
    return textRequest("sa:spawnpage", r.toBytes(), static_cast<int>(SpawnRequest::Size));
}

agent::Request getPageRequest(const std::string& name)
{
    return agent::Request{agent::Channel::Record, "sa:getpage C" + PadField(name, 16), {}, 265, {}};
}

// View C as a breadth-first tree under TOP, every page spawned by "sa:spawnpage":
// page i under page (i - 1) / FanOut at position (i - 1) % FanOut.
void grow(const std::string& path, int pages)
{
    agent::Agent host(path);
    const auto session = host.openSession("BENCH");
    expect(host.handle(session, textRequest("sa:lock", std::string(2, '\0'), 0)).text, "Access granted", "lock");
    const int menus = (pages - 2) / FanOut + 1;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i < pages; ++i) {
        const int owner = (i - 1) / FanOut;
        const int kind = i < menus ? 1 : (i % 7 == 0 ? 2 : 3);
        expect(host.handle(session,
                           spawnRequest(owner == 0 ? "TOP" : pageName(owner), (i - 1) % FanOut, pageName(i), kind))
                   .text,
               "Spawned page", "spawnpage " + pageName(i));
        if (i % 100000 == 0) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
            std::fprintf(stderr, "grown %d pages in %.0f s\n", i, spent.count());
        }
    }
}

// The grown host from the cache, grown first when missing.
fs::path grownHost()
{
    const fs::path file = cacheDir() / "grown-1m.db";
    if (!fs::exists(file)) {
        // Grown on a memory file system where there is one: the commits then cost no disk flush.
        const fs::path shm = "/dev/shm";
        const fs::path growDir = fs::is_directory(shm) ? shm : cacheDir();
        const fs::path partial = growDir / ("grown-1m-" + std::to_string(::getpid()) + ".db");
        std::fprintf(stderr, "growing a %d-page host through the agent in %s\n", GrownPages, partial.c_str());
        grow(partial.string(), GrownPages);
        fs::copy_file(partial, file.string() + ".part", fs::copy_options::overwrite_existing);
        fs::remove(partial);
        fs::rename(file.string() + ".part", file);
    }
    return file;
}

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A host of the given size laid down by plain inserts (its shape as grown, quicker):
// for opening, where only the file's size counts.
fs::path insertedHost(int pages)
{
    const fs::path file = cacheDir() / ("inserted-" + std::to_string(pages) + ".db");
    if (fs::exists(file))
        return file;
    const std::string partial = file.string() + ".part";
    fs::remove(partial);
    insertFanOutTree(partial, pages);
    fs::rename(partial, file);
    return file;
}

// Reads on the grown host: the agent on one copy, the plain select on another.
struct GrownReads
{
    GrownReads()
    {
        dir = scratchDir();
        const fs::path source = grownHost();
        fs::copy_file(source, dir / "agent.db");
        fs::copy_file(source, dir / "raw.db");
        host = std::make_unique<agent::Agent>((dir / "agent.db").string());
        session = host->openSession("BENCH");
        check(sqlite3_open_v2((dir / "raw.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
        check(sqlite3_prepare_v3(raw, "SELECT record FROM pages WHERE view = 'C' AND name = ?1", -1,
                                 SQLITE_PREPARE_PERSISTENT, &select, nullptr),
              raw);

        std::mt19937 random(17);
        std::uniform_int_distribution<int> anyPage(1, GrownPages - 1);
        for (int i = 0; i < (1 << 20); ++i)
            randomNames.push_back(pageName(anyPage(random)));
        // Repeated reads: an editor going back and forth over a thousand pages.
        std::vector<std::string> workingSet;
        for (int i = 0; i < 1000; ++i)
            workingSet.push_back(pageName(anyPage(random)));
        std::uniform_int_distribution<std::size_t> inSet(0, workingSet.size() - 1);
        for (int i = 0; i < (1 << 20); ++i)
            repeatedNames.push_back(workingSet[inSet(random)]);
    }
    ~GrownReads()
    {
        sqlite3_finalize(select);
        sqlite3_close(raw);
        host.reset();
        fs::remove_all(dir);
    }
    std::string rawRead(const std::string& name)
    {
        sqlite3_bind_text(select, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        std::string out;
        if (sqlite3_step(select) == SQLITE_ROW)
            out.assign(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
        sqlite3_reset(select);
        return out;
    }
    std::string agentRead(const std::string& name)
    {
        auto reply = host->handle(session, getPageRequest(name));
        return std::move(reply.record);
    }

    fs::path dir;
    std::unique_ptr<agent::Agent> host;
    agent::SessionId session = 0;
    sqlite3* raw = nullptr;
    sqlite3_stmt* select = nullptr;
    std::vector<std::string> randomNames;
    std::vector<std::string> repeatedNames;
};

GrownReads& grownReads()
{
    static GrownReads reads;
    return reads;
}

template <typename Read> void readAll(benchmark::State& state, const std::vector<std::string>& names, Read read)
{
    // One pass over a fifth of the names before timing: both sides start warm.
    for (std::size_t i = 0; i < names.size() / 5; ++i)
        benchmark::DoNotOptimize(read(names[i]));
    std::size_t at = 0;
    for (auto _ : state) {
        const std::string record = read(names[at]);
        if (record.size() != PageRecord::Size) {
            state.SkipWithError("page not read");
            break;
        }
        benchmark::DoNotOptimize(record);
        at = (at + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawSelectRandomPage(benchmark::State& state)
{
    auto& r = grownReads();
    readAll(state, r.randomNames, [&r](const std::string& n) { return r.rawRead(n); });
}
BENCHMARK(BM_RawSelectRandomPage)->Iterations(500000);

void BM_GetPageRandomPage(benchmark::State& state)
{
    auto& r = grownReads();
    readAll(state, r.randomNames, [&r](const std::string& n) { return r.agentRead(n); });
}
BENCHMARK(BM_GetPageRandomPage)->Iterations(500000);

void BM_RawSelectRepeatedPage(benchmark::State& state)
{
    auto& r = grownReads();
    readAll(state, r.repeatedNames, [&r](const std::string& n) { return r.rawRead(n); });
}
BENCHMARK(BM_RawSelectRepeatedPage)->Iterations(500000);

void BM_GetPageRepeatedPage(benchmark::State& state)
{
    auto& r = grownReads();
    readAll(state, r.repeatedNames, [&r](const std::string& n) { return r.agentRead(n); });
}
BENCHMARK(BM_GetPageRepeatedPage)->Iterations(500000);

// Opening a host whose last session ended cleanly; the argument is its size in pages.
void BM_OpenHost(benchmark::State& state)
{
    const fs::path file = insertedHost(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        agent::Agent opened(file.string());
        benchmark::DoNotOptimize(opened.systemName());
    }
}
BENCHMARK(BM_OpenHost)->Arg(10'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The agent's part of the embedded program's start-up: open, then the tree file of view C.
void BM_OpenAndBuildTree(benchmark::State& state)
{
    const fs::path file = insertedHost(static_cast<int>(state.range(0)));
    const agent::Request request{agent::Channel::File, "saf:buildtree C", {}, 0, {}};
    for (auto _ : state) {
        agent::Agent opened(file.string());
        const auto reply = opened.handle(opened.openSession("BENCH"), request);
        if (!reply.ok)
            state.SkipWithError("buildtree failed");
        state.counters["bytes"] = static_cast<double>(reply.fileBytes.size());
    }
}
BENCHMARK(BM_OpenAndBuildTree)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// "sa:spawnpage" at the end of a chain: D1 under TOP, D2 under D1, and so on. The
// argument is the owner's depth; growing the chain itself is the counter chain_s.
void BM_SpawnUnderChain(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const fs::path dir = scratchDir() / ("chain-" + std::to_string(depth));
    fs::create_directories(dir);
    {
        agent::Agent host((dir / "menu.db").string());
        const auto session = host.openSession("BENCH");
        expect(host.handle(session, textRequest("sa:lock", std::string(2, '\0'), 0)).text, "Access granted", "lock");
        const auto started = std::chrono::steady_clock::now();
        for (int i = 1; i <= depth; ++i)
            expect(host.handle(session, spawnRequest(i == 1 ? "TOP" : "D" + std::to_string(i - 1), 0,
                                                     "D" + std::to_string(i), 1))
                       .text,
                   "Spawned page", "chain");
        const std::chrono::duration<double> grown = std::chrono::steady_clock::now() - started;
        state.counters["chain_s"] = grown.count();
        const std::string owner = "D" + std::to_string(depth);
        int n = 0;
        for (auto _ : state) {
            ++n;
            const auto reply = host.handle(session, spawnRequest(owner, n % 25, "L" + std::to_string(n), 3));
            if (reply.text != "Spawned page")
                state.SkipWithError("spawnpage refused");
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SpawnUnderChain)->Arg(1)->Arg(ChainDepth)->Unit(benchmark::kMicrosecond)->Iterations(200);

// "sa:setselection" adopting an orphan at the end of a chain of the argument's
// depth: the loop check must not walk up the chain. The time per adoption at
// depth 1 is the baseline the deeper ones are measured against (goal: flat,
// within 1.5x).
void BM_AdoptUnderChain(benchmark::State& state)
{
    static double atDepthOne = 0;
    const int depth = static_cast<int>(state.range(0));
    const fs::path dir = scratchDir() / ("adopt-" + std::to_string(depth));
    fs::create_directories(dir);
    {
        agent::Agent host((dir / "menu.db").string());
        const auto session = host.openSession("BENCH");
        expect(host.handle(session, textRequest("sa:lock", std::string(2, '\0'), 0)).text, "Access granted", "lock");
        for (int i = 1; i <= depth; ++i)
            expect(host.handle(session, spawnRequest(i == 1 ? "TOP" : "D" + std::to_string(i - 1), 0,
                                                     "D" + std::to_string(i), 1))
                       .text,
                   "Spawned page", "chain");
        const std::string owner = PadField("D" + std::to_string(depth), 16);
        const auto adopt = [&](int n) {
            const std::string orphan = "O" + std::to_string(n);
            expect(host.handle(session, textRequest("sa:createpage C" + orphan, std::string("\1\0", 2), 2)).text,
                   "Created page", "orphan");
            SelectionRecord s;
            s.number = static_cast<std::int16_t>(1 + n % 24);
            WriteField(s.destpage, orphan);
            return textRequest("sa:setselection C" + owner, s.toBytes(), static_cast<int>(SelectionRecord::Size));
        };
        host.handle(session, adopt(0)); // the first builds what the check reads
        int n = 0;
        double total = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const auto request = adopt(++n);
            state.ResumeTiming();
            const auto started = std::chrono::steady_clock::now();
            const auto reply = host.handle(session, request);
            total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
            if (reply.text != "Updated ok")
                state.SkipWithError("setselection refused");
        }
        const double each = total / static_cast<double>(std::max(n, 1));
        if (depth == 1)
            atDepthOne = each;
        else if (atDepthOne > 0)
            std::printf("adopting at depth %d: %.1f us, %.2fx depth 1 (%.1f us); goal within 1.5x: %s\n", depth, each,
                        each / atDepthOne, atDepthOne, each / atDepthOne <= 1.5 ? "met" : "NOT met");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_AdoptUnderChain)->Arg(1)->Arg(1000)->Arg(ChainDepth)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
