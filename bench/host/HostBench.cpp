// The embedded host's exchange against plain SQLite on a copy of the same
// database: a page read through RequestRecord beside a prepared point select,
// and a durable page write through SendRecord beside a single-row UPDATE at
// synchronous=FULL in WAL. Build with the release preset
// (cmake --build --preset release --target bench_host); the summary at the end
// gives each throughput ratio.

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"

#include <QTemporaryDir>

#include "ConsoleColour.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One view letter, then the page name padded to 16 characters: the form the sa: page commands
// take. The raw side passes the same key as two separate values, "A" and an unpadded "FORUMS".
const std::string PageArgument = "A" + PadField("FORUMS", 16);

// The baseline connection. Both statements are prepared once and reused, so every call binds all
// its parameters again and resets the statement before returning.
class RawDatabase
{
public:
    explicit RawDatabase(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        exec("PRAGMA journal_mode = WAL");
        // In WAL mode, FULL syncs the log at each commit, so an UPDATE is on disk when its step
        // returns; NORMAL would leave that sync out and flatter the baseline. The setting belongs
        // to the connection, not the file, so it has to be made here.
        exec("PRAGMA synchronous = FULL");
        m_select = prepare("SELECT record FROM pages WHERE view = ?1 AND name = ?2");
        m_update = prepare("UPDATE pages SET record = ?1 WHERE view = ?2 AND name = ?3");
    }
    ~RawDatabase()
    {
        // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
        // Finalizing a null pointer does nothing.
        for (sqlite3_stmt* s : {m_select, m_update})
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }

