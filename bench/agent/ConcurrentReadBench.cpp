/*
 * Measures page reads by several threads against one shared agent while the calling thread
 * downloads the tree file, and separately times the download itself. Each measurement opens its
 * own sessions on the host of bigTree() and closes them again. The read benchmark runs a quiet
 * phase and then a busy one through the same function, so the two differ only in what the calling
 * thread does. Edits go to page P7 alone and stay in the shared database for later benchmarks.
 */
#include "BigTree.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Sessions reading random pages of the 1,000,000-page view while one more
// session fetches the tree file over and over: their latency beside the same
// reads with nobody fetching, in the same run. "changed" commits a page before
// every fetch, so each one builds the file again; "unchanged" fetches the kept
// file. Goal: p99 under 1 ms and the worst under 10 ms while the tree is fetched.
namespace {

using Clock = std::chrono::steady_clock;
constexpr int Readers = 3;
// Least length of one phase; a fetch still running at the end stretches it.
constexpr auto Phase = std::chrono::milliseconds(1500);

// Stays all zero when no read was finished, which is why the ratio printed later guards against a
// zero p99.
struct Latencies
{
    double p50 = 0, p99 = 0, worst = 0; // microseconds
    std::size_t reads = 0, errors = 0;
};

// The values travel through the benchmark's integer argument and are cast back there.
enum class Fetching
{
    None,
    Unchanged,
    Changed
};

// Starts the readers, keeps the calling thread asleep or fetching until the phase is over, then
// stops and joins them and pools their times. The out parameter fetches is reset here and counts
// only downloads that succeeded.
Latencies readWhile(Fetching fetching, std::size_t& fetches)
{
    auto& tree = bigTree();
    agent::Agent& host = *tree.host;
    std::atomic<bool> stop{false};
    // One slot for each reader, sized before the threads start. A thread writes only its own slot
    // and the slots are read after the joins, so they need no lock.
    std::vector<std::vector<double>> times(Readers);
    std::vector<std::size_t> errors(Readers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Readers; ++t) {
        // The session is opened in the capture list, thus on the calling thread, before the reader
        // starts.
        threads.emplace_back([&, t, session = host.openSession("READER")] {
            // Fixed seeds 1, 2 and 3 give the quiet and the busy phase the same sequences of
            // pages.
            std::mt19937 random(static_cast<unsigned>(t + 1));
            std::uniform_int_distribution<int> pick(1, BigTreePages - 1);
            while (!stop) {
                const std::string command = "sa:getpage C" + PadField("P" + std::to_string(pick(random)), 16);
                // The command text is built before the clock starts, so random picking and padding
                // stay out of the latency.
                const auto start = Clock::now();
                const auto reply = host.handle(session, {agent::Channel::Record, command, {}, 265, {}});
                times[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                errors[t] += reply.ok ? 0 : 1;
                // An editor's pace: a read, then a breath.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            host.closeSession(session);
        });
    }
    fetches = 0;
    const auto end = Clock::now() + Phase;
    if (fetching == Fetching::None) {
        std::this_thread::sleep_until(end);
    } else {
        const agent::SessionId fetcher = host.openSession("FETCHER");
        // Taken in both fetching modes, so that they differ only in the commits.
        host.handle(fetcher, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
        PageRecord record = *PageRecord::fromBytes(
            host.handle(fetcher, {agent::Channel::Record, "sa:getpage C" + PadField("P7", 16), {}, 265, {}}).record);
        // The time is checked only between fetches. Readers go on until stop is set, so the last
        // fetch is measured in full even when it runs past the end.
        while (Clock::now() < end) {
            if (fetching == Fetching::Changed) {
                // Gives every save new content; saving the same bytes again might not count as a
                // change.
                ++record.carried261;
                host.handle(fetcher, {agent::Channel::Text,
                                      "sa:setpage C" + PadField("P7", 16),
                                      record.toBytes(),
                                      static_cast<int>(PageRecord::Size),
                                      {}});
            }
            const auto reply = host.handle(fetcher, {agent::Channel::File, "saf:buildtree C", {}, 0, {}});
            fetches += reply.ok ? 1 : 0;
        }
        host.closeSession(fetcher);
    }
    // The joins must come before the merge below, since until then the readers may still be
    // appending.
    stop = true;
    for (auto& th : threads)
        th.join();
    std::vector<double> all;
    Latencies out;
    for (int t = 0; t < Readers; ++t) {
        // Failed reads keep their times in the sample and are counted as errors besides.
        all.insert(all.end(), times[t].begin(), times[t].end());
        out.errors += errors[t];
    }
    std::sort(all.begin(), all.end());
    out.reads = all.size();
    if (!all.empty()) {
        // With 1,000 sorted reads p50 is index 500 and p99 is index 990. Both indexes stay below
        // the size for any count above zero.
        out.p50 = all[all.size() / 2];
        out.p99 = all[all.size() * 99 / 100];
        out.worst = all.back();
    }
    return out;
}

void BM_ReadsWhileTheTreeIsFetched(benchmark::State& state)
{
    const auto fetching = static_cast<Fetching>(state.range(0));
    Latencies alone, busy;
    std::size_t fetches = 0;
    // Only the last iteration's figures survive the loop, which is enough because the benchmark is
    // registered with one.
    for (auto _ : state) {
        std::size_t none = 0;
        alone = readWhile(Fetching::None, none);
        busy = readWhile(fetching, fetches);
    }
    state.counters["p50_us"] = busy.p50;
    state.counters["p99_us"] = busy.p99;
    state.counters["worst_us"] = busy.worst;
    state.counters["alone_p99_us"] = alone.p99;
    state.counters["alone_worst_us"] = alone.worst;
    state.counters["fetches"] = static_cast<double>(fetches);
    state.counters["errors"] = static_cast<double>(busy.errors + alone.errors);
    // Only errors of the busy phase fail the goal, though the errors counter adds those of the
    // quiet phase.
    const bool met = busy.p99 < 1000 && busy.worst < 10000 && busy.errors == 0;
    std::printf("reads while the tree is fetched (%s): p50 %.1f us, p99 %.1f us (alone %.1f, %.2fx), worst %.0f us "
                "(alone %.0f); %zu reads, %zu fetches; goal p99 < 1 ms, worst < 10 ms: %s\n",
                fetching == Fetching::Changed ? "changed" : "unchanged", busy.p50, busy.p99, alone.p99,
                alone.p99 > 0 ? busy.p99 / alone.p99 : 0.0, busy.worst, alone.worst, busy.reads, fetches,
                met ? "met" : "NOT met");
}
// One iteration holds two whole phases, at least 3 seconds, so the reported time says nothing of
// latency; the counters do.
BENCHMARK(BM_ReadsWhileTheTreeIsFetched)
    ->ArgName("changed")
    ->Arg(static_cast<int>(Fetching::Unchanged))
    ->Arg(static_cast<int>(Fetching::Changed))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A download of an unchanged host (the kept file) beside one after a commit
// (built again): what keeping the file saves a Refresh.
void BM_TreeDownload(benchmark::State& state)
{
    auto& tree = bigTree();
    agent::Agent& host = *tree.host;
    const bool changed = state.range(0) != 0;
    const agent::SessionId s = host.openSession("WRITER");
    host.handle(s, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
    PageRecord record = *PageRecord::fromBytes(
        host.handle(s, {agent::Channel::Record, "sa:getpage C" + PadField("P7", 16), {}, 265, {}}).record);
    for (auto _ : state) {
        if (changed) {
            // The commit is kept off the clock, so both variants time the download alone.
            state.PauseTiming();
            ++record.carried261;
            host.handle(s, {agent::Channel::Text,
                            "sa:setpage C" + PadField("P7", 16),
                            record.toBytes(),
                            static_cast<int>(PageRecord::Size),
                            {}});
            state.ResumeTiming();
        }
        const auto reply = host.handle(s, {agent::Channel::File, "saf:buildtree C", {}, 0, {}});
        if (!reply.ok)
            state.SkipWithError("buildtree failed");
    }
    host.closeSession(s);
}
BENCHMARK(BM_TreeDownload)->ArgName("changed")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
