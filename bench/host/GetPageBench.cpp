// "sa:getpage" on random pages of a large embedded host, as the editor asks it
// (RequestRecord through the embedded host library), beside the plain prepared
// point select of the same record on a copy of the same file, in the same run.
//
// The host is grown through the agent's own commands on /dev/shm (about 70 s
// for 1,000,000 pages) and deleted at the end; TREEWRIGHT_GETPAGE_GROWN names a
// grown file to copy instead, TREEWRIGHT_GETPAGE_PAGES its size (1,000,000).
// Each repetition reads the same run of random pages on both sides, in turns
// whose order alternates; both sides read every page once before timing, so
// the figure is the steady state of a host that has been serving a while; the
// first pass is printed beside it. Pin it: taskset -c 3 bench_getpage.

#include "../e2e/HostGrower.h"

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double Goal = 1.5;
constexpr std::size_t Names = 1 << 20;
constexpr std::size_t Turn = 20000;

long grownPages()
{
    const char* env = std::getenv("TREEWRIGHT_GETPAGE_PAGES");
    return env && *env ? std::atol(env) : 1'000'000;
}

using Clock = std::chrono::steady_clock;

long rssKiB()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

double nsEach(Clock::time_point from, std::size_t reads)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - from).count() / static_cast<double>(reads);
}

// The baseline: what SQLite gives for the same question, prepared once, no
// transaction around it, the record copied out as the editor's buffer gets it.
class RawSelect
{
public:
    explicit RawSelect(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(m_db, "SELECT record FROM pages WHERE view = ?1 AND name = ?2", -1,
                               SQLITE_PREPARE_PERSISTENT, &m_select, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("raw select: ") + sqlite3_errmsg(m_db));
    }
    ~RawSelect()
    {
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }
    bool read(const std::string& name, char* buffer)
    {
        sqlite3_bind_text(m_select, 1, "C", 1, SQLITE_STATIC);
        sqlite3_bind_text(m_select, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        bool found = false;
        if (sqlite3_step(m_select) == SQLITE_ROW && sqlite3_column_bytes(m_select, 0) == 265) {
            std::memcpy(buffer, sqlite3_column_blob(m_select, 0), 265);
            found = true;
        }
        sqlite3_reset(m_select);
        return found;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
};

struct Setup
{
    Setup()
    {
        const fs::path shm = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = shm / ("treewright-getpage-" + std::to_string(::getpid()));
        fs::create_directories(dir / "home");
        const fs::path hostFile = dir / "home" / "treewright-host.db";
        const char* given = std::getenv("TREEWRIGHT_GETPAGE_GROWN");
        if (given && *given) {
            fs::copy_file(given, hostFile);
        } else {
            std::fprintf(stderr, "growing a host of %ld pages in %s\n", pages, dir.c_str());
            const std::string error = GrowHost(hostFile.string(), pages, true);
            if (!error.empty())
                throw std::runtime_error("cannot grow the host: " + error);
        }
        fs::copy_file(hostFile, dir / "raw.db");
        EmbeddedHostOptions options;
        options.home = (dir / "home").string();
        options.seedDemo = false;
        options.user = "bench";
        host = std::make_unique<EmbeddedHost>(options);
        if (host->connected() == 0 || host->regapp("ZORVA", nullptr) == 0)
            throw std::runtime_error("the embedded host did not open: " + host->lastError());
        raw = std::make_unique<RawSelect>((dir / "raw.db").string());
        std::mt19937 random(17);
        std::uniform_int_distribution<long> anyPage(1, pages - 1);
        std::vector<long> picked;
        for (std::size_t i = 0; i < Names; ++i) {
            picked.push_back(anyPage(random));
            names.push_back(GrownPageName(picked.back()));
            commands.push_back("sa:getpage C" + PadField(names.back(), 16));
        }
        std::sort(picked.begin(), picked.end());
        distinct = static_cast<std::size_t>(std::unique(picked.begin(), picked.end()) - picked.begin());
    }
    ~Setup()
    {
        host.reset();
        raw.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Reads names [from, from + n) on one side; ns a read, or -1 when one failed.
    double agentReads(std::size_t from, std::size_t n)
    {
        char buffer[265];
        const auto t0 = Clock::now();
        for (std::size_t i = from; i < from + n; ++i)
            if (!RequestRecord(*host, commands[i % Names], 265, buffer))
                return -1;
        return nsEach(t0, n);
    }
    double rawReads(std::size_t from, std::size_t n)
    {
        char buffer[265];
        const auto t0 = Clock::now();
        for (std::size_t i = from; i < from + n; ++i)
            if (!raw->read(names[i % Names], buffer))
                return -1;
        return nsEach(t0, n);
    }

    const long pages = grownPages();
    fs::path dir;
    std::unique_ptr<EmbeddedHost> host;
    std::unique_ptr<RawSelect> raw;
    std::vector<std::string> names;
    std::vector<std::string> commands;
    std::size_t distinct = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RandomGetPageBesideRawSelect(benchmark::State& state)
{
    Setup setup;
    // The first pass, each page read for the first time since the host opened.
    const double coldRaw = setup.rawReads(0, Names);
    const long before = rssKiB();
    const double coldAgent = setup.agentReads(0, Names);
    const long held = rssKiB() - before;
    if (coldRaw < 0 || coldAgent < 0) {
        state.SkipWithError("a page was not read");
        return;
    }
    std::vector<double> agentNs;
    std::vector<double> rawNs;
    std::size_t at = 0;
    bool agentFirst = true;
    for (auto _ : state) {
        double a = 0;
        double r = 0;
        if (agentFirst) {
            a = setup.agentReads(at, Turn);
            r = setup.rawReads(at, Turn);
        } else {
            r = setup.rawReads(at, Turn);
            a = setup.agentReads(at, Turn);
        }
        if (a < 0 || r < 0) {
            state.SkipWithError("a page was not read");
            return;
        }
        agentNs.push_back(a);
        rawNs.push_back(r);
        agentFirst = !agentFirst;
        at += Turn;
    }
    const double agentMin = *std::min_element(agentNs.begin(), agentNs.end());
    const double rawMin = *std::min_element(rawNs.begin(), rawNs.end());
    const double agentMedian = median(agentNs);
    const double rawMedian = median(rawNs);
    state.counters["getpage_ns"] = agentMedian;
    state.counters["raw_ns"] = rawMedian;
    state.counters["ratio"] = rawMedian / agentMedian;
    std::printf("\nrandom getpage on %ld pages, embedded, %zu turns of %zu reads:\n"
                "  getpage  min %7.0f ns  median %7.0f ns   (first pass %7.0f ns)\n"
                "  raw      min %7.0f ns  median %7.0f ns   (first pass %7.0f ns)\n"
                "  memory the first pass added: %.0f MB for %zu pages read, %.0f bytes a page\n"
                "  getpage/raw throughput: median %.2fx, min %.2fx (first pass %.2fx); goal at least %.1fx: %s\n",
                setup.pages, agentNs.size(), Turn, agentMin, agentMedian, coldAgent, rawMin, rawMedian, coldRaw,
                static_cast<double>(held) / 1024.0, setup.distinct,
                static_cast<double>(held) * 1024.0 / static_cast<double>(setup.distinct), rawMedian / agentMedian,
                rawMin / agentMin, coldRaw / coldAgent, Goal, rawMedian / agentMedian >= Goal ? "met" : "NOT met");
}
BENCHMARK(BM_RandomGetPageBesideRawSelect)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the embedded host's timers want one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
