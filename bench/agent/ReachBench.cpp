#include "BigTree.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include "ConsoleColour.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

// "sa:reach" on a host of 2,000,000 pages in view C, beside a plain read of
// every link of the file in the same run; prints the ratio and whether the
// reach answers within its goal of 2 s. One selection in seven needs the key
// MEMBER (half of them listed for others), one in eleven SYSOP, and every
// hundredth page allows /GO, so the walk meets every rule.
namespace {

constexpr int Pages = 2'000'000;
constexpr double GoalSeconds = 2.0;

void generate(const std::string& path)
{
    insertFanOutTree(path, Pages, [](int i, PageRecord& r, SelectionRecord& sel) {
        r.flags = static_cast<std::int16_t>(r.flags | (i % 100 == 0 ? 8 : 0));
        if (i % 200 == 0)
            WriteField(r.gokey, "MEMBER");
        if (i % 7 == 0) {
            WriteField(sel.keyreq, "MEMBER");
            sel.optdsp = static_cast<std::uint8_t>(i % 2 ? 2 : 0);
        } else if (i % 11 == 0) {
            WriteField(sel.keyreq, "SYSOP");
        }
    });
}

struct Host
{
    Host()
    {
        dir = std::filesystem::temp_directory_path() / ("bench-reach-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "menu.db").string();
        generate(path);
        agent = std::make_unique<agent::Agent>(path);
        session = agent->openSession("bench");
    }
    ~Host()
    {
        agent.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<agent::Agent> agent;
    agent::SessionId session = 0;
};

Host& host()
{
    static Host h;
    return h;
}

void BM_PlainReadOfEveryLink(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(host().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT page_id, dest_id FROM selections", -1, &s, nullptr);
    for (auto _ : state) {
        std::int64_t sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1);
        sqlite3_reset(s);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainReadOfEveryLink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Reach(benchmark::State& state)
{
    Host& h = host();
    const agent::Request request{agent::Channel::List, "sa:reach CMEMBER", {}, 0, {}};
    for (auto _ : state) {
        const agent::Reply reply = h.agent->handle(h.session, request);
        if (reply.list.empty())
            state.SkipWithError("sa:reach refused");
        state.counters["entries"] = static_cast<double>(reply.list.size());
    }
}
BENCHMARK(BM_Reach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps each benchmark's time per iteration, for the ratio.
class Reporter : public benchmark::ConsoleReporter
{
public:
    Reporter() : ConsoleReporter(ConsoleOptions()) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3; // milliseconds
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    host(); // generated before any timing
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto find = [&](const std::string& prefix) {
        for (const auto& [name, s] : reporter.seconds) {
            if (name.starts_with(prefix))
                return s;
        }
        return -1.0;
    };
    const double reach = find("BM_Reach");
    const double plain = find("BM_PlainReadOfEveryLink");
    if (reach > 0 && plain > 0)
        std::printf("sa:reach on %d pages: %.3f s, %.1f x a plain read of every link (%.3f s); goal under %.1f s: %s\n",
                    Pages, reach, reach / plain, plain, GoalSeconds, reach < GoalSeconds ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