    // As a reader asks it: no transaction around it (bench_getpage measures random pages of a large host).
    std::string select(const char* view, const std::string& name)
    {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the arguments must
        // stay alive until the step is done. Only the first byte of view is bound.
        sqlite3_bind_text(m_select, 1, view, 1, SQLITE_STATIC);
        sqlite3_bind_text(m_select, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        std::string record;
        // The column's memory is valid only until the reset, hence the copy before it. A missing
        // row leaves the string empty, which callers notice by its size.
        if (sqlite3_step(m_select) == SQLITE_ROW)
            record.assign(static_cast<const char*>(sqlite3_column_blob(m_select, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(m_select, 0)));
        // Ends the implicit read transaction; a statement left on its row would keep its snapshot
        // open.
        sqlite3_reset(m_select);
        return record;
    }

    void update(const char* view, const std::string& name, const std::string& record)
    {
        sqlite3_bind_blob(m_update, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_update, 2, view, 1, SQLITE_STATIC);
        sqlite3_bind_text(m_update, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        run(m_update);
        // An UPDATE that matches no row still ends in SQLITE_DONE, so only the change count shows
        // that a page was really written.
        if (sqlite3_changes(m_db) != 1)
            throw std::runtime_error("the raw update changed no row");
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return s;
    }
    void run(sqlite3_stmt* s)
    {
        // The step's result is kept because the reset comes before the check, leaving the
        // statement reusable even when the step failed.
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_update = nullptr;
};

// One demo database for the host and an identical copy for the raw baseline,
// on the same disk.
struct Setup
{
    Setup()
    {
        const fs::path home(dir.path().toStdString());
        // The temporary is destroyed at the end of this statement, before the copy below. Only the
        // main database file is copied, so anything still in a log beside it would be missing from
        // the baseline.
        EmbeddedHost{EmbeddedHostOptions{(home / "host").string(), true, "bench"}}; // seeds, then closes cleanly
        fs::create_directories(home / "raw");
        fs::copy_file(home / "host" / "treewright-host.db", home / "raw" / "treewright-host.db");
        host = std::make_unique<EmbeddedHost>(EmbeddedHostOptions{(home / "host").string(), true, "bench"});
        if (host->connected() == 0 || host->regapp("ZORVA", nullptr) == 0)
            throw std::runtime_error("the embedded host did not open: " + host->lastError());
        if (SendCommand(*host, "sa:lock") != "Access granted")
            throw std::runtime_error("the embedded host refused the lock");
        raw = std::make_unique<RawDatabase>((home / "raw" / "treewright-host.db").string());
    }

    // Declared first so that it is destroyed last: both databases are closed before the directory
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<EmbeddedHost> host;
    std::unique_ptr<RawDatabase> raw;
};

// Built on the first call and shared by all four benchmarks. Each calls it ahead of its timing
// loop, so seeding and copying are not measured.
Setup& setup()
{
    static Setup s;
    return s;
}

// Starts from the page as the host now holds it and replaces only the title. Both write benchmarks
// take their records from here, so the two sides store the same kind of data.
PageRecord pageWithTitle(const char* title)
{
    PageRecord page;
    if (!RequestRecord(*setup().host, "sa:getpage " + PageArgument, page))
        throw std::runtime_error("no FORUMS page in the demo");
    WriteField(page.title, title);
    return page;
}

void EmbeddedGetPage(benchmark::State& state)
{
    EmbeddedHost& host = *setup().host;
    const std::string command = "sa:getpage " + PageArgument;
    char buffer[PageRecord::Size];
    for (auto _ : state) {
        if (!RequestRecord(host, command, PageRecord::Size, buffer))
            state.SkipWithError("getpage failed");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void RawPointSelect(benchmark::State& state)
{
    RawDatabase& raw = *setup().raw;
    for (auto _ : state) {
        std::string record = raw.select("A", "FORUMS");
        if (record.size() != PageRecord::Size)
            state.SkipWithError("select found no row");
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}

void EmbeddedSetPage(benchmark::State& state)
{
    EmbeddedHost& host = *setup().host;
    const std::string command = "sa:setpage " + PageArgument;
    // Both records are made before timing. The pre-increment below sends pages[1] first, then
    // pages[0], so successive writes alternate between the titles.
    const PageRecord pages[2] = {pageWithTitle("Message Forums"), pageWithTitle("Message Forums and Boards")};
    std::size_t i = 0;
    for (auto _ : state) {
        if (SendRecord(host, command, pages[++i % 2]) != "Update successful")
            state.SkipWithError("setpage refused");
    }
    state.SetItemsProcessed(state.iterations());
}

void RawDurableUpdate(benchmark::State& state)
{
    RawDatabase& raw = *setup().raw;
    const std::string records[2] = {pageWithTitle("Message Forums").toBytes(),
                                    pageWithTitle("Message Forums and Boards").toBytes()};
    std::size_t i = 0;
    for (auto _ : state)
        raw.update("A", "FORUMS", records[++i % 2]);
    state.SetItemsProcessed(state.iterations());
}

// Throughput by the clock on the wall: a durable write waits for the disk, not the CPU.
BENCHMARK(RawPointSelect)->UseRealTime();
BENCHMARK(EmbeddedGetPage)->UseRealTime();
BENCHMARK(RawDurableUpdate)->UseRealTime();
BENCHMARK(EmbeddedSetPage)->UseRealTime();

// Prints each measurement's throughput beside its baseline's: the median over the
// repetitions, which a burst of the shared disk moves least.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(ConsoleOptions()) {}
    // Collects the rates on their way to the normal console table. Failed runs and runs without a
    // rate are left out of the comparison.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.error_occurred || !run.counters.contains("items_per_second"))
                continue;
            const double perSecond = run.counters.at("items_per_second");
            // Aggregates also include figures such as the mean and deviation; they must not be
            // mixed in with the single repetitions gathered below.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_median[run.run_name.function_name] = perSecond;
                continue;
            }
            m_each[run.run_name.function_name].push_back(perSecond);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // These names must match the registered functions: function_name excludes suffixes such as
        // the real-time mark, and a name that is not found prints no line.
        compare("EmbeddedGetPage", "RawPointSelect", 1.5);
        compare("EmbeddedSetPage", "RawDurableUpdate", 0.9);
    }

private:
    // Prefers the library's own median and otherwise computes one from the single repetitions, as
    // when no aggregates are reported. Gives nullopt if there is neither.
    std::optional<double> median(const std::string& name)
    {
        if (m_median.contains(name))
            return m_median[name];
        auto it = m_each.find(name);
        if (it == m_each.end() || it->second.empty())
            return std::nullopt;
        auto values = it->second;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        // Sorted rates 10, 20, 30, 40 give (20 + 30) / 2 = 25; with three values the middle one,
        // values[1], is taken.
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    // Above 1 the embedded host is faster: 150,000/s beside 100,000/s is 1.50. If either side is
    // absent, say through a filter, nothing is printed. The verdict uses the unrounded ratio, so
    // 1.496 shows as 1.50 but NOT MET, and it does not affect the exit code.
    void compare(const std::string& measured, const std::string& baseline, double target)
    {
        const auto a = median(measured), b = median(baseline);
        if (!a || !b)
            return;
        const double ratio = *a / *b;
        std::printf("%-16s %10.0f/s  beside %-16s %10.0f/s  ratio %.2f (target at least %.2f): %s\n", measured.c_str(),
                    *a, baseline.c_str(), *b, ratio, target, ratio >= target ? "met" : "NOT MET");
    }

    std::map<std::string, double> m_median;
    std::map<std::string, std::vector<double>> m_each;
};

} // namespace

int main(int argc, char** argv)
{
    // A shared disk drifts: alternate short repetitions of each measurement and
    // its baseline by default. Arguments given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    // Named strings, because args stores bare pointers into them and they must live as long as the
    // argument list is in use.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=8";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {interleave.data(), repetitions.data(), aggregates.data()});
    args.insert(args.end(), argv + 1, argv + argc);
    // Counted before the closing null is added: the program name, three defaults and one user flag
    // make 5.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Taken after the last push_back, which may move the vector's storage.
    argv = args.data();
    argc = count;
    // Removes the flags it recognises, so whatever is left for the next check is a mistake on the
    // command line.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
