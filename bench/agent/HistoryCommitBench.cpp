#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A durable "sa:setpage" that keeps its history entry, beside a plain UPDATE of
// the same row in a copy of the same file with the same synchronous setting, one
// commit of each in turn; on tmpfs and on the disk. Goal: the setpage at least
// 0.9x the update. Also how many log frames each commit writes, from the log's
// own count of frames in its index file.
namespace {

constexpr double Goal = 0.9;

// The log's frame count, from the header of its index (the "-shm" file).
std::uint32_t logFrames(const std::filesystem::path& db)
{
    const std::string shm = db.string() + "-shm";
    const int fd = ::open(shm.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    std::uint32_t frames = 0;
    if (::pread(fd, &frames, sizeof frames, 16) != static_cast<ssize_t>(sizeof frames))
        frames = 0;
    ::close(fd);
    return frames;
}

struct Place
{
    // spread: each commit of either to another of the 1,000 pages, the two in step.
    Place(const std::filesystem::path& root, bool spread) : spread(spread)
    {
        dir = root / ("bench-history-commit-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        menu = dir / "menu.db";
        host = std::make_unique<agent::Agent>(menu.string());
        session = host->openSession("BENCH");
        host->handle(session, {agent::Channel::Text, "sa:lock", std::string(2, '\0'), 0, {}});
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "PAGE" + std::to_string(i);
            host->handle(session, {agent::Channel::Text, "sa:createpage C" + name, std::string("\1\0", 2), 2, {}});
        }
        record = host->handle(session, {agent::Channel::Record, "sa:getpage C" + PadField("PAGE500", 16), {}, 265, {}})
                     .record;
        // The same file, copied: the same row on the same kind of page.
        raw = dir / "raw.db";
        sqlite3* from = nullptr;
        sqlite3_open(menu.c_str(), &from);
        sqlite3_exec(from, ("VACUUM INTO '" + raw.string() + "'").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(from);
        sqlite3_open(raw.c_str(), &rawDb);
        sqlite3_exec(rawDb, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(rawDb, "UPDATE pages SET record = ?1 WHERE view = 'C' AND name = ?2", -1, &update, nullptr);
        request = {agent::Channel::Text, "sa:setpage C" + PadField("PAGE500", 16), record, 265, {}};
        rawRecord = record;
    }
    ~Place()
    {
        sqlite3_finalize(update);
        sqlite3_close(rawDb);
        host.reset();
        std::filesystem::remove_all(dir);
    }

    // A changed record each time: SQLite skips a row rewritten unchanged.
    std::string pageName(std::uint32_t count) const
    {
        return "PAGE" + std::to_string(spread ? count * 7919 % 1000 : 500);
    }
    void rawCommit()
    {
        std::memcpy(&rawRecord[261], &++rawCount, 4);
        const std::string name = pageName(rawCount);
        sqlite3_bind_blob(update, 1, rawRecord.data(), static_cast<int>(rawRecord.size()), SQLITE_STATIC);
        sqlite3_bind_text(update, 2, name.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(update) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(update);
    }
    void setPage()
    {
        std::memcpy(&request.payload[261], &++setCount, 4);
        if (spread)
            request.command = "sa:setpage C" + PadField(pageName(setCount), 16);
        if (host->handle(session, request).text != "Update successful")
            std::abort();
    }

    std::filesystem::path dir, menu, raw;
    std::unique_ptr<agent::Agent> host;
    agent::SessionId session = 0;
    std::string record, rawRecord;
    agent::Request request;
    sqlite3* rawDb = nullptr;
    sqlite3_stmt* update = nullptr;
    std::uint32_t rawCount = 0, setCount = 0;
    bool spread = false;
};

template <typename F> double perCommitUs(int commits, F&& commit)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commits; ++i)
        commit();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / commits;
}

// Frames a commit adds to the log; a commit that finds the log restarted
// writes from its start.
template <typename F> double framesPerCommit(const std::filesystem::path& db, int commits, F&& commit)
{
    std::uint64_t total = 0;
    for (int i = 0; i < commits; ++i) {
        const std::uint32_t before = logFrames(db);
        commit();
        const std::uint32_t after = logFrames(db);
        total += after >= before ? after - before : after;
    }
    return static_cast<double>(total) / commits;
}

double minOf(std::vector<double> v)
{
    return *std::min_element(v.begin(), v.end());
}

double meanOf(const std::vector<double>& v)
{
    double sum = 0;
    for (const double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void compare(benchmark::State& state, const char* what, const std::filesystem::path& root, int samples,
             bool spread = false)
{
    for (auto _ : state) {
        Place p(root, spread);
        // Warm both files and caches first, and let each log go round once, so
        // that neither grows its file while it is measured.
        perCommitUs(1200, [&] { p.rawCommit(); });
        perCommitUs(1200, [&] { p.setPage(); });
        // One commit of each in turn, each first every other time: the
        // machine's drift (the disk is shared) falls on both alike.
        std::vector<double> raw, set;
        for (int i = 0; i < samples; ++i) {
            if (i % 2) {
                raw.push_back(perCommitUs(1, [&] { p.rawCommit(); }));
                set.push_back(perCommitUs(1, [&] { p.setPage(); }));
            } else {
                set.push_back(perCommitUs(1, [&] { p.setPage(); }));
                raw.push_back(perCommitUs(1, [&] { p.rawCommit(); }));
            }
        }
        const double rawFrames = framesPerCommit(p.raw, 1024, [&] { p.rawCommit(); });
        const double setFrames = framesPerCommit(p.menu, 1024, [&] { p.setPage(); });
        const double ratioMin = minOf(raw) / minOf(set);
        const double ratioMedian = medianOf(raw) / medianOf(set);
        // The mean counts the commits that also move a batch of entries into
        // the table, which the median leaves out.
        const double ratioMean = meanOf(raw) / meanOf(set);
        const bool met = ratioMin >= Goal && ratioMedian >= Goal && ratioMean >= Goal;
        std::printf(
            "durable setpage with history on %s%s: min %.2f us, median %.2f us, mean %.2f us; raw UPDATE of the "
            "same row: min %.2f us, median %.2f us, mean %.2f us; %.2fx (min), %.2fx (median), %.2fx (mean); "
            "log frames a commit %.2f beside %.2f; goal %.1fx: %s\n",
            what, spread ? ", a different page each time" : "", minOf(set), medianOf(set), meanOf(set), minOf(raw),
            medianOf(raw), meanOf(raw), ratioMin, ratioMedian, ratioMean, setFrames, rawFrames, Goal,
            met ? "met" : "NOT met");
        state.counters["ratio_mean"] = ratioMean;
        state.counters["setpage_min_us"] = minOf(set);
        state.counters["setpage_median_us"] = medianOf(set);
        state.counters["raw_min_us"] = minOf(raw);
        state.counters["raw_median_us"] = medianOf(raw);
        state.counters["ratio_median"] = ratioMedian;
        state.counters["frames_setpage"] = setFrames;
        state.counters["frames_raw"] = rawFrames;
        state.counters["goal_met"] = met ? 1 : 0;
    }
}

void BM_SetPageWithHistoryBesideRawUpdate_Tmpfs(benchmark::State& state)
{
    compare(state, "tmpfs (/dev/shm)", "/dev/shm", 20000);
}
BENCHMARK(BM_SetPageWithHistoryBesideRawUpdate_Tmpfs)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetPageWithHistoryBesideRawUpdate_Disk(benchmark::State& state)
{
    // /tmp is on the disk (ext4) here, unlike /dev/shm.
    compare(state, "disk (/tmp)", "/tmp", 3000);
}
BENCHMARK(BM_SetPageWithHistoryBesideRawUpdate_Disk)->Iterations(1)->Unit(benchmark::kMillisecond);

// Saves spread over the pages, as several editors make them: each entry waits
// in a row of its own.
void BM_SetPageWithHistoryBesideRawUpdate_TmpfsSpread(benchmark::State& state)
{
    compare(state, "tmpfs (/dev/shm)", "/dev/shm", 20000, true);
}
BENCHMARK(BM_SetPageWithHistoryBesideRawUpdate_TmpfsSpread)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
